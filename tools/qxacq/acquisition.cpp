// The ADC side of qxacq: plan and configure the module's ADC, stream whole frames, convert them to
// volts, and hand the record to the writers.
#include "acquisition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "csv_writer.h"
#include "errors.h"
#include "interrupt.h"
#include "platform/platform.h"
#include "progress.h"
#include "quovex.h"
#include "stream.h"
#include "summary.h"
#include "svg_writer.h"
#include "text.h"

namespace qxacq {
namespace {

// The ring holds about a second of samples, a packet about 10 ms, and the tool takes about 50 ms per call.
constexpr double kRingSeconds = 1.0, kPacketSeconds = 0.01, kBlockSeconds = 0.05;
// Long enough for a few periods of mains-frequency signals, short enough that a picture shows them.
constexpr double kDefaultSeconds = 0.1;
// The E440 ADC FIFO lies below the DAC FIFO, which starts at word 0x3000 of the processor's memory.
constexpr unsigned short kE440AdcFifoBase = 0x0000, kE440AdcFifoLength = 0x3000;

struct AdcRates {
    double adcKhz, frameKhz, frameDelayMs;
};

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
    if (!ok) throw ToolError("the module refused the ADC settings");
    if (!(r.frameKhz > 0.0)) throw ToolError("the module reported a frame rate of 0 kHz");
    return r;
}

// Ring, packet and block sizes for the rate the module set.
struct StreamSizes {
    std::uint32_t ring, packet, blockFrames, timeoutMs;
};

StreamSizes SizesFor(const AdcRates &rates, std::size_t channels) {
    const double samplesPerSecond = rates.frameKhz * 1000.0 * static_cast<double>(channels);
    StreamSizes s{};
    s.ring = PowerOfTwoAtLeast(samplesPerSecond * kRingSeconds, 1u << 16, 1u << 24);
    s.packet = PowerOfTwoAtLeast(samplesPerSecond * kPacketSeconds, 256, 1u << 16);
    const double frames =
        std::min(rates.frameKhz * 1000.0 * kBlockSeconds, s.ring / 4.0 / static_cast<double>(channels));
    s.blockFrames = static_cast<std::uint32_t>(std::max(frames, 1.0));
    // A block waits for whole packets; a packet of a slow stream may take longer than the block.
    const double packetMs = s.packet / samplesPerSecond * 1000.0, blockMs = s.blockFrames / rates.frameKhz;
    s.timeoutMs = static_cast<std::uint32_t>(std::min(packetMs + blockMs, 3.6e6)) + kStreamSlackMs;
    return s;
}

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
    std::printf("frame rate      %.3f kHz, inter-frame delay %.4f ms\n", rates.frameKhz, rates.frameDelayMs);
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

// Streams blocks into the builder until it is complete or the stream ends early.
StreamEnd Stream(RecordBuilder &builder, const StreamSizes &sizes, std::size_t channels, bool calibrate,
                 std::uint64_t triggerSearchFrames, Progress &progress) {
    RunningStream stream(QX_StartRealTimeAdcSampling, QX_StopRealTimeAdcSampling, sizes.ring, sizes.packet,
                         "ADC stream");
    std::vector<short> codes(static_cast<std::size_t>(sizes.blockFrames) * channels);
    std::vector<double> volts(codes.size());
    StreamEnd end = StreamEnd::Complete;
    while (!builder.Complete()) {
        if (Interrupted()) {
            end = StreamEnd::Interrupted;
            break;
        }
        if (!builder.Triggered() && builder.framesSearched() >= triggerSearchFrames) {
            end = StreamEnd::NoTrigger;
            break;
        }
        std::uint64_t frames = sizes.blockFrames;
        if (builder.Triggered())
            frames = std::min<std::uint64_t>(frames, builder.framesWanted() - builder.framesTaken());
        const auto samples = static_cast<std::uint32_t>(frames * channels);
        std::uint32_t taken = 0;
        unsigned char overflow = 0;
        int ok = QX_GetRealTimeAdcData(codes.data(), samples, sizes.timeoutMs, 1, &taken, nullptr, &overflow);
        // Samples that came with the overrun report may already follow the gap: they are not kept.
        if (overflow) {
            end = StreamEnd::Overrun;
            break;
        }
        if (taken < samples) {
            end = stream.Stop() ? StreamEnd::TimedOut : StreamEnd::ThreadError;
            break;
        }
        if (!QX_ProcessAdcArray(codes.data(), samples, calibrate, 1, volts.data()))
            throw ToolError("converting ADC codes to volts failed");
        builder.Take(codes.data(), volts.data(), static_cast<std::size_t>(frames));
        if (builder.Triggered()) progress.Update(builder.framesTaken());
        if (!ok) {
            end = StreamEnd::ThreadError;
            break;
        }
    }
    if (!stream.Stop() && end == StreamEnd::Complete) end = StreamEnd::ThreadError;
    return end;
}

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

// The files of the record, created before the stream starts, so that a name that cannot be written is
// refused before anything is recorded.
struct OutputFiles {
    explicit OutputFiles(const AcquireOptions &options) : base(options.output) {
        if (options.csv) csv.emplace(base + ".csv");
        if (options.svg) svg.emplace(base + ".svg");
    }

    void Write(const Record &record) {
        if (csv) {
            WriteCsv(*csv, record);
            std::printf("wrote           %s.csv\n", base.c_str());
        }
        if (svg) {
            WriteSvg(*svg, record);
            std::printf("wrote           %s.svg\n", base.c_str());
        }
    }

