// Preparing a run of `qxacq acquire`: the record's file names checked, the module configured and what
// the run records settled and checked with it, then the files made and the run announced.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "acquisition.h"
#include "adc_plan.h"
#include "data_writer.h"
#include "module.h"
#include "output_file.h"
#include "record_builder.h"
#include "settings_file.h"

namespace qxacq {

// The names of the record's files, checked before anything else is touched; empty for a file not asked
// for.
struct OutputNames {
    explicit OutputNames(const AcquireOptions &options);
    std::string data, settings, svg;
};

// What a run records and how, as the module set it.
struct RunPlan {
    AdcPlan adc;
    AdcRates rates{};
    std::optional<RecordBuilder::Trigger> trigger;
    double frameRateHz = 0.0;
    bool endless = false;                  // --duration 0: until interrupted
    std::uint64_t framesWanted = 0;        // 0 when endless
    std::uint64_t triggerSearchFrames = 0; // searched for the trigger before giving up
    StreamSizes sizes{};
};

// Plans and configures the module's ADC, measures its channels, and checks the trigger and the length
// against what the module set; throws UsageError for what cannot be done, ToolError when the module or
// the library fails.
RunPlan PlanRun(ModuleKind kind, const AcquireOptions &options);

// The settings file's account of the run, without its times; `dacRateKhz` when the DAC puts a signal out.
RunSettings SettingsOf(const ModuleConnection &module, const RunPlan &plan, const AcquireOptions &options,
                       const std::string &dataFile, std::optional<double> dacRateKhz);

// The record's files, made under temporary names of their own (see OutputFile).
struct RunOutputs {
    // Makes the files asked for; throws UsageError or WriteError when one cannot be made.
    RunOutputs(const OutputNames &names, const AcquireOptions &options, const RunPlan &plan);
    std::unique_ptr<DataWriter> data; // until the recorder takes it
    std::optional<SettingsFile> settingsFile;
    std::optional<OutputFile> svgFile;
};

// Prints the module, the settings it took and what the run records, and warns of a rate that CSV may
// not keep up with.
void AnnounceRun(const ModuleConnection &module, const RunPlan &plan, const AcquireOptions &options);

} // namespace qxacq
