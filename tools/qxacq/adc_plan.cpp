// The ADC's control table, configuration, conversion factors and stream sizes.
#include "adc_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "errors.h"
#include "quovex.h"
#include "stream.h"

namespace qxacq {
namespace {

// The ring holds about a second of samples (at most 16 MB), a packet about 10 ms, so that data reaches the
// host at least every 20 ms at any rate that fills the library's smallest packet (32 samples) that fast;
// the tool takes at most about 50 ms per call, and the queue to the writer holds about a second of codes
// (at most 16 MB).
constexpr double kRingSeconds = 1.0, kPacketSeconds = 0.01, kBlockSeconds = 0.05, kQueueSeconds = 1.0;
constexpr std::uint32_t kRingMostSamples = 1u << 23, kPacketFewestSamples = 32, kPacketMostSamples = 1u << 16;
constexpr std::size_t kQueueFewestSamples = 1u << 16, kQueueMostSamples = 1u << 23;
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

} // namespace qxacq
