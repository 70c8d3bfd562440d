// The digital lines of the virtual modules.
#include "ttl.h"

#include "module.h"

namespace sim {

bool EnableTtlOutputs(Module &m, std::uint16_t enable) {
    m.ttl.outputsEnabled = enable != 0;
    return true;
}

bool ReadTtlInputs(Module &m, std::uint16_t *inputs) {
    if (!inputs) return false;
    *inputs = m.ttl.outputs;
    return true;
}

bool WriteTtlOutputs(Module &m, std::uint16_t outputs) {
    if (!m.ttl.outputsEnabled) return false;
    m.ttl.outputs = outputs;
    return true;
}

} // namespace sim
