// The DAC parameter records, single outputs and processor memory of the virtual modules.
#include "dac_model.h"

#include "module.h"

namespace sim {

void InitDacModel(Module &m) {
    m.dac.e140.DacRate = 100.0;
    m.dac.e440.DacRate = 100.0;
}

bool QueryDacPars(Module &m, DAC_PARS_E140 *pars) {
    return pars && (*pars = m.dac.e140, true);
}
bool QueryDacPars(Module &m, DAC_PARS_E440 *pars) {
    return pars && (*pars = m.dac.e440, true);
}
bool ApplyDacPars(Module &m, const DAC_PARS_E140 *pars) {
    return pars && (m.dac.e140 = *pars, true);
}
bool ApplyDacPars(Module &m, const DAC_PARS_E440 *pars) {
    return pars && (m.dac.e440 = *pars, true);
}
bool SampleDac(Module &, const std::int16_t *code, std::uint16_t) {
    return code != nullptr;
}
bool WriteDspBlock(Module &, std::uint16_t, std::uint16_t, const std::int16_t *data) {
    return data != nullptr;
}

} // namespace sim