    std::string base;
    std::optional<OutputFile> csv, svg;
};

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
        plan.channels.push_back({number, gain, traits.rangeVolts[gain], labels[i]});
        plan.controlTable.push_back(e2010 ? static_cast<unsigned short>(number)
                                          : QX_CreateAdcChannel(number, gain, options.differential ? 1 : 0));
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
    case StreamEnd::Overrun:
        return "overrun: the host fell behind the module and samples were lost; the record ends before the "
               "gap";
    case StreamEnd::ThreadError:
        return "the ADC stream's service thread met an error and stopped";
    case StreamEnd::TimedOut:
        return "time-out: the module stopped delivering data";
    case StreamEnd::Interrupted:
        return "interrupted";
    case StreamEnd::NoTrigger:
        return "no trigger: the signal never crossed the trigger level";
    }
    return "";
}

RecordBuilder::RecordBuilder(std::size_t channels, std::uint64_t framesWanted, unsigned decimation,
                             bool keepCodes, std::optional<Trigger> trigger)
    : channels_(channels), wanted_(framesWanted), decimation_(decimation), keepCodes_(keepCodes),
      trigger_(trigger), volts_(channels), codes_(keepCodes ? channels : 0) {}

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

void RecordBuilder::Keep(const std::vector<double> &column, std::size_t first, std::size_t count,
                         std::vector<double> &into) const {
    if (count <= phase_) return;
    const std::size_t span = count - phase_;
    const std::size_t old = into.size();
    into.resize(old + (span + decimation_ - 1) / decimation_);
    QX_DecimateArray(column.data() + first + phase_, static_cast<std::uint32_t>(span), decimation_,
                     into.data() + old);
}

void RecordBuilder::AdvancePhase(std::size_t count) {
    if (count <= phase_) {
        phase_ -= count;
        return;
    }
    const std::size_t kept = (count - phase_ + decimation_ - 1) / decimation_;
    phase_ = phase_ + kept * decimation_ - count;
}

void RecordBuilder::Take(const short *codes, const double *volts, std::size_t frames) {
    std::vector<std::vector<double>> voltColumns(channels_, std::vector<double>(frames));
    std::vector<std::vector<double>> codeColumns(keepCodes_ ? channels_ : 0, std::vector<double>(frames));
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < channels_; ++c) {
            voltColumns[c][f] = volts[f * channels_ + c];
            if (keepCodes_) codeColumns[c][f] = codes[f * channels_ + c];
        }
    std::size_t first = 0;
    if (trigger_) {
        std::optional<std::size_t> at = FindTrigger(voltColumns[trigger_->channelIndex]);
        if (!at) {
            searched_ += frames;
            return;
        }
        first = *at;
        trigger_.reset();
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(frames - first, wanted_ - taken_));
    for (std::size_t c = 0; c < channels_; ++c) {
        Keep(voltColumns[c], first, count, volts_[c]);
        if (keepCodes_) Keep(codeColumns[c], first, count, codes_[c]);
    }
    AdvancePhase(count);
    taken_ += count;
}

int RunAcquire(const AcquireOptions &options) {
    ModuleConnection module;
    const ModuleKind kind = module.identity().kind;
    const AdcPlan plan = PlanAdc(kind, options);
    const std::optional<RecordBuilder::Trigger> trigger = TriggerIn(plan, options);
    const std::size_t channels = plan.channels.size();
    OutputFiles files(options);
    const AdcRates rates = Configure(kind, plan);
    PrintSettings(module, plan, rates, options.differential);
    const double frameRateHz = rates.frameKhz * 1000.0;
    const std::uint64_t wanted = options.frames.value_or(static_cast<std::uint64_t>(
        std::max(1.0, std::round(options.durationS.value_or(kDefaultSeconds) * frameRateHz))));
    std::printf("recording       %llu frames (%.3f s)", static_cast<unsigned long long>(wanted),
                static_cast<double>(wanted) / frameRateHz);
    if (options.decimation > 1) std::printf(", keeping 1 frame in %u", options.decimation);
    std::printf("\n");

    std::optional<DacOutput> dac;
    std::optional<BackgroundGeneration> generation;
    if (options.generate) {
        dac.emplace(module, *options.generate);
        PrintSignal(*dac, *options.generate);
        generation.emplace(*dac);
    }
    if (options.trigger)
        std::printf("waiting for ch%u to cross %g V %s\n", options.trigger->channel, options.trigger->levelV,
                    options.trigger->rising ? "rising" : "falling");
    std::fflush(stdout);

    RecordBuilder builder(channels, wanted, options.decimation, options.rawCodes, trigger);
    Progress progress("acquiring", wanted, "frames", frameRateHz, platform::StdoutIsTerminal());
    const auto searchFrames = static_cast<std::uint64_t>(
        options.trigger ? std::max(1.0, options.trigger->timeoutS * frameRateHz) : 0.0);
    const StreamEnd end =
        Stream(builder, SizesFor(rates, channels), channels, options.calibrate, searchFrames, progress);
    if (builder.Triggered()) progress.Finish(builder.framesTaken());
    const std::string generationProblem = generation ? generation->Finish() : std::string();

    Record record;
    record.title = TitleOf(module, plan, rates, options);
    record.channels = plan.channels;
    record.secondsPerFrame = options.decimation / frameRateHz;
    record.volts = std::move(builder.volts());
    record.codes = std::move(builder.codes());
    files.Write(record);
    if (record.frames() == 0)
        std::printf("no frames were recorded\n");
    else
        PrintSummary(stdout, record);
    std::fflush(stdout);
    int status = kExitOk;
    for (const std::string &problem : {Explain(end), generationProblem})
        if (!problem.empty()) {
            std::fprintf(stderr, "qxacq: %s\n", problem.c_str());
            status = kExitIncomplete;
        }
    return status;
}

} // namespace qxacq
