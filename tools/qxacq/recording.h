// Recording: the ADC stream taken frame by frame into the record and handed block by block to the
// writer, while the DAC puts out the signal asked for, until the record is complete or the stream ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "acquisition.h"
#include "generation.h"
#include "module.h"
#include "recorder.h"
#include "run_plan.h"
#include "settings_file.h"

namespace qxacq {

// How a stream ended. An overrun does not end it: the gap is marked and the stream goes on.
enum class StreamEnd { Complete, ThreadError, TimedOut, Interrupted, NoTrigger, WriteFailed };

// What the user reads when a stream ended early; empty for Complete.
std::string Explain(StreamEnd end);

struct StreamOutcome {
    StreamEnd end = StreamEnd::Complete;
    std::vector<Gap> gaps; // of the record, in the order they came
    std::uint64_t framesLost = 0;
    std::string reason; // the library's, when the service thread failed
};

// The signal that the DAC puts out while the run records, when one was asked for.
class SignalWhileRecording {
  public:
    // Sets the DAC up and checks the signal against it (see DacOutput); throws UsageError or ToolError.
    SignalWhileRecording(const ModuleConnection &module, const std::optional<SignalOptions> &options);

    // The DAC's rate, both channels together, when it puts a signal out.
    std::optional<double> dacRateKhz() const;
    // Prints the signal and feeds the DAC from a thread of its own, returning once its first words play.
    void Start();
    // Ends the feeding and stops the output; says in words what went wrong, "" when nothing did.
    std::string Finish();

  private:
    std::optional<SignalOptions> options_;
    std::optional<DacOutput> dac_;
    std::optional<BackgroundGeneration> generation_;
};

// What a recording took and met.
struct RunResult {
    StreamOutcome outcome;
    std::string failure; // of the module or the library, which ended the stream
    std::string generationProblem;
    RecordingResult recording;
};

// Records as planned into the recorder: writes the settings file's first text and the run's times, and
// streams until the record is complete or the stream ends, then finishes the signal and the writer. A
// module or library failure ends the stream, not the run, so that the data taken is kept.
RunResult RecordRun(const RunPlan &plan, const AcquireOptions &options, RunSettings &settings,
                    std::optional<SettingsFile> &settingsFile, Recorder &recorder,
                    SignalWhileRecording &signal);

} // namespace qxacq
