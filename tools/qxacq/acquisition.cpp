// The ADC side of qxacq: plan and configure the module's ADC, stream whole frames and hand them to the
// recorder, which writes them as they come; then the picture, the settings and the summary.
#include "acquisition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "csv_format.h"
#include "errors.h"
#include "host.h"
#include "interrupt.h"
#include "output_file.h"
#include "progress.h"
#include "quovex.h"
#include "recorder.h"
#include "settings_file.h"
#include "stream.h"
#include "summary.h"
#include "svg_writer.h"
#include "text.h"

namespace qxacq {
namespace {

// The ring holds about a second of samples (at most 16 MB), a packet about 10 ms, so that data reaches the
// host at least every 20 ms at any rate that fills the library's smallest packet (32 samples) that fast;
// the tool takes at most about 50 ms per call, and the queue to the writer holds about a second of codes
// (at most 16 MB).
constexpr double kRingSeconds = 1.0, kPacketSeconds = 0.01, kBlockSeconds = 0.05, kQueueSeconds = 1.0;
constexpr std::uint32_t kRingMostSamples = 1u << 23, kPacketFewestSamples = 32, kPacketMostSamples = 1u << 16;
constexpr std::size_t kQueueFewestSamples = 1u << 16, kQueueMostSamples = 1u << 23;
// The steps in which the tool looks for data and for the DAC's first words played.
constexpr std::chrono::milliseconds kPollStep(10), kDacPollStep(1);
// Long enough for a few periods of mains-frequency signals, short enough that a picture shows them.
constexpr double kDefaultSeconds = 0.1;
// The E440 ADC FIFO lies below the DAC FIFO in the processor's memory, where the library's header says.
constexpr unsigned short kE440AdcFifoBase = QX_E440_ADC_FIFO_DEFAULT_BASE,
                         kE440AdcFifoLength = QX_E440_ADC_FIFO_DEFAULT_LENGTH;

std::vector<std::string> UniqueLabels(const std::vector<unsigned> &channels) {
    std::map<unsigned, int> seen;
    std::vector<std::string> labels;
    for (unsigned c : channels) {
        int n = ++seen[c];
        labels.push_back("ch" + std::to_string(c) + (n > 1 ? "_" + std::to_string(n) : ""));
    }
    return labels;
}

void CheckChannels(const KindTraits &traits, const AcquireOptions &options) {
    if (options.channels.size() > traits.controlTableSize)
        throw UsageError(std::string("an ") + traits.name + " takes at most " +
                         std::to_string(traits.controlTableSize) + " channels in a frame");
    for (unsigned c : options.channels)
        if (c > traits.highestChannel)
            throw UsageError("channel " + std::to_string(c) + ": an " + traits.name + " has channels 0 to " +
                             std::to_string(traits.highestChannel));
    if (options.gains.size() != 1 && options.gains.size() != options.channels.size())
        throw UsageError("give one gain index for all channels or one per channel (" +
                         std::to_string(options.channels.size()) + ")");
    for (unsigned g : options.gains)
        if (g >= traits.gainCount)
            throw UsageError("gain index " + std::to_string(g) + ": an " + traits.name +
                             " has gain indices 0 to " + std::to_string(traits.gainCount - 1));
}

// An E2010 sets one input range per physical channel, and the library sets the ranges of the
// channels below the channel count only.
void PlanE2010Ranges(AdcPlan &plan) {
    bool set[4] = {};
    for (const RecordedChannel &c : plan.channels) {
        if (set[c.number] && plan.inputRange[c.number] != c.gain)
            throw UsageError("channel " + std::to_string(c.number) +
                             " appears with two input ranges; an E2010 has one range per channel");
        set[c.number] = true;
        plan.inputRange[c.number] = static_cast<unsigned short>(c.gain);
        if (c.number >= plan.channels.size())
            std::fprintf(
                stderr,
                "qxacq: note: with %zu channel(s) the library sets the input ranges of channels 0 to %zu "
                "only; channel %u keeps the module's range\n",
                plan.channels.size(), plan.channels.size() - 1, c.number);
    }
}

} // namespace

AdcRates Configure(ModuleKind kind, const AdcPlan &plan) {
    const auto count = static_cast<unsigned short>(plan.controlTable.size());
    const unsigned short *table = plan.controlTable.data();
    AdcRates r{};
    int ok = 0;
    // Internal clock, no clock output, no synchronisation: the stream starts at once and runs freely.
    // The module's own correction stays off: qxacq calibrates on the host, with the stored calibration.
    switch (kind) {
    case ModuleKind::E154:
        ok = E154_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, count, table, plan.adcRateKhz,
                                          plan.frameDelayMs, &r.frameKhz, &r.adcKhz, &r.frameDelayMs);
        break;
    case ModuleKind::E140:
        ok = E140_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, count, table, plan.adcRateKhz,
                                          plan.frameDelayMs, &r.frameKhz, &r.adcKhz, &r.frameDelayMs);
        break;
    case ModuleKind::E440:
        ok = E440_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, count, table, plan.adcRateKhz,
                                          plan.frameDelayMs, kE440AdcFifoBase, kE440AdcFifoLength, nullptr,
                                          nullptr, &r.frameKhz, &r.adcKhz, &r.frameDelayMs);
        break;
    case ModuleKind::E2010: {
        const unsigned short inputSwitch[4] = {};
        ok = E2010_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, count, table, plan.inputRange,
                                           inputSwitch, plan.adcRateKhz, plan.frameDelayMs, nullptr, nullptr,
                                           &r.frameKhz, &r.adcKhz, &r.frameDelayMs);
        break;
    }
    }
    if (!ok) throw ToolError(LibraryReason());
    if (!(r.frameKhz > 0.0)) throw ToolError("the module reported a frame rate of 0 kHz");
    return r;
}

