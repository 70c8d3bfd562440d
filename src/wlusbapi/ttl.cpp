// The open module's digital lines: all inputs as one word, all outputs from one word. The outputs are
// enabled before the first write after each open; ttlOutEnabled remembers it until the module is released.
// Runs on the host's thread only.
#include "kinds.h"
#include "last_error.h"
#include "quovex.h"
#include "state.h"
#include "stream_common.h"

namespace {

// Calls op with the open module's interface, whatever its kind: every kind has the digital lines.
template <typename Op> int OnOpenModule(Op op) {
    return WithOpenKind([&op](auto kind) -> int { return op(kind.Module()); });
}

} // namespace

QX_EXPORT unsigned short QX_CALL QX_GetInputState(unsigned char *_error) {
    ClearLastError();
    const platform::MutexLock onModule(moduleLock);
    std::uint16_t ttl = 0;
    const bool read = pModule && OnOpenModule([&](auto *m) { return m->ReadTtlInputs(&ttl); });
    if (!read) {
        if (pModule)
            Fail(QX_ERR_VENDOR, "QX_GetInputState", "ReadTtlInputs failed in the vendor library");
        else
            Fail(QX_ERR_NO_MODULE, "QX_GetInputState", "no module is open");
    }
    // Only the flag tells a failed read from inputs that all read 0.
    if (_error) *_error = read ? 1 : 0;
    return read ? ttl : 0;
}

QX_EXPORT int QX_CALL QX_SetOutputState(const unsigned short _state) {
    static const char kFunction[] = "QX_SetOutputState";
    ClearLastError();
    const platform::MutexLock onModule(moduleLock);
    if (!pModule) return Fail(QX_ERR_NO_MODULE, kFunction, "no module is open");
    if (!ttlOutEnabled) {
        // A failed enable is tried again on the next call.
        if (!OnOpenModule([](auto *m) { return m->EnableTtlOutputs(1); }))
            return Fail(QX_ERR_VENDOR, kFunction, "EnableTtlOutputs failed in the vendor library");
        ttlOutEnabled = 1;
    }
    const int result = OnOpenModule([&](auto *m) { return m->WriteTtlOutputs(_state); });
    if (!result)
        Fail(QX_ERR_VENDOR, kFunction, "WriteTtlOutputs(0x%04X) failed in the vendor library", _state);
    return result;
}
