// The digital lines of a virtual module.
#pragma once

#include <cstdint>

namespace sim {

struct Module;

struct TtlModel {
    bool outputsEnabled = false;
    std::uint16_t outputs = 0;
};

bool EnableTtlOutputs(Module &m, std::uint16_t enable);
bool ReadTtlInputs(Module &m, std::uint16_t *inputs);
bool WriteTtlOutputs(Module &m, std::uint16_t outputs);

} // namespace sim
