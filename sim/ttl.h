// The digital lines of a virtual module. Unless a test drives them, the input lines read back the output
// lines, as if each output were wired to its input.
#pragma once

#include <cstdint>

namespace sim {

struct Module;

struct TtlModel {
    bool outputsEnabled = false;
    std::uint16_t outputs = 0;
    bool inputsDriven = false;
    std::uint16_t inputs = 0;
};

bool EnableTtlOutputs(Module &m, std::uint16_t enable);
bool ReadTtlInputs(Module &m, std::uint16_t *inputs);
// Fails while the outputs are not enabled: the lines are not driven then.
bool WriteTtlOutputs(Module &m, std::uint16_t outputs);

} // namespace sim
