// The record's last files, the printed results and the exit status of a run.
#include "run_report.h"

#include <cstdio>
#include <vector>

#include "errors.h"
#include "output_file.h"
#include "record.h"
#include "summary.h"
#include "svg_writer.h"
#include "text.h"

namespace qxacq {
namespace {

std::string TitleOf(const ModuleConnection &module, const AdcPlan &plan, const AdcRates &rates,
                    const AcquireOptions &options) {
    std::string title = module.identity().name + Format(", %zu channels, ADC %g kHz, frames %g kHz",
                                                        plan.channels.size(), rates.adcKhz, rates.frameKhz);
    if (options.decimation > 1) title += Format(", 1 frame in %u kept", options.decimation);
    if (options.trigger)
        title += Format(", trigger on ch%u %s through %g V", options.trigger->channel,
                        options.trigger->rising ? "rising" : "falling", options.trigger->levelV);
    return title;
}

// The explanation, followed by the library's reason when it gave one.
std::string WithReason(const std::string &explanation, const std::string &reason) {
    return reason.empty() || explanation.empty() ? explanation : explanation + " (" + reason + ")";
}

// What ends a run with which words; empty for a run that went as asked.
std::string Explain(StreamEnd end, bool endless) {
    if (end == StreamEnd::Interrupted && endless) return "";
    return Explain(end);
}

// How the run ended, as the settings file says it: the failure, the stream's end and its reason, and
// whether frames were lost.
std::string EndedText(const StreamOutcome &outcome, const std::string &failure) {
    std::string ended = !failure.empty() ? failure
                        : outcome.end == StreamEnd::Complete
                            ? std::string()
                            : WithReason(Explain(outcome.end), outcome.reason);
    if (outcome.gaps.empty()) return ended.empty() ? kEndedComplete : ended;
    return ended.empty() ? kEndedLostData : ended + "; " + kEndedLostData;
}

// The files of a record, closed, are published together when each of them is whole, so that the files
// that were there are replaced by a whole recording or not at all. Otherwise they stay under their
// temporary names: the data file with the frames it counts, the settings file and the picture when they
// were written whole (what failed goes). Prints what became of each; returns the first problem.
std::string PublishRecord(const std::vector<OutputFile *> &files, const OutputFile *data,
                          std::uint64_t frames) {
    std::string problem;
    for (OutputFile *f : files)
        if (problem.empty() && !f->ok()) problem = f->error();
    bool publishing = problem.empty();
    for (OutputFile *f : files) {
        if (!publishing && f != data && !f->ok()) {
            f->Discard();
            continue;
        }
        const bool published = publishing && f->Publish();
        if (publishing && !published) {
            problem = f->error();
            publishing = false;
        }
        const std::string count =
            f == data ? Format(" (%llu frames)", static_cast<unsigned long long>(frames)) : std::string();
        std::printf("%-15s %s%s\n", published ? "wrote" : "kept",
                    (published ? f->path() : f->writtenName()).c_str(), count.c_str());
    }
    if (!problem.empty())
        std::printf("files of that name were left as they were; what was recorded is in the files kept\n");
    return problem;
}

// Prints what went wrong, one line each, and gives the exit status: a failed write above a stream that
// ended early.
int Conclude(const std::vector<std::string> &problems, const std::string &writeProblem) {
    int status = kExitOk;
    for (const std::string &problem : problems)
        if (!problem.empty()) {
            std::fprintf(stderr, "qxacq: %s\n", problem.c_str());
            status = kExitIncomplete;
        }
    if (!writeProblem.empty()) {
        std::fprintf(stderr, "qxacq: %s\n", writeProblem.c_str());
        status = kExitWriteFailed;
    }
    return status;
}

} // namespace

std::string SaveRecord(const ModuleConnection &module, const RunPlan &plan, const AcquireOptions &options,
                       const RunSettings &settings, RunOutputs &outputs, DataWriter *data, RunResult &run) {
    RecordingResult &result = run.recording;
    // A run that took no frame (a trigger that never came, an interrupt or a failure before it) has no
    // record to replace what was there.
    const bool keep = result.frames != 0;
    OutputFile *dataFile = data ? &data->file() : nullptr;
    if (outputs.settingsFile && keep) {
        outputs.settingsFile->Write(
            SettingsJson(settings, result.frames, run.outcome.gaps, EndedText(run.outcome, run.failure)));
        outputs.settingsFile->Close();
    }
    Record record;
    record.title = TitleOf(module, plan.adc, plan.rates, options);
    record.channels = plan.adc.channels;
    record.secondsPerFrame = settings.secondsPerFrame;
    record.envelope = std::move(result.envelope);
    if (outputs.svgFile && keep) WriteSvg(*outputs.svgFile, record);
    std::vector<OutputFile *> files;
    if (dataFile) files = {dataFile, &outputs.settingsFile->file()};
    if (outputs.svgFile) files.push_back(&*outputs.svgFile);
    std::string writeProblem = result.writeError;
    if (keep) {
        const std::string problem = PublishRecord(files, dataFile, result.frames);
        if (writeProblem.empty()) writeProblem = problem;
    } else {
        for (OutputFile *f : files)
            f->Discard();
    }
    return writeProblem;
}

void PrintResults(const RunPlan &plan, const RunResult &run) {
    const RecordingResult &result = run.recording;
    std::printf("writer          busy %.2f s, at most %.1f MB queued\n", result.writerBusySeconds,
                static_cast<double>(result.queuePeakSamples * sizeof(short)) / (1024.0 * 1024.0));
    if (result.frames == 0)
        std::printf("no frames were recorded; files of that name were left as they were\n");
    else
        PrintSummary(stdout, plan.adc.channels, result.figures);
    std::fflush(stdout);
}

int ExitStatusOf(const RunPlan &plan, const RunResult &run, const std::string &writeProblem) {
    const StreamOutcome &outcome = run.outcome;
    std::vector<std::string> problems = {WithReason(Explain(outcome.end, plan.endless), outcome.reason),
                                         run.generationProblem};
    if (!outcome.gaps.empty())
        problems.push_back(Format("overrun: the host fell behind the module %zu time(s) and %llu frames "
                                  "(%.3f s) were lost; the gaps are marked in the picture and listed in the "
                                  "settings file",
                                  outcome.gaps.size(), static_cast<unsigned long long>(outcome.framesLost),
                                  static_cast<double>(outcome.framesLost) / plan.frameRateHz));
    const int status = Conclude(problems, writeProblem);
    if (run.failure.empty()) return status;
    std::fprintf(stderr, "qxacq: %s\n", run.failure.c_str());
    return kExitFailure;
}

} // namespace qxacq
