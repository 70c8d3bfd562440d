// The ADC stream's loop, the signal put out beside it, and a recording from its first text to its end.
#include "recording.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "errors.h"
#include "host.h"
#include "interrupt.h"
#include "progress.h"
#include "quovex.h"
#include "record_builder.h"
#include "stream.h"

namespace qxacq {
namespace {

// The steps in which the tool looks for data and for the DAC's first words played.
constexpr std::chrono::milliseconds kPollStep(10), kDacPollStep(1);

// Takes whole frames from the ADC stream into the builder and the kept ones to the recorder, until the
// builder is complete or the stream ends. An overrun does not stop the stream: the library passes over
// what the ring lost and goes on with the oldest whole frame it holds, and its counts place each read in
// the stream, so that frames keep their own numbers and a gap its start and length.
class AdcStreaming {
  public:
    AdcStreaming(const StreamSizes &sizes, std::size_t channels, bool calibrate, RecordBuilder &builder,
                 Recorder &recorder)
        : sizes_(sizes), channels_(channels), calibrate_(calibrate), builder_(builder), recorder_(recorder),
          codes_(static_cast<std::size_t>(sizes.blockFrames) * channels), volts_(codes_.size()) {}

    // Streams into `out`, which holds the gaps so far also when a failure throws.
    void Run(std::uint64_t triggerSearchFrames, Progress &progress, StreamOutcome &out) {
        stream_.emplace(QX_StartRealTimeAdcSampling, QX_StopRealTimeAdcSampling, sizes_.ring, sizes_.packet,
                        "ADC stream");
        auto lastData = std::chrono::steady_clock::now();
        while (!builder_.Complete()) {
            if (Interrupted()) return Ended(out, StreamEnd::Interrupted);
            if (recorder_.Failed()) return Ended(out, StreamEnd::WriteFailed);
            if (!builder_.Triggered() && builder_.framesSearched() >= triggerSearchFrames)
                return Ended(out, StreamEnd::NoTrigger);
            std::uint32_t taken = 0;
            const int ok = QX_GetRealTimeAdcData(codes_.data() + filled_,
                                                 static_cast<std::uint32_t>(codes_.size() - filled_), 0, 0,
                                                 &taken, nullptr, nullptr);
            if (taken != 0 && Place(taken, out)) progress.Lost(out.gaps.size(), out.framesLost);
            filled_ += taken;
            TakeWholeFrames();
            if (builder_.Triggered()) progress.Update(builder_.framesTaken());
            if (!ok) return Ended(out, StreamEnd::ThreadError);
            const auto now = std::chrono::steady_clock::now();
            if (taken != 0) {
                lastData = now;
            } else if (now - lastData > std::chrono::milliseconds(sizes_.timeoutMs)) {
                return Ended(out, StreamEnd::TimedOut);
            } else {
                std::this_thread::sleep_for(kPollStep);
            }
        }
        return Ended(out, StreamEnd::Complete);
    }

  private:
    // A thread that failed before any data came shows only as data that does not come: its stop tells.
    void Ended(StreamOutcome &out, StreamEnd end) {
        if (!stream_->Stop() && (end == StreamEnd::Complete || end == StreamEnd::TimedOut))
            end = StreamEnd::ThreadError;
        // The stop of a failed stream names the vendor operation that ended its thread.
        if (end == StreamEnd::ThreadError) out.reason = LibraryReason();
        out.end = end;
    }

    // Places the `taken` samples just read after codes_'s `filled_`: where the stream lost samples before
    // them, the frame begun in codes_ is lost too, the read (which then starts a frame) moves to the
    // front, and a gap of the record is noted. True for a gap.
    bool Place(std::uint32_t taken, StreamOutcome &out) {
        std::uint64_t delivered = 0, lost = 0;
        QX_GetAdcStreamCounts(nullptr, &delivered, &lost);
        const std::uint64_t position = delivered + lost - taken, expected = blockFrame_ * channels_ + filled_;
        if (position == expected) return false;
        std::copy(codes_.begin() + static_cast<std::ptrdiff_t>(filled_),
                  codes_.begin() + static_cast<std::ptrdiff_t>(filled_ + taken), codes_.begin());
        filled_ = 0;
        const std::uint64_t resumed = position / channels_, missing = resumed - blockFrame_;
        if (builder_.Triggered()) {
            out.gaps.push_back({kept_, blockFrame_ - recordStart_, missing});
            out.framesLost += missing;
            recorder_.MarkGap();
        }
        blockFrame_ = resumed;
        return builder_.Triggered();
    }

