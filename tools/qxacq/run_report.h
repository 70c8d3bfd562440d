// The end of a run: the record's files finished and published together or kept as they stand, what the
// run took printed, and how it ended told in its exit status.
#pragma once

#include <string>

#include "acquisition.h"
#include "data_writer.h"
#include "module.h"
#include "recording.h"
#include "run_plan.h"
#include "settings_file.h"

namespace qxacq {

// For a run that took frames: writes the settings file's last text and the picture, and publishes the
// record's files (`data`, the recorder's, may be null) or keeps them under their temporary names; the
// files of a run without frames go. Takes the envelope from `run`. Returns the first write problem, ""
// when there was none.
std::string SaveRecord(const ModuleConnection &module, const RunPlan &plan, const AcquireOptions &options,
                       const RunSettings &settings, RunOutputs &outputs, DataWriter *data, RunResult &run);

// The writer's figures, then the summary per channel or that nothing was recorded.
void PrintResults(const RunPlan &plan, const RunResult &run);

// Prints what went wrong, one line each, and gives the exit status: a failure of the module or the
// library above a failed write above a stream that ended early or lost data.
int ExitStatusOf(const RunPlan &plan, const RunResult &run, const std::string &writeProblem);

} // namespace qxacq
