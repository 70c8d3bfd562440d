// The ADC parameter records, the rate clock and the input signals of the virtual modules, and the part of
// the control API that sets and observes them. Records change only under SettingsLock; the signal reads
// atomics, since the stream engine asks for it at every sample from its own thread.
#include "adc_model.h"

#include <cmath>
#include <cstring>

#include "module.h"

namespace sim {
namespace {

// What a kind's ADC is built from: the base clock its rate is divided from, the fastest rate it allows,
// the code of a full-scale input, the converter's last code, and its input ranges in volts by gain index
// (E2010: range index).
struct KindAdc {
    double clockKhz;
    double maxRateKhz;
    double fullScaleCode;
    double lastCode;
    double rangesVolts[4];
    unsigned ranges;
};

const KindAdc kKindAdc[4] = {
    {48000.0, 120.0, 2000.0, 2047.0, {5.0, 1.6, 0.5, 0.16}, 4},
    {16000.0, 200.0, 8000.0, 8191.0, {10.0, 2.5, 0.625, 0.15625}, 4},
    {48000.0, 400.0, 8000.0, 8191.0, {10.0, 2.5, 0.625, 0.15625}, 4},
    {30000.0, 10000.0, 8000.0, 8191.0, {3.0, 1.0, 0.3}, 3},
};

// The rate divider and the inter-frame delay counter are 16-bit registers.
constexpr double kMaxDivisor = 65535.0;
constexpr double kMaxDelayPeriods = 65535.0;

double Clamped(double v, double lo, double hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// The nearest rate the clock divides to, no faster than the kind allows; a request that is not a positive
// number gets the slowest.
double SettledRate(const KindAdc &k, double requestKhz) {
    const double minDivisor = std::ceil(k.clockKhz / k.maxRateKhz);
    const double divisor = requestKhz > 0.0 ? std::round(k.clockKhz / requestKhz) : kMaxDivisor;
    return k.clockKhz / Clamped(divisor, minDivisor, kMaxDivisor);
}

// A whole number of ADC periods between the last sample of a frame and the first of the next, at least one.
double SettledDelay(double rateKhz, double requestMs) {
    const double periods = requestMs > 0.0 ? std::round(requestMs * rateKhz) : 1.0;
    return Clamped(periods, 1.0, kMaxDelayPeriods) / rateKhz;
}

template <typename Pars> void SettleClock(Pars &p, const KindAdc &k) {
    const unsigned tableSize = sizeof p.ControlTable / sizeof p.ControlTable[0];
    const unsigned channels =
        p.ChannelsQuantity == 0 ? 1 : (p.ChannelsQuantity > tableSize ? tableSize : p.ChannelsQuantity);
    const double rate = SettledRate(k, p.AdcRate);
    const double delay = SettledDelay(rate, p.InterKadrDelay);
    p.ChannelsQuantity = static_cast<std::uint16_t>(channels);
    p.AdcRate = rate;
    p.InterKadrDelay = delay;
    p.KadrRate = 1.0 / ((channels - 1) / rate + delay);
}

// After power-up: one channel at the given rate, and a control table that walks the physical channels at
// gain index 0.
template <typename Pars> void PowerUpClock(Pars &p, const KindAdc &k, double rateKhz, unsigned channelMask) {
    const unsigned tableSize = sizeof p.ControlTable / sizeof p.ControlTable[0];
    for (unsigned i = 0; i < tableSize; ++i)
        p.ControlTable[i] = static_cast<std::uint16_t>(i & channelMask);
    p.ChannelsQuantity = 1;
    p.AdcRate = rateKhz;
    p.InterKadrDelay = 0.0;
    SettleClock(p, k);
}

// The E440 loads its correction coefficients from the stored calibration, one per gain index.
void PowerUpE440(Module &m, const KindAdc &k) {
    PowerUpClock(m.adc.e440, k, 100.0, 0x1F);
    m.adc.e440.IsAdcEnabled = 1;
    // The ADC FIFO fills the data memory below the DAC FIFO, which starts at word 0x3000.
    m.adc.e440.AdcFifoBaseAddress = 0x0000;
    m.adc.e440.AdcFifoLength = 0x3000;
    for (unsigned i = 0; i < 4; ++i) {
        m.adc.e440.AdcOffsetCoefs[i] = m.adcOffset[i];
        m.adc.e440.AdcScaleCoefs[i] = m.adcScale[i];
    }
}

// The E2010's come from entry range * 4 + channel of the stored calibration.
void PowerUpE2010(Module &m, const KindAdc &k) {
    PowerUpClock(m.adc.e2010, k, 1000.0, 3);
    for (unsigned r = 0; r < 3; ++r) {
        for (unsigned c = 0; c < 4; ++c) {
            m.adc.e2010.AdcOffsetCoefs[r][c] = m.adcOffset[r * 4 + c];
            m.adc.e2010.AdcScaleCoefs[r][c] = m.adcScale[r * 4 + c];
        }
    }
}

void MirrorSignalSettings(Module &m) {
    if (m.kind != QXSIM_E2010) return;
    for (unsigned c = 0; c < 4; ++c)
        m.adc.e2010Range[c].store(m.adc.e2010.InputRange[c]);
}

// The module's record of its own kind, as bytes, for the control API.
unsigned char *KindRecord(Module &m, unsigned *size) {
    switch (m.kind) {
    case QXSIM_E154:
        *size = sizeof m.adc.e154;
        return reinterpret_cast<unsigned char *>(&m.adc.e154);
    case QXSIM_E140:
        *size = sizeof m.adc.e140;
        return reinterpret_cast<unsigned char *>(&m.adc.e140);
    case QXSIM_E440:
        *size = sizeof m.adc.e440;
        return reinterpret_cast<unsigned char *>(&m.adc.e440);
    default:
        *size = sizeof m.adc.e2010;
        return reinterpret_cast<unsigned char *>(&m.adc.e2010);
    }
}

template <typename Pars> bool Query(Pars *pars, const Pars &held) {
    if (!pars) return false;
    std::lock_guard<std::mutex> guard(SettingsLock());
    *pars = held;
    return true;
}

template <typename Pars> bool Apply(Module &m, const Pars *pars, Pars *held) {
    if (!pars) return false;
    std::lock_guard<std::mutex> guard(SettingsLock());
    std::memcpy(m.adc.lastApplied, pars, sizeof *pars);
    m.adc.lastAppliedSize = sizeof *pars;
    *held = *pars;
    SettleClock(*held, kKindAdc[m.kind]);
    MirrorSignalSettings(m);
    return true;
}

// --- The signal ----------------------------------------------------------------------------------------

// The SplitMix64 generator's step: a well-mixed 64-bit value for each input.
std::uint64_t SplitMix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Uniform in [-1, 1), the same for the same channel and instant (to 10 ns).
double Noise(unsigned channel, double tSeconds) {
    const std::uint64_t tick = static_cast<std::uint64_t>(std::llround(tSeconds * 1e8));
    const std::uint64_t h = SplitMix64(tick ^ (static_cast<std::uint64_t>(channel) << 56));
    return static_cast<double>(h >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

// Sine, square, triangle and sawtooth by channel, at 50 Hz plus 60 Hz per channel number, each with its
// own phase; between -1 and 1.
double Waveform(unsigned channel, double tSeconds) {
    const double hz = 50.0 + 60.0 * channel;
    const double cycles = hz * tSeconds + 0.1 * channel;
    const double phase = cycles - std::floor(cycles);
    switch (channel % 4) {
    case 0:
        return std::sin(2.0 * 3.14159265358979323846 * phase);
    case 1:
        return phase < 0.5 ? 1.0 : -1.0;
    case 2:
        return 1.0 - 4.0 * std::fabs(phase - 0.5);
    default:
        return 2.0 * phase - 1.0;
    }
}

// The volts on the channel's input: a DC level and a waveform that together stay within three quarters of
// the kind's narrowest range, so that no gain clips them.
double InputVolts(const KindAdc &k, unsigned channel, double tSeconds) {
    const double narrowest = k.rangesVolts[k.ranges - 1];
    const double dc = 0.05 * (static_cast<int>(channel % 5) - 2);
    const double amplitude = 0.45 + 0.1 * ((channel / 4) % 3);
    return narrowest * (dc + amplitude * Waveform(channel, tSeconds));
}

// What the converter makes of it at that range, with a code and a half of noise.
std::int16_t OwnSignalCode(const KindAdc &k, unsigned channel, unsigned range, double tSeconds) {
    const double code = InputVolts(k, channel, tSeconds) / k.rangesVolts[range] * k.fullScaleCode +
                        1.5 * Noise(channel, tSeconds);
    return static_cast<std::int16_t>(std::lround(Clamped(code, -k.lastCode, k.lastCode)));
}

// The DAC's code in volts, 5 V per 2047 codes, as far as its output reaches.
constexpr double kDacVoltsPerCode = 5.0 / 2047.0;
constexpr double kDacReachVolts = 5.0;

// What the converter makes of the DAC output wired to the channel, with the same noise as its own signal.
std::int16_t LoopedCode(const KindAdc &k, std::int16_t dacCode, unsigned channel, unsigned range,
                        double tSeconds) {
    const double volts = Clamped(dacCode * kDacVoltsPerCode, -kDacReachVolts, kDacReachVolts);
    const double code = volts / k.rangesVolts[range] * k.fullScaleCode + 1.5 * Noise(channel, tSeconds);
    return static_cast<std::int16_t>(std::lround(Clamped(code, -k.lastCode, k.lastCode)));
}

// The entry's code at signalSeconds on the channel's own waveform, or at moduleTick on a wired DAC output.
// E154, E140, E440: the channel and gain index from the channel word. E2010: the entry is the channel, and
// its record's InputRange the range; a range index the module does not know selects its narrowest range.
std::int16_t EntryCode(Module &m, std::uint16_t entry, double signalSeconds, std::int64_t moduleTick) {
    const KindAdc &k = kKindAdc[m.kind];
    const bool e2010 = m.kind == QXSIM_E2010;
    const unsigned channel = e2010 ? entry & 3u : entry & 0x1Fu;
    const std::int32_t fixed = m.adc.fixedCode[channel].load();
    if (fixed != kOwnSignal) return static_cast<std::int16_t>(fixed);
    unsigned range = e2010 ? m.adc.e2010Range[channel].load() : (entry >> 6) & 3u;
    if (range >= k.ranges) range = k.ranges - 1;
    const std::int32_t dac = m.adc.loopbackDac[channel].load();
    if (dac != kNoLoopback)
        return LoopedCode(k, DacOutputAt(m, static_cast<unsigned>(dac), moduleTick), channel, range,
                          signalSeconds);
    return OwnSignalCode(k, channel, range, signalSeconds);
}

unsigned PhysicalChannels(const Module &m) {
    return m.kind == QXSIM_E2010 ? 4 : kAdcPhysicalChannels;
}

} // namespace

void InitAdcModel(Module &m) {
    const KindAdc &k = kKindAdc[m.kind];
    switch (m.kind) {
    case QXSIM_E154:
        PowerUpClock(m.adc.e154, k, 100.0, 0x1F);
        break;
    case QXSIM_E140:
        PowerUpClock(m.adc.e140, k, 100.0, 0x1F);
        break;
    case QXSIM_E440:
        PowerUpE440(m, k);
        break;
    default:
        PowerUpE2010(m, k);
        break;
    }
    for (auto &code : m.adc.fixedCode)
        code.store(kOwnSignal);
    for (auto &dac : m.adc.loopbackDac)
        dac.store(kNoLoopback);
    MirrorSignalSettings(m);
}

bool QueryAdcPars(Module &m, ADC_PARS_E154 *pars) {
    return Query(pars, m.adc.e154);
}
bool QueryAdcPars(Module &m, ADC_PARS_E140 *pars) {
    return Query(pars, m.adc.e140);
}
bool QueryAdcPars(Module &m, ADC_PARS_E440 *pars) {
    return Query(pars, m.adc.e440);
}
bool QueryAdcPars(Module &m, ADC_PARS_E2010 *pars) {
    return Query(pars, m.adc.e2010);
}
bool ApplyAdcPars(Module &m, const ADC_PARS_E154 *pars) {
    return Apply(m, pars, &m.adc.e154);
}
bool ApplyAdcPars(Module &m, const ADC_PARS_E140 *pars) {
    return Apply(m, pars, &m.adc.e140);
}
bool ApplyAdcPars(Module &m, const ADC_PARS_E440 *pars) {
    return Apply(m, pars, &m.adc.e440);
}
bool ApplyAdcPars(Module &m, const ADC_PARS_E2010 *pars) {
    return Apply(m, pars, &m.adc.e2010);
}

bool SampleAdc(Module &m, std::int16_t *code, std::uint16_t channelWord) {
    if (!code) return false;
    const std::int64_t now = ModuleTick(m, std::chrono::steady_clock::now());
    *code = EntryCode(m, channelWord, static_cast<double>(now) / kModuleTicksPerSecond, now);
    return true;
}

namespace {
template <typename Pars> AdcSettings SettingsOf(const Pars &p) {
    AdcSettings s{};
    s.adcRateKhz = p.AdcRate;
    s.interKadrDelayMs = p.InterKadrDelay;
    s.kadrRateKhz = p.KadrRate;
    const unsigned size = sizeof p.ControlTable / sizeof p.ControlTable[0];
    s.channels = p.ChannelsQuantity <= size ? p.ChannelsQuantity : static_cast<std::uint16_t>(size);
    for (unsigned i = 0; i < s.channels; ++i)
        s.controlTable[i] = p.ControlTable[i];
    return s;
}
} // namespace

AdcSettings CurrentAdcSettings(Module &m) {
    std::lock_guard<std::mutex> guard(SettingsLock());
    switch (m.kind) {
    case QXSIM_E154:
        return SettingsOf(m.adc.e154);
    case QXSIM_E140:
        return SettingsOf(m.adc.e140);
    case QXSIM_E440:
        return SettingsOf(m.adc.e440);
    default:
        return SettingsOf(m.adc.e2010);
    }
}

bool SetAdcLoopback(Module &m, unsigned adcChannel, int dacChannel) {
    const bool streamsDac = m.kind == QXSIM_E140 || m.kind == QXSIM_E440;
    const bool knownDac = dacChannel == 0 || dacChannel == 1 || dacChannel == kNoLoopback;
    if (!streamsDac || !knownDac || adcChannel >= PhysicalChannels(m)) return false;
    m.adc.loopbackDac[adcChannel].store(dacChannel);
    return true;
}

void NoteAdcStreamStart(Module &m, std::chrono::steady_clock::time_point start) {
    m.adc.streamStartTick.store(ModuleTick(m, start));
}

std::int16_t SignalCode(Module &m, std::uint16_t entry, double tSeconds) {
    return EntryCode(m, entry, tSeconds, m.adc.streamStartTick.load() + ModuleTick(tSeconds));
}

} // namespace sim

using namespace sim;

extern "C" {

QXSIM_EXPORT int QXSIM_CALL QXSIM_SetAdcFixedCode(unsigned slot, unsigned channel, int16_t code) {
    return WithSlot(slot, SlotLock::None, [&](Module &m) {
        if (channel >= PhysicalChannels(m)) return false;
        m.adc.fixedCode[channel].store(code);
        return true;
    });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_ClearAdcFixedCode(unsigned slot, unsigned channel) {
    return WithSlot(slot, SlotLock::None, [&](Module &m) {
        if (channel >= PhysicalChannels(m)) return false;
        m.adc.fixedCode[channel].store(kOwnSignal);
        return true;
    });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_SetAdcLoopback(unsigned slot, unsigned adcChannel, int dacChannel) {
    return WithSlot(slot, SlotLock::None,
                    [&](Module &m) { return SetAdcLoopback(m, adcChannel, dacChannel); });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_AdcSignalCode(unsigned slot, uint16_t entry, double tSeconds,
                                                int16_t *code) {
    return WithSlot(slot, SlotLock::None,
                    [&](Module &m) { return code && (*code = SignalCode(m, entry, tSeconds), true); });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_SetAdcPars(unsigned slot, const void *pars, unsigned size) {
    return WithSlot(slot, SlotLock::Settings, [&](Module &m) {
        unsigned recordSize = 0;
        unsigned char *record = KindRecord(m, &recordSize);
        if (!pars || size != recordSize) return false;
        std::memcpy(record, pars, size);
        MirrorSignalSettings(m);
        return true;
    });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_AdcPars(unsigned slot, void *out, unsigned size) {
    return WithSlot(slot, SlotLock::Settings, [&](Module &m) {
        unsigned recordSize = 0;
        const unsigned char *record = KindRecord(m, &recordSize);
        if (!out || size != recordSize) return false;
        std::memcpy(out, record, size);
        return true;
    });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_LastAppliedAdcPars(unsigned slot, void *out, unsigned size) {
    return WithSlot(slot, SlotLock::Settings, [&](Module &m) {
        unsigned recordSize = 0;
        KindRecord(m, &recordSize);
        if (!out || size != recordSize || m.adc.lastAppliedSize != recordSize) return false;
        std::memcpy(out, m.adc.lastApplied, size);
        return true;
    });
}

} // extern "C"