    void TakeWholeFrames() {
        const std::size_t frames = filled_ / channels_, samples = frames * channels_;
        if (frames == 0) return;
        const bool searching = !builder_.Triggered();
        if (searching && !QX_ProcessAdcArray(codes_.data(), static_cast<std::uint32_t>(samples), calibrate_,
                                             1, volts_.data()))
            throw ToolError(LibraryReason());
        std::vector<short> kept;
        const std::size_t firstKept =
            builder_.Take(codes_.data(), searching ? volts_.data() : nullptr, frames, kept);
        if (searching && builder_.Triggered()) recordStart_ = blockFrame_ + firstKept;
        kept_ += kept.size() / channels_;
        if (!kept.empty()) recorder_.Push(std::move(kept), blockFrame_ + firstKept - recordStart_);
        blockFrame_ += frames;
        std::copy(codes_.begin() + static_cast<std::ptrdiff_t>(samples),
                  codes_.begin() + static_cast<std::ptrdiff_t>(filled_), codes_.begin());
        filled_ -= samples;
    }

    StreamSizes sizes_;
    std::size_t channels_;
    bool calibrate_;
    RecordBuilder &builder_;
    Recorder &recorder_;
    std::vector<short> codes_;
    std::vector<double> volts_;
    std::size_t filled_ = 0; // samples in codes_, the last frame perhaps incomplete
    std::uint64_t kept_ = 0; // frames pushed to the recorder: the data file's rows
    // The stream's frame numbers of codes_'s first frame and of the record's first frame.
    std::uint64_t blockFrame_ = 0, recordStart_ = 0;
    std::optional<RunningStream> stream_;
};

// The DAC's first words must be playing before the recording starts, so that a short record does not
// begin with the silence the DAC stream puts out first. Waits at most the ring's time and the slack.
void AwaitPlaying(const DacOutput &dac) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStreamSlackMs);
    while (!dac.Playing() && !Interrupted() && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(kDacPollStep);
}

} // namespace

std::string Explain(StreamEnd end) {
    switch (end) {
    case StreamEnd::Complete:
        break;
    case StreamEnd::ThreadError:
        return "the ADC stream's service thread met an error and stopped";
    case StreamEnd::TimedOut:
        return "time-out: the module stopped delivering data";
    case StreamEnd::Interrupted:
        return "interrupted";
    case StreamEnd::NoTrigger:
        return "no trigger: the signal never crossed the trigger level";
    case StreamEnd::WriteFailed:
        return "the recording stopped because the output could not be written";
    }
    return "";
}

SignalWhileRecording::SignalWhileRecording(const ModuleConnection &module,
                                           const std::optional<SignalOptions> &options)
    : options_(options) {
    if (options_) dac_.emplace(module, *options_);
}

std::optional<double> SignalWhileRecording::dacRateKhz() const {
    if (!dac_) return std::nullopt;
    return 2 * dac_->frameRateHz() / 1000.0;
}

void SignalWhileRecording::Start() {
    if (!dac_) return;
    PrintSignal(*dac_, *options_);
    generation_.emplace(*dac_);
    AwaitPlaying(*dac_);
}

std::string SignalWhileRecording::Finish() {
    return generation_ ? generation_->Finish() : std::string();
}

RunResult RecordRun(const RunPlan &plan, const AcquireOptions &options, RunSettings &settings,
                    std::optional<SettingsFile> &settingsFile, Recorder &recorder,
                    SignalWhileRecording &signal) {
    if (options.trigger)
        std::printf("waiting for ch%u to cross %g V %s\n", options.trigger->channel, options.trigger->levelV,
                    options.trigger->rising ? "rising" : "falling");
    std::fflush(stdout);

    settings.startUtc = UtcNow();
    if (settingsFile) settingsFile->Write(SettingsJson(settings, 0, {}, "running"));
    const std::size_t channels = plan.adc.channels.size();
    RecordBuilder builder(channels, plan.framesWanted, options.decimation, plan.trigger);
    Progress progress("acquiring", plan.framesWanted, "frames", plan.frameRateHz, host::StdoutIsTerminal());
    // A module or library failure mid-run still ends the run through here, so that data taken is kept.
    RunResult run;
    try {
        AdcStreaming(plan.sizes, channels, options.calibrate, builder, recorder)
            .Run(plan.triggerSearchFrames, progress, run.outcome);
    } catch (const ToolError &e) {
        run.failure = e.what();
    }
    settings.endUtc = UtcNow();
    if (builder.Triggered()) progress.Finish(builder.framesTaken());
    run.generationProblem = signal.Finish();
    run.recording = recorder.Finish();
    return run;
}

} // namespace qxacq