StreamSizes SizesFor(const AdcRates &rates, std::size_t channels) {
    const double samplesPerSecond = rates.frameKhz * 1000.0 * static_cast<double>(channels);
    StreamSizes s{};
    s.ring = PowerOfTwoAtLeast(samplesPerSecond * kRingSeconds, 1u << 16, kRingMostSamples);
    s.packet = PowerOfTwoAtLeast(samplesPerSecond * kPacketSeconds, kPacketFewestSamples, kPacketMostSamples);
    const double frames =
        std::min(rates.frameKhz * 1000.0 * kBlockSeconds, s.ring / 4.0 / static_cast<double>(channels));
    s.blockFrames = static_cast<std::uint32_t>(std::max(frames, 1.0));
    s.queue = static_cast<std::size_t>(std::clamp(samplesPerSecond * kQueueSeconds,
                                                  static_cast<double>(kQueueFewestSamples),
                                                  static_cast<double>(kQueueMostSamples)));
    // Data comes in whole packets; a packet of a slow stream may take long.
    const double packetMs = s.packet / samplesPerSecond * 1000.0;
    s.timeoutMs = static_cast<std::uint32_t>(std::min(packetMs, 3.6e6)) + kStreamSlackMs;
    return s;
}

namespace {

// One conversion of the library, for a code of a control-table word.
double Convert(short code, unsigned short word, bool calibrate) {
    double v = 0.0;
    if (!QX_ProcessSingleAdcSample(code, word, calibrate ? 1 : 0, 1, &v)) throw ToolError(LibraryReason());
    return v;
}

// Volts per code without calibration, the input range's width over the kind's full-scale code.
double UncalibratedStep(unsigned short word) {
    return (Convert(1000, word, false) - Convert(-1000, word, false)) / 2000.0;
}

} // namespace

void MeasureChannels(ModuleKind kind, AdcPlan &plan, bool calibrate) {
    const KindTraits &traits = TraitsOf(kind);
    const bool e2010 = kind == ModuleKind::E2010;
    for (std::size_t i = 0; i < plan.channels.size(); ++i) {
        RecordedChannel &c = plan.channels[i];
        const unsigned short word = plan.controlTable[i];
        const double step = UncalibratedStep(word);
        const double reference =
            e2010 ? traits.rangeVolts[plan.inputRange[0]] / UncalibratedStep(0) : c.rangeVolts / step;
        c.fullScaleCode = static_cast<int>(std::lround(reference));
        c.rangeVolts = reference * step;
        for (unsigned g = 0; g < traits.gainCount; ++g)
            if (std::fabs(traits.rangeVolts[g] - c.rangeVolts) < 1e-6 * traits.rangeVolts[0]) c.gain = g;
        const double high = Convert(1000, word, calibrate), low = Convert(-1000, word, calibrate);
        c.scaleV = (high - low) / 2000.0;
        c.offsetV = (high + low) / 2.0;
    }
}

