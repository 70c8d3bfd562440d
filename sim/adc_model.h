// The ADC of a virtual module: its parameter record per kind, the clock that settles the rates it is
// asked for, and the signal on each of its physical channels. The records are guarded by
// sim::SettingsLock(); the signal is read without it, from the host's threads and the stream engine.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "lusbapi.h"

namespace sim {

struct Module;

// Physical channels a channel word can name (bits 0-4); the E2010 uses the first four.
constexpr unsigned kAdcPhysicalChannels = 32;
// In AdcModel::fixedCode: the channel carries its own signal.
constexpr std::int32_t kOwnSignal = INT32_MIN;
// In AdcModel::loopbackDac: the channel is wired to no DAC output.
constexpr std::int32_t kNoLoopback = -1;

struct AdcModel {
    ADC_PARS_E154 e154{};
    ADC_PARS_E140 e140{};
    ADC_PARS_E440 e440{};
    ADC_PARS_E2010 e2010{};
    // The record the library applied last, exactly as it arrived; lastAppliedSize is 0 until then.
    unsigned char lastApplied[sizeof(ADC_PARS_E2010)]{};
    unsigned lastAppliedSize = 0;
    // Read by SignalCode without the lock: a code set through the control API, or kOwnSignal; the DAC
    // channel whose output the input is wired to, or kNoLoopback; the E2010's range index per physical
    // channel, mirrored from its record whenever that changes; and the module tick of the stream's start,
    // which places a stream's samples in module time.
    std::atomic<std::int32_t> fixedCode[kAdcPhysicalChannels];
    std::atomic<std::int32_t> loopbackDac[kAdcPhysicalChannels];
    std::atomic<std::uint16_t> e2010Range[4];
    std::atomic<std::int64_t> streamStartTick{0};
};

// The module's own settings after power-up; every channel carries its own signal.
void InitAdcModel(Module &m);

bool QueryAdcPars(Module &m, ADC_PARS_E154 *pars);
bool QueryAdcPars(Module &m, ADC_PARS_E140 *pars);
bool QueryAdcPars(Module &m, ADC_PARS_E440 *pars);
bool QueryAdcPars(Module &m, ADC_PARS_E2010 *pars);
// Takes the record as a module would: the rate becomes one its clock divides to, no faster than the kind
// allows, the inter-frame delay a whole number of ADC periods, the channel count fits the table, and
// KadrRate follows from them. Every other field is kept as sent.
bool ApplyAdcPars(Module &m, const ADC_PARS_E154 *pars);
bool ApplyAdcPars(Module &m, const ADC_PARS_E140 *pars);
bool ApplyAdcPars(Module &m, const ADC_PARS_E440 *pars);
bool ApplyAdcPars(Module &m, const ADC_PARS_E2010 *pars);

bool SampleAdc(Module &m, std::int16_t *code, std::uint16_t channelWord);

// The ADC settings in force, whatever the kind: what the stream engine paces and fills by.
struct AdcSettings {
    double adcRateKhz;
    double interKadrDelayMs;
    double kadrRateKhz;
    std::uint16_t channels;
    std::uint16_t controlTable[256];
};
AdcSettings CurrentAdcSettings(Module &m);

// Wires the physical ADC channel's input to the DAC channel's output (0 or 1; kNoLoopback unwires it);
// false for a kind without a DAC stream or a channel it lacks.
bool SetAdcLoopback(Module &m, unsigned adcChannel, int dacChannel);

// The ADC stream started at that instant: its samples' times count from there.
void NoteAdcStreamStart(Module &m, std::chrono::steady_clock::time_point start);

// The code of the module's signal for a control-table entry (a channel word; on the E2010 a channel
// number) at time t in seconds since the stream started. Safe from any thread. A fixed code comes first;
// a channel wired to a DAC output reads that output at the instant, otherwise it carries its own signal.
std::int16_t SignalCode(Module &m, std::uint16_t entry, double tSeconds);

} // namespace sim
