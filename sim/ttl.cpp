// The digital lines of the virtual modules, and their part of the control API; the library and the
// control API meet under the settings lock.
#include "ttl.h"

#include "module.h"

namespace sim {

bool EnableTtlOutputs(Module &m, std::uint16_t enable) {
    std::lock_guard<std::mutex> guard(SettingsLock());
    m.ttl.outputsEnabled = enable != 0;
    return true;
}

bool ReadTtlInputs(Module &m, std::uint16_t *inputs) {
    if (!inputs) return false;
    std::lock_guard<std::mutex> guard(SettingsLock());
    *inputs = m.ttl.inputsDriven ? m.ttl.inputs : m.ttl.outputs;
    return true;
}

bool WriteTtlOutputs(Module &m, std::uint16_t outputs) {
    std::lock_guard<std::mutex> guard(SettingsLock());
    if (!m.ttl.outputsEnabled) return false;
    m.ttl.outputs = outputs;
    return true;
}

} // namespace sim

using namespace sim;

extern "C" {

QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_TtlOutputs(unsigned slot) {
    return FromSlot(slot, SlotLock::Settings, 0u, [](const Module &m) { return m.ttl.outputs; });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_TtlOutputsEnabled(unsigned slot) {
    return FromSlot(slot, SlotLock::Settings, 0, [](const Module &m) { return m.ttl.outputsEnabled; });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_SetTtlInputs(unsigned slot, uint16_t inputs) {
    return WithSlot(slot, SlotLock::Settings, [&](Module &m) {
        m.ttl.inputsDriven = true;
        m.ttl.inputs = inputs;
    });
}

} // extern "C"