namespace {

// "ch0, ch1 at gain 0 (+/-10 V)" when the channels share their gain, else the gain of each one.
std::string ChannelList(const AdcPlan &plan) {
    auto gainOf = [](const RecordedChannel &c) { return Format("gain %u (+/-%g V)", c.gain, c.rangeVolts); };
    const bool shared =
        std::all_of(plan.channels.begin(), plan.channels.end(),
                    [&](const RecordedChannel &c) { return c.gain == plan.channels[0].gain; });
    std::string list;
    for (const RecordedChannel &c : plan.channels)
        list += (list.empty() ? "" : ", ") + c.label + (shared ? "" : " at " + gainOf(c));
    return shared ? list + " at " + gainOf(plan.channels[0]) : list;
}

void PrintSettings(const ModuleConnection &module, const AdcPlan &plan, const AdcRates &rates,
                   bool differential) {
    PrintModule(module);
    std::printf("channels        %s, %s\n", ChannelList(plan).c_str(),
                differential ? "differential" : "single-ended");
    std::printf("ADC rate        %.3f kHz (asked %g kHz)\n", rates.adcKhz, plan.adcRateKhz);
    // 0 asks for the shortest delay; any other is told beside the one set, which may lie far from it
    // beyond the kind's longest.
    const std::string asked = plan.frameDelayMs > 0.0 ? Format(" (asked %g ms)", plan.frameDelayMs) : "";
    std::printf("frame rate      %.3f kHz, inter-frame delay %.4f ms%s\n", rates.frameKhz, rates.frameDelayMs,
                asked.c_str());
    if (plan.frameDelayMs > 0.0 &&
        std::fabs(rates.frameDelayMs - plan.frameDelayMs) > 0.01 * plan.frameDelayMs)
        std::fprintf(stderr,
                     "qxacq: note: the module set an inter-frame delay of %g ms where %g ms was asked\n",
                     rates.frameDelayMs, plan.frameDelayMs);
}

std::optional<RecordBuilder::Trigger> TriggerIn(const AdcPlan &plan, const AcquireOptions &options) {
    if (!options.trigger) return std::nullopt;
    const TriggerOptions &t = *options.trigger;
    for (std::size_t i = 0; i < plan.channels.size(); ++i)
        if (plan.channels[i].number == t.channel)
            return RecordBuilder::Trigger{i, t.levelV, t.thresholdV, t.rising};
    throw UsageError("the trigger channel " + std::to_string(t.channel) +
                     " is not among the recorded channels");
}

// A level beyond the trigger channel's input range, or one whose threshold lies beyond it, could never be
// crossed: such a run would search its whole time-out for nothing.
void CheckTriggerReachable(const RecordedChannel &channel, const TriggerOptions &t) {
    const double range = channel.rangeVolts,
                 reached = t.rising ? t.levelV + t.thresholdV : t.levelV - t.thresholdV;
    if (!(std::fabs(t.levelV) <= range))
        throw UsageError(Format("--trigger: %g V is outside %s's input range of +/-%g V", t.levelV,
                                channel.label.c_str(), range));
    if (!(std::fabs(reached) <= range))
        throw UsageError(Format("--trigger-threshold: %g V %s the level is %g V, outside %s's input range of "
                                "+/-%g V",
                                t.thresholdV, t.rising ? "above" : "below", reached, channel.label.c_str(),
                                range));
}

struct StreamOutcome {
    StreamEnd end = StreamEnd::Complete;
    std::vector<Gap> gaps; // of the record, in the order they came
    std::uint64_t framesLost = 0;
    std::string reason; // the library's, when the service thread failed
};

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

// The name without its folder, as this system separates them: a backslash is a character of a name on
// POSIX systems.
std::string FileNameOf(const std::string &path) {
    return std::filesystem::path(path).filename().string();
}

// The names of the record's files, checked before anything else is touched.
struct OutputNames {
    explicit OutputNames(const AcquireOptions &options) {
        const std::string &base = options.output;
        CheckOutputBase(base);
        if (options.data) {
            data = base + "." + ExtensionOf(options.format);
            settings = base + ".json";
        }
        if (options.svg) svg = base + ".svg";
        for (const std::string *name : {&data, &settings, &svg})
            if (!name->empty()) {
                CheckOutputName(*name);
                CheckTemporaryFree(*name);
            }
    }
    std::string data, settings, svg;
};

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

// The DAC's first words must be playing before the recording starts, so that a short record does not
// begin with the silence the DAC stream puts out first. Waits at most the ring's time and the slack.
void AwaitPlaying(const DacOutput &dac) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStreamSlackMs);
    while (!dac.Playing() && !Interrupted() && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(kDacPollStep);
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

RunSettings SettingsOf(const ModuleConnection &module, const AdcPlan &plan, const AdcRates &rates,
                       const AcquireOptions &options, const std::string &dataFile) {
    RunSettings settings;
    settings.dataFile = FileNameOf(dataFile);
    settings.dataFormat = ExtensionOf(options.format);
    settings.moduleName = module.identity().name;
    settings.moduleKind = module.traits().name;
    settings.revision = RevisionOf(module.identity());
    settings.channels = plan.channels;
    settings.channelWords = plan.controlTable;
    settings.differential = options.differential;
    settings.calibrated = options.calibrate;
    settings.adcRateAskedKhz = plan.adcRateKhz;
    settings.adcRateSetKhz = rates.adcKhz;
    settings.frameDelayAskedMs = plan.frameDelayMs;
    settings.frameDelaySetMs = rates.frameDelayMs;
    settings.frameRateKhz = rates.frameKhz;
    settings.decimation = options.decimation;
    settings.secondsPerFrame = options.decimation / (rates.frameKhz * 1000.0);
    settings.toolVersion = ToolVersionText();
    settings.libraryVersion = LibraryVersionText(QX_GetLibraryVersion());
    settings.vendorVersion = VendorVersionText(QX_GetDllVersion());
    settings.commandLine = options.commandLine;
    return settings;
}

// The frames a run of a given length takes: at least one; throws UsageError for more than can be counted.
std::uint64_t FramesWanted(const AcquireOptions &options, double frameRateHz) {
    if (options.frames) return *options.frames;
    return FramesFor(options.durationS.value_or(kDefaultSeconds), frameRateHz, "records");
}

void PrintRecording(std::uint64_t wanted, double frameRateHz, unsigned decimation) {
    if (wanted == 0)
        std::printf("recording       until interrupted (Ctrl-C)");
    else
        std::printf("recording       %llu frames (%.3f s)", static_cast<unsigned long long>(wanted),
                    static_cast<double>(wanted) / frameRateHz);
    if (decimation > 1) std::printf(", keeping 1 frame in %u", decimation);
    std::printf("\n");
}

// CSV text takes far more work than the module's codes: with few processors the writer has no margin left
// at the fastest rates, and other work on the machine makes the ring overrun.
void WarnOfCsvLimit(double samplesPerSecond) {
    const unsigned processors = host::ProcessorsAvailable();
    if (processors > kCsvLimitedProcessors || samplesPerSecond <= kCsvTwoProcessorSamplesPerSecond) return;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "qxacq: warning: with %u processor(s), CSV keeps up with margin to about %.1f M samples a "
                 "second (measured with %u); at %.1f M samples a second data may be lost when the machine is "
                 "busy: --format npy keeps up\n",
                 processors, kCsvTwoProcessorSamplesPerSecond / 1e6, kCsvLimitedProcessors,
                 samplesPerSecond / 1e6);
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

AdcPlan PlanAdc(ModuleKind kind, const AcquireOptions &options) {
    const KindTraits &traits = TraitsOf(kind);
    CheckChannels(traits, options);
    const bool e2010 = kind == ModuleKind::E2010;
    if (options.differential && e2010) throw UsageError("an E2010 has no differential input mode");
    AdcPlan plan;
    std::vector<std::string> labels = UniqueLabels(options.channels);
    for (std::size_t i = 0; i < options.channels.size(); ++i) {
        unsigned gain = options.gains.size() == 1 ? options.gains[0] : options.gains[i];
        unsigned number = options.channels[i];
        RecordedChannel channel;
        channel.number = number;
        channel.gain = gain;
        channel.rangeVolts = traits.rangeVolts[gain];
        channel.label = labels[i];
        plan.channels.push_back(channel);
        plan.controlTable.push_back(e2010 ? static_cast<unsigned short>(number)
                                          : QX_CreateAdcChannel(static_cast<unsigned short>(number),
                                                                static_cast<unsigned short>(gain),
                                                                options.differential ? 1 : 0));
    }
    if (e2010) PlanE2010Ranges(plan);
    plan.adcRateKhz = options.adcRateKhz.value_or(traits.defaultAdcRateKhz);
    plan.frameDelayMs = options.frameDelayMs;
    return plan;
}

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

RecordBuilder::RecordBuilder(std::size_t channels, std::uint64_t framesWanted, unsigned decimation,
                             std::optional<Trigger> trigger)
    : channels_(channels), wanted_(framesWanted), decimation_(decimation), trigger_(trigger) {}

std::optional<std::size_t> RecordBuilder::FindTrigger(const std::vector<double> &column) {
    // The last value of the block before leads the search, so that a crossing between two blocks is
    // found; the search never reports its first element.
    std::vector<double> data;
    if (lastSearched_) data.push_back(*lastSearched_);
    data.insert(data.end(), column.begin(), column.end());
    double value = 0.0;
    unsigned char found = 0;
    std::uint32_t index =
        QX_DetectTrigPointIdx(data.data(), static_cast<std::uint32_t>(data.size()), trigger_->rising ? 1 : 0,
                              trigger_->levelV, trigger_->thresholdV, &value, &found);
    const bool led = data.size() > column.size();
    lastSearched_ = column.back();
    if (!found) return std::nullopt;
    return led ? index - 1 : index;
}

void RecordBuilder::AdvancePhase(std::size_t count) {
    if (count <= phase_) {
        phase_ -= count;
        return;
    }
    const std::size_t kept = (count - phase_ + decimation_ - 1) / decimation_;
    phase_ = phase_ + kept * decimation_ - count;
}

std::size_t RecordBuilder::Take(const short *codes, const double *volts, std::size_t frames,
                                std::vector<short> &kept) {
    std::size_t first = 0;
    if (trigger_) {
        std::vector<double> column(frames);
        for (std::size_t f = 0; f < frames; ++f)
            column[f] = volts[f * channels_ + trigger_->channelIndex];
        std::optional<std::size_t> at = FindTrigger(column);
        if (!at) {
            searched_ += frames;
            return frames;
        }
        first = *at;
        trigger_.reset();
    }
    std::uint64_t count = frames - first;
    if (wanted_ != 0) count = std::min<std::uint64_t>(count, wanted_ - taken_);
    const std::size_t firstKept = first + phase_ < first + count ? first + phase_ : frames;
    for (std::size_t f = first + phase_; f < first + count; f += decimation_)
        kept.insert(kept.end(), codes + f * channels_, codes + (f + 1) * channels_);
    AdvancePhase(static_cast<std::size_t>(count));
    taken_ += count;
    return firstKept;
}

int RunAcquire(const AcquireOptions &options) {
    const OutputNames names(options);
    ModuleConnection module;
    const ModuleKind kind = module.identity().kind;
    AdcPlan plan = PlanAdc(kind, options);
    const std::optional<RecordBuilder::Trigger> trigger = TriggerIn(plan, options);
    const std::size_t channels = plan.channels.size();
    const AdcRates rates = Configure(kind, plan);
    MeasureChannels(kind, plan, options.calibrate);
    if (trigger) CheckTriggerReachable(plan.channels[trigger->channelIndex], *options.trigger);
    const double frameRateHz = rates.frameKhz * 1000.0;
    const bool endless = options.durationS && *options.durationS == 0.0;
    const std::uint64_t wanted = endless ? 0 : FramesWanted(options, frameRateHz);

    std::optional<DacOutput> dac;
    if (options.generate) dac.emplace(module, *options.generate);

    RunSettings settings = SettingsOf(module, plan, rates, options, names.data);
    if (dac) settings.dacRateKhz = 2 * dac->frameRateHz() / 1000.0;

    // Every check has passed: from here on files are made, under temporary names of their own.
    std::unique_ptr<DataWriter> data;
    std::optional<SettingsFile> settingsFile;
    std::optional<OutputFile> svgFile;
    if (options.data) {
        data = options.format == DataFormat::Npy ? MakeNpyWriter(names.data, channels)
                                                 : MakeCsvWriter(names.data, plan.channels, 1.0 / frameRateHz,
                                                                 options.decimation, options.rawCodes);
        settingsFile.emplace(names.settings);
    }
    if (options.svg) svgFile.emplace(names.svg);

    PrintSettings(module, plan, rates, options.differential);
    PrintRecording(wanted, frameRateHz, options.decimation);
    if (options.data && options.format == DataFormat::Csv)
        WarnOfCsvLimit(frameRateHz * static_cast<double>(channels));
    std::optional<BackgroundGeneration> generation;
    if (dac) {
        PrintSignal(*dac, *options.generate);
        generation.emplace(*dac);
        AwaitPlaying(*dac);
    }
    if (options.trigger)
        std::printf("waiting for ch%u to cross %g V %s\n", options.trigger->channel, options.trigger->levelV,
                    options.trigger->rising ? "rising" : "falling");
    std::fflush(stdout);

    settings.startUtc = UtcNow();
    if (settingsFile) settingsFile->Write(SettingsJson(settings, 0, {}, "running"));
    const StreamSizes sizes = SizesFor(rates, channels);
    Recorder recorder(plan.channels, options.calibrate, std::move(data), sizes.queue, options.decimation);
    RecordBuilder builder(channels, wanted, options.decimation, trigger);
    Progress progress("acquiring", endless ? 0 : wanted, "frames", frameRateHz, host::StdoutIsTerminal());
    const auto searchFrames = static_cast<std::uint64_t>(
        options.trigger ? std::max(1.0, options.trigger->timeoutS * frameRateHz) : 0.0);
    // A module or library failure mid-run still ends the run through here, so that data taken is kept.
    StreamOutcome outcome;
    std::string failure;
    try {
        AdcStreaming(sizes, channels, options.calibrate, builder, recorder)
            .Run(searchFrames, progress, outcome);
    } catch (const ToolError &e) {
        failure = e.what();
    }
    settings.endUtc = UtcNow();
    if (builder.Triggered()) progress.Finish(builder.framesTaken());
    const std::string generationProblem = generation ? generation->Finish() : std::string();
    RecordingResult result = recorder.Finish();
    // A run that took no frame (a trigger that never came, an interrupt or a failure before it) has no
    // record to replace what was there.
    const bool keep = result.frames != 0;
    OutputFile *dataFile = recorder.data() ? &recorder.data()->file() : nullptr;
    if (settingsFile && keep) {
        settingsFile->Write(SettingsJson(settings, result.frames, outcome.gaps, EndedText(outcome, failure)));
        settingsFile->Close();
    }
    Record record;
    record.title = TitleOf(module, plan, rates, options);
    record.channels = plan.channels;
    record.secondsPerFrame = settings.secondsPerFrame;
    record.envelope = std::move(result.envelope);
    if (svgFile && keep) WriteSvg(*svgFile, record);
    std::vector<OutputFile *> files;
    if (dataFile) files = {dataFile, &settingsFile->file()};
    if (svgFile) files.push_back(&*svgFile);
    std::string writeProblem = result.writeError;
    if (keep) {
        const std::string problem = PublishRecord(files, dataFile, result.frames);
        if (writeProblem.empty()) writeProblem = problem;
    } else {
        for (OutputFile *f : files)
            f->Discard();
    }
    std::printf("writer          busy %.2f s, at most %.1f MB queued\n", result.writerBusySeconds,
                static_cast<double>(result.queuePeakSamples * sizeof(short)) / (1024.0 * 1024.0));
    if (!keep)
        std::printf("no frames were recorded; files of that name were left as they were\n");
    else
        PrintSummary(stdout, plan.channels, result.figures);
    std::fflush(stdout);

    std::vector<std::string> problems = {WithReason(Explain(outcome.end, endless), outcome.reason),
                                         generationProblem};
    if (!outcome.gaps.empty())
        problems.push_back(Format("overrun: the host fell behind the module %zu time(s) and %llu frames "
                                  "(%.3f s) were lost; the gaps are marked in the picture and listed in the "
                                  "settings file",
                                  outcome.gaps.size(), static_cast<unsigned long long>(outcome.framesLost),
                                  static_cast<double>(outcome.framesLost) / frameRateHz));
    const int status = Conclude(problems, writeProblem);
    if (failure.empty()) return status;
    std::fprintf(stderr, "qxacq: %s\n", failure.c_str());
    return kExitFailure;
}

} // namespace qxacq
