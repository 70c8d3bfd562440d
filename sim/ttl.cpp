// The digital lines of the virtual modules, and their part of the control API; the library and the
// control API meet under the settings lock.
#include "ttl.h"

#include "module.h"

namespace sim {
namespace {

template <typename F> int WithLines(unsigned slot, F f) {
    std::shared_ptr<Module> m = ModuleInSlot(slot);
    if (!m) return 0;
    std::lock_guard<std::mutex> guard(SettingsLock());
    f(m->ttl);
    return 1;
}

// What read gives for the slot's lines; 0 for an empty slot.
template <typename T, typename Read> T FromLines(unsigned slot, Read read) {
    T value{};
    WithLines(slot, [&](TtlModel &t) { value = static_cast<T>(read(t)); });
    return value;
}

} // namespace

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
    return FromLines<unsigned>(slot, [](const TtlModel &t) { return t.outputs; });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_TtlOutputsEnabled(unsigned slot) {
    return FromLines<int>(slot, [](const TtlModel &t) { return t.outputsEnabled; });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_SetTtlInputs(unsigned slot, uint16_t inputs) {
    return WithLines(slot, [&](TtlModel &t) {
        t.inputsDriven = true;
        t.inputs = inputs;
    });
}

} // extern "C"
