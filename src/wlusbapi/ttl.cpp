// The open module's digital lines: all inputs as one word, all outputs from one word. The outputs are
// enabled before the first write after each open; ttlOutEnabled remembers it until the module is released.
// Runs on the host's thread only.
#include "quovex.h"
#include "state.h"

namespace {

// Calls op with the open module's interface, whatever its kind: every kind has the digital lines.
template <typename Op> int OnOpenModule(Op op) {
    switch (moduleId) {
    case kE154:
        return op(E154Module());
    case kE140:
        return op(E140Module());
    case kE440:
        return op(E440Module());
    default:
        return op(E2010Module());
    }
}

} // namespace

QX_EXPORT unsigned short QX_CALL QX_GetInputState(unsigned char *_error) {
    std::uint16_t ttl = 0;
    const bool read = pModule && OnOpenModule([&](auto *m) { return m->ReadTtlInputs(&ttl); });
    // Only the flag tells a failed read from inputs that all read 0.
    if (_error) *_error = read ? 1 : 0;
    return read ? ttl : 0;
}

QX_EXPORT int QX_CALL QX_SetOutputState(const unsigned short _state) {
    if (!pModule) return 0;
    if (!ttlOutEnabled) {
        // A failed enable is tried again on the next call.
        if (!OnOpenModule([](auto *m) { return m->EnableTtlOutputs(1); })) return 0;
        ttlOutEnabled = 1;
    }
    return OnOpenModule([&](auto *m) { return m->WriteTtlOutputs(_state); });
}
