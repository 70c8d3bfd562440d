// Opening, identifying and closing the one module. Runs on the host's threads only. An open or a close
// holds both streams' control locks, so that it runs alone against every other open, close, start and
// stop, and then the module's lock, so that no call that reaches the module is inside it meanwhile; the
// closing steps stop the streams themselves before the module is released.
#include "kinds.h"
#include "last_error.h"
#include "quovex.h"
#include "state.h"
#include "stream_common.h"

#include <atomic>
#include <cstring>

namespace {

constexpr char kProbeName[] = "Lusbbase";

// Both control locks, the ADC's first: what a query of a slot holds against an open or a close.
class QX_SCOPED_CAPABILITY ControlLocks {
  public:
    ControlLocks() QX_ACQUIRE(adcStream.control.lock, dacStream.control.lock) {
        adcStream.control.lock.Lock();
        dacStream.control.lock.Lock();
    }
    ~ControlLocks() QX_RELEASE() {
        dacStream.control.lock.Unlock();
        adcStream.control.lock.Unlock();
    }
    ControlLocks(const ControlLocks &) = delete;
    ControlLocks &operator=(const ControlLocks &) = delete;
};

// What an open or a close holds for its whole run, taken in the one order: both control locks, then the
// module's.
class QX_SCOPED_CAPABILITY ConnectionLocks {
  public:
    ConnectionLocks() QX_ACQUIRE(adcStream.control.lock, dacStream.control.lock, moduleLock) {
        adcStream.control.lock.Lock();
        dacStream.control.lock.Lock();
        moduleLock.Lock();
    }
    ~ConnectionLocks() QX_RELEASE() {
        moduleLock.Unlock();
        dacStream.control.lock.Unlock();
        adcStream.control.lock.Unlock();
    }
    ConnectionLocks(const ConnectionLocks &) = delete;
    ConnectionLocks &operator=(const ConnectionLocks &) = delete;
};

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

// Whether pModule is set, for a close that finds nothing to close without waiting for the locks.
std::atomic<bool> moduleHeld{false};

// The one writer of pModule.
void HoldModule(ILusbModule *m) QX_REQUIRES(adcStream.control.lock, dacStream.control.lock, moduleLock) {
    pModule = m;
    moduleHeld.store(m != nullptr);
}

// Releases whatever object pModule holds, once no stream's service thread can still call it.
void CloseModuleSteps() QX_REQUIRES(adcStream.control.lock, dacStream.control.lock, moduleLock) {
    if (!pModule) return;
    StopStreamsBeforeRelease();
    // A stream stopped on the way out may have reported its thread's failure; releasing is not a failure.
    ClearLastError();
    pModule->ReleaseInstance();
    HoldModule(nullptr);
    ttlOutEnabled = 0;
}

// The slots a search tries: all of them from the first, or just one.
struct SlotRange {
    std::uint16_t first;
    std::uint16_t end;
};

const char kNoModuleAnswers[] = "no module answers";

// Binds the probe object to the first slot of the range that opens and reads the module's name from it.
// Null on success; kNoModuleAnswers when no slot of the range opens, else the vendor operation that failed.
const char *ProbeFirstSlot(SlotRange range, std::uint16_t *slot, char name[16])
    QX_REQUIRES(adcStream.control.lock, dacStream.control.lock, moduleLock) {
    auto *probe = static_cast<ILusbbase *>(CreateLInstance(kProbeName));
    HoldModule(probe);
    if (!probe) return "CreateLInstance(\"Lusbbase\") failed in the vendor library";
    std::uint16_t s = range.first;
    while (s < range.end && !probe->OpenSlot(s))
        ++s;
    if (s == range.end) return kNoModuleAnswers;
    *slot = s;
    std::memset(name, 0, 16);
    if (!probe->QueryModuleName(name)) return "QueryModuleName failed in the vendor library";
    name[15] = '\0';
    return nullptr;
}

bool FirmwareRuns(IE440 *m) {
    return m->ProbeFirmware() != 0;
}
bool FirmwareRuns(IE2010 *m) {
    return m->ProbeFirmware(0) != 0;
}

// For a kind that runs a program on its processor: probe, load only when it does not run yet, probe
// again. Null, or why it failed.
template <typename Kind> const char *EnsureFirmware(typename Kind::Interface *m) {
    if constexpr (Kind::kLoadsFirmware) {
        if (FirmwareRuns(m)) return nullptr;
        if (!m->LoadFirmware(nullptr)) return "LoadFirmware failed in the vendor library";
        if (!FirmwareRuns(m))
            return "ProbeFirmware failed in the vendor library after the firmware was loaded";
    }
    return nullptr;
}

// The open kind's object, made by the vendor library; null when it could not.
ILusbModule *CreateOpenKindInstance() {
    return WithOpenKind([](auto kind) -> ILusbModule * {
        return static_cast<typename decltype(kind)::Interface *>(CreateLInstance(moduleNames[kind.kId]));
    });
}

// The kind's object bound to the slot, firmware running, description read; null, or why it failed.
template <typename Kind> const char *OpenKind(typename Kind::Interface *m, std::uint16_t slot) {
    if (!m->OpenSlot(slot)) return "OpenSlot failed in the vendor library";
    moduleHandle = m->QueryHandle();
    if (moduleHandle == platform::InvalidDeviceHandle()) return "QueryHandle gave INVALID_HANDLE_VALUE";
    if (!m->QueryUsbSpeed(&usbSpeed)) return "QueryUsbSpeed failed in the vendor library";
    if (const char *cause = EnsureFirmware<Kind>(m)) return cause;
    if (!m->QueryDescription(&Kind::Desc())) return "QueryDescription failed in the vendor library";
    return nullptr;
}

const char *OpenKindInSlot(std::uint16_t slot)
    QX_REQUIRES(adcStream.control.lock, dacStream.control.lock, moduleLock) {
    HoldModule(CreateOpenKindInstance());
    if (!pModule) return "CreateLInstance failed in the vendor library";
    return WithOpenKind([slot](auto kind) { return OpenKind<decltype(kind)>(kind.Module(), slot); });
}

const MODULE_INFO_LUSBAPI &OpenModuleInfo() {
    return WithOpenKind([](auto kind) -> const MODULE_INFO_LUSBAPI & { return kind.Desc().Module; });
}

// Device name (at most 24 characters of its 25-byte field), then the revision character if there is one.
void WriteHostName(const MODULE_INFO_LUSBAPI &info, char revision, char *out) {
    std::size_t n = 0;
    while (n < sizeof info.DeviceName - 1 && info.DeviceName[n] != 0) {
        out[n] = static_cast<char>(info.DeviceName[n]);
        ++n;
    }
    if (revision != 0) out[n++] = revision;
    out[n] = '\0';
}

// The slot of the open module, for a query of that slot: it answers from what the open read.
std::uint16_t openSlot QX_GUARDED_BY(adcStream.control.lock);

int FailOpen(const char *function, int code, const char *cause, std::uint16_t slot)
    QX_REQUIRES(adcStream.control.lock, dacStream.control.lock, moduleLock) {
    CloseModuleSteps();
    return Fail(code, function, "slot %u: %s", slot, cause);
}

// The steps of opening, with the search over the range; function names the export for the message.
int OpenModuleFrom(const char *function, SlotRange range, char *_moduleName, unsigned char *_moduleIdx) {
    if (!_moduleIdx || !_moduleName)
        return Fail(QX_ERR_ARGUMENT, function, "%s is null", _moduleIdx ? "_moduleName" : "_moduleIdx");
    const ConnectionLocks locks;
    *_moduleIdx = 0;
    CloseModuleSteps();

    std::uint16_t slot = range.first;
    char name[16];
    if (const char *cause = ProbeFirstSlot(range, &slot, name)) {
        CloseModuleSteps();
        if (cause == kNoModuleAnswers) {
            if (range.end - range.first == 1)
                return Fail(QX_ERR_NO_MODULE_FOUND, function, "no module answers in slot %u", range.first);
            return Fail(QX_ERR_NO_MODULE_FOUND, function, "no module answers in any of the %u slots",
                        unsigned{MAX_VIRTUAL_SLOTS_QUANTITY_LUSBAPI});
        }
        return Fail(QX_ERR_VENDOR, function, "%s", cause);
    }
    CloseModuleSteps();

    std::uint16_t kind = 0;
    if (!KindFromReportedName(name, &kind)) {
        *_moduleIdx = kUnknownModuleIdx;
        return Fail(QX_ERR_UNKNOWN_MODULE, function,
                    "slot %u: the module reports \"%s\", none of the four kinds", slot, name);
    }
    moduleId = kind;
    *_moduleIdx = static_cast<unsigned char>(kind);

    if (const char *cause = OpenKindInSlot(slot)) return FailOpen(function, QX_ERR_VENDOR, cause, slot);
    const MODULE_INFO_LUSBAPI &info = OpenModuleInfo();
    moduleRev = static_cast<char>(info.Revision);
    openSlot = slot;
    WriteHostName(info, moduleRev, _moduleName);
    return 1;
}

// A second object on the slot reads the module's description without loading firmware or touching the
// open module; where that fails (firmware not running yet), the reported name stands alone.
template <typename Kind> void DescribeSlot(Kind, std::uint16_t slot, const char *reported, char *out) {
    auto *m = static_cast<typename Kind::Interface *>(CreateLInstance(moduleNames[Kind::kId]));
    typename Kind::Description description{};
    const bool described = m && m->OpenSlot(slot) && m->QueryDescription(&description);
    if (m) m->ReleaseInstance();
    if (described) {
        WriteHostName(description.Module, static_cast<char>(description.Module.Revision), out);
    } else {
        std::strcpy(out, reported);
    }
}

void DescribeKindInSlot(std::uint16_t slot, const char *reported, std::uint16_t kind, char *out) {
    WithKind(kind, [&](auto k) { DescribeSlot(k, slot, reported, out); });
}

// The name of the module in the slot, through objects of its own: the library's pModule stays as it is.
int QuerySlotWithOwnObjects(std::uint16_t slot, char *out) {
    auto *probe = static_cast<ILusbbase *>(CreateLInstance(kProbeName));
    if (!probe)
        return Fail(QX_ERR_VENDOR, "QX_QuerySlot",
                    "CreateLInstance(\"Lusbbase\") failed in the vendor library");
    char name[16] = {};
    const bool answers = probe->OpenSlot(slot) != 0;
    const bool named = answers && probe->QueryModuleName(name);
    probe->ReleaseInstance();
    if (!answers) return Fail(QX_ERR_NO_MODULE_FOUND, "QX_QuerySlot", "no module answers in slot %u", slot);
    if (!named)
        return Fail(QX_ERR_VENDOR, "QX_QuerySlot", "slot %u: QueryModuleName failed in the vendor library",
                    slot);
    name[15] = '\0';
    std::uint16_t kind = 0;
    if (KindFromReportedName(name, &kind))
        DescribeKindInSlot(slot, name, kind, out);
    else
        std::strcpy(out, name);
    return 1;
}

} // namespace

