// The DAC of a virtual module: its stream parameter records, single outputs and the E440 processor's
// data memory.
#pragma once

#include <cstdint>

#include "vendor/lusbapi.h"

namespace sim {

struct Module;

struct DacModel {
    DAC_PARS_E140 e140{};
    DAC_PARS_E440 e440{};
};

void InitDacModel(Module &m);

bool QueryDacPars(Module &m, DAC_PARS_E140 *pars);
bool QueryDacPars(Module &m, DAC_PARS_E440 *pars);
bool ApplyDacPars(Module &m, const DAC_PARS_E140 *pars);
bool ApplyDacPars(Module &m, const DAC_PARS_E440 *pars);
bool SampleDac(Module &m, const std::int16_t *code, std::uint16_t dacNumber);
bool WriteDspBlock(Module &m, std::uint16_t address, std::uint16_t count, const std::int16_t *data);

} // namespace sim
