// `qxacq acquire` as its steps: the run prepared, recorded and reported.
#include "acquisition.h"

#include <string>
#include <utility>

#include "module.h"
#include "recorder.h"
#include "recording.h"
#include "run_plan.h"
#include "run_report.h"
#include "settings_file.h"

namespace qxacq {

int RunAcquire(const AcquireOptions &options) {
    const OutputNames names(options);
    ModuleConnection module;
    const RunPlan plan = PlanRun(module.identity().kind, options);
    SignalWhileRecording signal(module, options.generate);
    RunSettings settings = SettingsOf(module, plan, options, names.data, signal.dacRateKhz());

    // Every check has passed: from here on files are made, under temporary names of their own.
    RunOutputs outputs(names, options, plan);
    AnnounceRun(module, plan, options);
    signal.Start();
    // The recorder holds the data file until the record's files are published together.
    Recorder recorder(plan.adc.channels, options.calibrate, std::move(outputs.data), plan.sizes.queue,
                      options.decimation);
    RunResult run = RecordRun(plan, options, settings, outputs.settingsFile, recorder, signal);

    const std::string writeProblem =
        SaveRecord(module, plan, options, settings, outputs, recorder.data(), run);
    PrintResults(plan, run);
    return ExitStatusOf(plan, run, writeProblem);
}

} // namespace qxacq
