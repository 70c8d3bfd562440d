// The ADC of a virtual module: its parameter record per kind and its single samples.
#pragma once

#include <cstdint>

#include "vendor/lusbapi.h"

namespace sim {

struct Module;

struct AdcModel {
    ADC_PARS_E154 e154{};
    ADC_PARS_E140 e140{};
    ADC_PARS_E440 e440{};
    ADC_PARS_E2010 e2010{};
};

// The module's own settings after power-up.
void InitAdcModel(Module &m);

bool QueryAdcPars(Module &m, ADC_PARS_E154 *pars);
bool QueryAdcPars(Module &m, ADC_PARS_E140 *pars);
bool QueryAdcPars(Module &m, ADC_PARS_E440 *pars);
bool QueryAdcPars(Module &m, ADC_PARS_E2010 *pars);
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

// The code of the module's signal for a control-table entry (a channel word; on the E2010 a channel
// number) at time t in seconds since the stream started.
std::int16_t SignalCode(Module &m, std::uint16_t entry, double tSeconds);

} // namespace sim