QX_EXPORT uint32_t QX_CALL QX_GetDllVersion(void) {
    return GetDllVersion();
}

QX_EXPORT uint32_t QX_CALL QX_GetLibraryVersion(void) {
    return (std::uint32_t{QX_VERSION_MAJOR} << 24) | (std::uint32_t{QX_VERSION_MINOR} << 16) |
           std::uint32_t{QX_VERSION_PATCH};
}

QX_EXPORT int QX_CALL QX_OpenModule(char *_moduleName, unsigned char *_moduleIdx) {
    ClearLastError();
    return OpenModuleFrom("QX_OpenModule", {0, MAX_VIRTUAL_SLOTS_QUANTITY_LUSBAPI}, _moduleName, _moduleIdx);
}

QX_EXPORT int QX_CALL QX_OpenModuleInSlot(const unsigned short _slot, char *_moduleName,
                                          unsigned char *_moduleIdx) {
    ClearLastError();
    if (_slot >= MAX_VIRTUAL_SLOTS_QUANTITY_LUSBAPI)
        return Fail(QX_ERR_ARGUMENT, "QX_OpenModuleInSlot", "slot %u is beyond the last slot, %u", _slot,
                    MAX_VIRTUAL_SLOTS_QUANTITY_LUSBAPI - 1u);
    const std::uint16_t end = static_cast<std::uint16_t>(_slot + 1);
    return OpenModuleFrom("QX_OpenModuleInSlot", {_slot, end}, _moduleName, _moduleIdx);
}

