// The ADC parameter records and single samples of the virtual modules.
#include "adc_model.h"

#include "module.h"

namespace sim {

void InitAdcModel(Module &m) {
    m.adc.e154.ChannelsQuantity = 1;
    m.adc.e154.AdcRate = 100.0;
    m.adc.e140.ChannelsQuantity = 1;
    m.adc.e140.AdcRate = 100.0;
    m.adc.e440.ChannelsQuantity = 1;
    m.adc.e440.AdcRate = 100.0;
    m.adc.e2010.ChannelsQuantity = 1;
    m.adc.e2010.AdcRate = 1000.0;
}

namespace {
template <typename Pars> bool Query(Pars *pars, const Pars &held) {
    if (!pars) return false;
    *pars = held;
    return true;
}
template <typename Pars> bool Apply(const Pars *pars, Pars *held) {
    if (!pars) return false;
    *held = *pars;
    return true;
}
} // namespace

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
    return Apply(pars, &m.adc.e154);
}
bool ApplyAdcPars(Module &m, const ADC_PARS_E140 *pars) {
    return Apply(pars, &m.adc.e140);
}
bool ApplyAdcPars(Module &m, const ADC_PARS_E440 *pars) {
    return Apply(pars, &m.adc.e440);
}
bool ApplyAdcPars(Module &m, const ADC_PARS_E2010 *pars) {
    return Apply(pars, &m.adc.e2010);
}

bool SampleAdc(Module &m, std::int16_t *code, std::uint16_t channelWord) {
    if (!code) return false;
    *code = SignalCode(m, channelWord, 0.0);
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

std::int16_t SignalCode(Module &, std::uint16_t, double) {
    return 0;
}

} // namespace sim
