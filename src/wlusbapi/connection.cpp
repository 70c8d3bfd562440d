// Opening, identifying and closing the one module. Runs on the host's threads only. An open or a close
// holds both streams' control locks, so that it runs alone against every other open, close, start and
// stop; the closing steps stop the streams themselves before the module is released.
#include "quovex.h"
#include "state.h"
#include "stream_common.h"

#include <cstring>
#include <mutex>

namespace {

constexpr char kProbeName[] = "Lusbbase";

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameNameIgnoringCase(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (AsciiLower(*a) != AsciiLower(*b)) return false;
    return *a == *b;
}

// The kind for a reported name, in the order the names are compared; false for none of them.
bool KindFromReportedName(const char *name, std::uint16_t *kind) {
    static const struct {
        const char *reported;
        ModuleKind kind;
    } known[] = {{"E140", kE140}, {"E154", kE154}, {"E440", kE440}, {"E20-10", kE2010}};
    for (const auto &k : known) {
        if (SameNameIgnoringCase(name, k.reported)) {
            *kind = k.kind;
            return true;
        }
    }
    return false;
}

// Releases whatever object pModule holds, once no stream's service thread can still call it.
void CloseModuleSteps() {
    if (!pModule) return;
    StopStreamsBeforeRelease();
    pModule->ReleaseInstance();
    pModule = nullptr;
    ttlOutEnabled = 0;
}

// Binds the probe object to the first slot that opens and reads the module's name from it.
bool ProbeFirstSlot(std::uint16_t *slot, char name[16]) {
    auto *probe = static_cast<ILusbbase *>(CreateLInstance(kProbeName));
    pModule = probe;
    if (!probe) return false;
    std::uint16_t s = 0;
    while (s < MAX_VIRTUAL_SLOTS_QUANTITY_LUSBAPI && !probe->OpenSlot(s))
        ++s;
    if (s == MAX_VIRTUAL_SLOTS_QUANTITY_LUSBAPI) return false;
    *slot = s;
    std::memset(name, 0, 16);
    if (!probe->QueryModuleName(name)) return false;
    name[15] = '\0';
    return true;
}

bool EnsureFirmware(IE154 *) {
    return true;
}
bool EnsureFirmware(IE140 *) {
    return true;
}

// Probe, load only when it does not run yet, probe again.
bool EnsureFirmware(IE440 *m) {
    return m->ProbeFirmware() || (m->LoadFirmware(nullptr) && m->ProbeFirmware());
}
bool EnsureFirmware(IE2010 *m) {
    return m->ProbeFirmware(0) || (m->LoadFirmware(nullptr) && m->ProbeFirmware(0));
}

template <typename Interface, typename Description>
bool OpenKind(std::uint16_t slot, Description *description) {
    auto *m = static_cast<Interface *>(CreateLInstance(moduleNames[moduleId]));
    pModule = m;
    if (!m || !m->OpenSlot(slot)) return false;
    moduleHandle = m->QueryHandle();
    if (moduleHandle == platform::InvalidDeviceHandle()) return false;
    return m->QueryUsbSpeed(&usbSpeed) && EnsureFirmware(m) && m->QueryDescription(description);
}

bool OpenKindInSlot(std::uint16_t slot) {
    switch (moduleId) {
    case kE154:
        return OpenKind<IE154>(slot, &e154Desc);
    case kE140:
        return OpenKind<IE140>(slot, &e140Desc);
    case kE440:
        return OpenKind<IE440>(slot, &e440Desc);
    default:
        return OpenKind<IE2010>(slot, &e2010Desc);
    }
}

const MODULE_INFO_LUSBAPI &OpenModuleInfo() {
    switch (moduleId) {
    case kE154:
        return e154Desc.Module;
    case kE140:
        return e140Desc.Module;
    case kE440:
        return e440Desc.Module;
    default:
        return e2010Desc.Module;
    }
}

// Device name (at most 24 characters of its 25-byte field), then the revision character if there is one.
void WriteHostName(const MODULE_INFO_LUSBAPI &info, char *out) {
    std::size_t n = 0;
    while (n < sizeof info.DeviceName - 1 && info.DeviceName[n] != 0) {
        out[n] = static_cast<char>(info.DeviceName[n]);
        ++n;
    }
    if (moduleRev != 0) out[n++] = moduleRev;
    out[n] = '\0';
}

int FailOpen() {
    CloseModuleSteps();
    return 0;
}

} // namespace

QX_EXPORT uint32_t QX_CALL QX_GetDllVersion(void) {
    return GetDllVersion();
}

QX_EXPORT int QX_CALL QX_OpenModule(char *_moduleName, unsigned char *_moduleIdx) {
    if (!_moduleIdx || !_moduleName) return 0;
    std::scoped_lock control(adcControl.lock, dacControl.lock);
    *_moduleIdx = 0;
    CloseModuleSteps();

    std::uint16_t slot = 0;
    char name[16];
    if (!ProbeFirstSlot(&slot, name)) return FailOpen();
    CloseModuleSteps();

    if (!KindFromReportedName(name, &moduleId)) {
        *_moduleIdx = kUnknownModuleIdx;
        return 0;
    }
    *_moduleIdx = static_cast<unsigned char>(moduleId);

    if (!OpenKindInSlot(slot)) return FailOpen();
    const MODULE_INFO_LUSBAPI &info = OpenModuleInfo();
    moduleRev = static_cast<char>(info.Revision);
    WriteHostName(info, _moduleName);
    return 1;
}

QX_EXPORT void QX_CALL QX_CloseModule(void) {
    std::scoped_lock control(adcControl.lock, dacControl.lock);
    CloseModuleSteps();
}

void StopStreamsBeforeRelease() {
    // Each stop returns once its service thread has ended. The caller holds both control locks, so a stop
    // on another host thread has either finished or waits until the module is released and then finds no
    // stream: the close never releases the module under a running thread.
    StopAdcStreamLocked();
    StopDacStreamLocked();
}
