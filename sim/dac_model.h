// The DAC of a virtual module: its stream parameter records (rates set to the module's clock), its single
// outputs and, on the E440, the processor's data memory that holds the DAC FIFO.
#pragma once

#include <cstdint>
#include <vector>

#include "lusbapi.h"

namespace sim {

struct Module;

// Words of the E440 processor's data memory, and what each holds after power-up.
constexpr std::uint32_t kDspMemoryWords = 0x4000;
constexpr std::int16_t kDspPowerUpWord = 0x5A5A;

struct DacModel {
    DAC_PARS_E140 e140{};
    DAC_PARS_E440 e440{};
    double requestedRate = 0.0;          // DacRate of the last ApplyDacPars, before the clock set it
    std::int16_t lastCode[2]{};          // by DAC channel, as SampleDac output it
    std::vector<std::int16_t> dspMemory; // E440 only
};

// The module's own settings after power-up.
void InitDacModel(Module &m);

bool QueryDacPars(Module &m, DAC_PARS_E140 *pars);
bool QueryDacPars(Module &m, DAC_PARS_E440 *pars);
bool ApplyDacPars(Module &m, const DAC_PARS_E140 *pars);
bool ApplyDacPars(Module &m, const DAC_PARS_E440 *pars);
bool SampleDac(Module &m, const std::int16_t *code, std::uint16_t dacNumber);
bool WriteDspBlock(Module &m, std::uint16_t address, std::uint16_t count, const std::int16_t *data);

// The DAC rate in force, in kHz: what the stream engine paces by.
double CurrentDacRate(Module &m);

} // namespace sim
