// The DAC parameter records, single outputs and processor memory of the virtual modules. The library and
// the control API meet here under the settings lock.
#include "dac_model.h"

#include <algorithm>
#include <cmath>

#include "module.h"

namespace sim {
namespace {

// A DAC rate is the clock divided by a whole number, no faster than the module can convert and no slower
// than its 16-bit divider allows.
struct DacClock {
    double clockKhz;
    double maxRateKhz;
};
// Both figures are in kHz, so their quotient is the smallest divider: 16000 / 200 = 80 here, 48000
// / 125 = 384 for the E440.
constexpr DacClock kE140Clock{16000.0, 200.0};
constexpr DacClock kE440Clock{48000.0, 125.0};
constexpr double kLargestDivider = 65535.0;

// Rounds the divider, not the rate: 150 kHz on the E140 clock gives 106.67, so 107, and about
// 149.53 kHz comes back. A request of 500 kHz is held at divider 80, which is 200 kHz. Zero or a
// negative request keeps the largest divider and so gets the slowest rate.
double RateOnClock(const DacClock &c, double requestedKhz) {
    const double smallestDivider = c.clockKhz / c.maxRateKhz;
    double divider = kLargestDivider;
    if (requestedKhz > 0.0)
        divider = std::clamp(std::round(c.clockKhz / requestedKhz), smallestDivider, kLargestDivider);
    return c.clockKhz / divider;
}

unsigned DacChannels(const Module &m) {
    if (!m.hasDac) return 0;
    return m.kind == QXSIM_E154 ? 1 : 2;
}

// Takes the settings lock itself, so a caller must not hold it already.
template <typename Pars> bool Query(const Pars &held, Pars *pars) {
    if (!pars) return false;
    std::lock_guard<std::mutex> guard(SettingsLock());
    *pars = held;
    return true;
}

// The module keeps the record as sent, but with the rate that its clock gives.
template <typename Pars> bool Apply(Module &m, const DacClock &clock, const Pars *pars, Pars *held) {
    if (!pars) return false;
    std::lock_guard<std::mutex> guard(SettingsLock());
    // Kept apart because the held record loses the raw figure two lines below;
    // QXSIM_RequestedDacRate reads it back.
    m.dac.requestedRate = pars->DacRate;
    *held = *pars;
    held->DacRate = RateOnClock(clock, pars->DacRate);
    return true;
}

} // namespace

// Takes no lock and fills both records whatever the kind. 100 kHz divides both clocks evenly (160
// and 480), so it is held exactly.
void InitDacModel(Module &m) {
    m.dac.e140.DacRate = RateOnClock(kE140Clock, 100.0);
    m.dac.e440.DacRate = RateOnClock(kE440Clock, 100.0);
    m.dac.e440.DacFifoBaseAddress = 0x3000;
    m.dac.e440.DacFifoLength = 0x0FC0;
    // On other kinds the memory stays empty, so its bounds checks refuse any block of one word or
    // more.
    if (m.kind == QXSIM_E440) m.dac.dspMemory.assign(kDspMemoryWords, kDspPowerUpWord);
}

bool QueryDacPars(Module &m, DAC_PARS_E140 *pars) {
    return Query(m.dac.e140, pars);
}
bool QueryDacPars(Module &m, DAC_PARS_E440 *pars) {
    return Query(m.dac.e440, pars);
}
// The record's type, not the module's kind, picks the clock and the record written.
bool ApplyDacPars(Module &m, const DAC_PARS_E140 *pars) {
    return Apply(m, kE140Clock, pars, &m.dac.e140);
}
bool ApplyDacPars(Module &m, const DAC_PARS_E440 *pars) {
    return Apply(m, kE440Clock, pars, &m.dac.e440);
}

bool SampleDac(Module &m, const std::int16_t *code, std::uint16_t dacNumber) {
    std::lock_guard<std::mutex> guard(SettingsLock());
    // The channel count also bounds the index into lastCode; a module without a DAC has zero
    // channels, so every number fails.
    if (!code || dacNumber >= DacChannels(m)) return false;
    m.dac.lastCode[dacNumber] = *code;
    // Takes the stream's lock inside the settings lock; taking them in the opposite order
    // elsewhere could deadlock.
    NoteSingleDacOutput(m, dacNumber, *code);
    return true;
}

bool WriteDspBlock(Module &m, std::uint16_t address, std::uint16_t count, const std::int16_t *data) {
    std::lock_guard<std::mutex> guard(SettingsLock());
    // The sum is formed in 32 bits, so 0xFFFF + 2 is 0x10001 and fails instead of wrapping to 1. A
    // block ending exactly at the last word passes.
    if (!data || std::uint32_t{address} + count > m.dac.dspMemory.size()) return false;
    std::copy(data, data + count, m.dac.dspMemory.begin() + address);
    return true;
}

// Locks the settings, so StartDacStream calls it before taking the stream's lock.
double CurrentDacRate(Module &m) {
    std::lock_guard<std::mutex> guard(SettingsLock());
    return m.kind == QXSIM_E140 ? m.dac.e140.DacRate : m.dac.e440.DacRate;
}

} // namespace sim

using namespace sim;

extern "C" {

QXSIM_EXPORT double QXSIM_CALL QXSIM_RequestedDacRate(unsigned slot) {
    return FromSlot(slot, SlotLock::Settings, 0.0, [](const Module &m) { return m.dac.requestedRate; });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_GetDacSettings(unsigned slot, double *rate, unsigned *syncWithAdc,
                                                 unsigned *zeroOnStop, int *enabled, unsigned *fifoBase,
                                                 unsigned *fifoLength) {
    return WithSlot(slot, SlotLock::Settings, [&](const Module &m) {
        const DAC_PARS_E140 &e140 = m.dac.e140;
        const DAC_PARS_E440 &e440 = m.dac.e440;
        // Only the rate follows the module's kind; the other values come from one fixed record
        // each. A null pointer skips its value.
        if (rate) *rate = m.kind == QXSIM_E140 ? e140.DacRate : e440.DacRate;
        if (syncWithAdc) *syncWithAdc = e140.SyncWithADC;
        if (zeroOnStop) *zeroOnStop = e140.SetZeroOnStop;
        if (enabled) *enabled = e440.DacEnabled;
        if (fifoBase) *fifoBase = e440.DacFifoBaseAddress;
        if (fifoLength) *fifoLength = e440.DacFifoLength;
    });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_LastDacCode(unsigned slot, unsigned channel) {
    if (channel >= 2) return 0;
    return FromSlot(slot, SlotLock::Settings, 0, [&](const Module &m) { return m.dac.lastCode[channel]; });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_ReadDspMemory(unsigned slot, unsigned address, unsigned count,
                                                int16_t *words) {
    if (!words) return 0;
    return WithSlot(slot, SlotLock::Settings, [&](const Module &m) {
        const std::vector<std::int16_t> &memory = m.dac.dspMemory;
        // Subtracting after the first test avoids an unsigned sum that could wrap: at address
        // 0x3FFF of 0x4000 words, one word is left.
        if (address > memory.size() || count > memory.size() - address) return false;
        std::copy_n(memory.data() + address, count, words);
        return true;
    });
}

} // extern "C"