QX_EXPORT int QX_CALL QX_QuerySlot(const unsigned short _slot, char *_moduleName) {
    ClearLastError();
    if (!_moduleName) return Fail(QX_ERR_ARGUMENT, "QX_QuerySlot", "_moduleName is null");
    if (_slot >= MAX_VIRTUAL_SLOTS_QUANTITY_LUSBAPI)
        return Fail(QX_ERR_ARGUMENT, "QX_QuerySlot", "slot %u is beyond the last slot, %u", _slot,
                    MAX_VIRTUAL_SLOTS_QUANTITY_LUSBAPI - 1u);
    // Against an open or a close on another host thread, which change what is open.
    const ControlLocks control;
    if (pModule && _slot == openSlot) {
        WriteHostName(OpenModuleInfo(), moduleRev, _moduleName);
        return 1;
    }
    return QuerySlotWithOwnObjects(_slot, _moduleName);
}

QX_EXPORT void QX_CALL QX_CloseModule(void) {
    ClearLastError();
    // No module, no stream: nothing to close, and no other thread's start, stop or module call to wait for.
    if (!moduleHeld.load()) return;
    const ConnectionLocks locks;
    CloseModuleSteps();
}

void StopStreamsBeforeRelease() {
    // Each stop returns once its service thread has ended. The caller holds both control locks, so a stop
    // on another host thread has either finished or waits until the module is released and then finds no
    // stream: the close never releases the module under a running thread.
    StopAdcStreamLocked();
    StopDacStreamLocked();
}
