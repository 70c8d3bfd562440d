// Win32 implementation of the platform layer, over kernel32.
#include "platform.h"
#include "refusals.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <new>

namespace platform {
namespace {

static_assert(sizeof(Overlapped) == sizeof(OVERLAPPED), "Overlapped must be laid out as OVERLAPPED");
static_assert(offsetof(Overlapped, hEvent) == offsetof(OVERLAPPED, hEvent), "hEvent misplaced");
static_assert(sizeof(CRITICAL_SECTION) <= sizeof(CriticalSection::storage), "lock record does not fit");

struct ThreadStart {
    ThreadRoutine routine;
    void *arg;
    HMODULE self; // the module this code lives in, held for the thread's life
};

// The module (DLL or program) that holds this code, with one more reference on it; null on failure.
HMODULE ReferenceOwnModule() {
    HMODULE self = nullptr;
    const auto address = reinterpret_cast<LPCWSTR>(reinterpret_cast<const void *>(&ReferenceOwnModule));
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, address, &self) ? self : nullptr;
}

// A thread keeps the module it runs in loaded: a host that unloads the DLL while a stream runs leaves
// it mapped until the service thread ends, and the thread drops its reference in the same call that
// ends it, so no code of the module runs after the last reference is gone.
DWORD WINAPI ThreadTrampoline(LPVOID p) {
    ThreadStart start = *static_cast<ThreadStart *>(p);
    delete static_cast<ThreadStart *>(p);
    FreeLibraryAndExitThread(start.self, start.routine(start.arg));
}

// Every thread-local index taken in this module, its statically linked runtime's too (winpthreads takes
// one and never gives it back): calls to TlsAlloc here come through the import slot defined below, which
// notes each index, and the module's last static destructor frees those not freed already. A host that
// loads and unloads the DLL again and again would otherwise run out of indices and end.
constexpr LONG kMaxTakenIndices = 32;
DWORD takenIndices[kMaxTakenIndices];
LONG takenCount = 0;
FARPROC systemTlsAlloc = nullptr;

void ForgetTakenIndex(DWORD index) {
    for (LONG i = 0; i < InterlockedCompareExchange(&takenCount, 0, 0) && i < kMaxTakenIndices; ++i)
        InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(&takenIndices[i]),
                                   static_cast<LONG>(TLS_OUT_OF_INDEXES), static_cast<LONG>(index));
}

// Runs before any constructor of the module (the runtime takes its index while the module attaches),
// so it relies on nothing but kernel32.
DWORD WINAPI NotedTlsAlloc() {
    if (!systemTlsAlloc) systemTlsAlloc = GetProcAddress(GetModuleHandleA("kernel32.dll"), "TlsAlloc");
    if (!systemTlsAlloc) return TLS_OUT_OF_INDEXES;
    const DWORD index = reinterpret_cast<DWORD(WINAPI *)()>(reinterpret_cast<void *>(systemTlsAlloc))();
    if (index == TLS_OUT_OF_INDEXES) return index;
    const LONG slot = InterlockedIncrement(&takenCount) - 1;
    if (slot < kMaxTakenIndices) {
        takenIndices[slot] = index;
    } else {
        // More than the module ever takes: the index is given back rather than kept unnoted.
        TlsFree(index);
        return TLS_OUT_OF_INDEXES;
    }
    return index;
}

struct TakenIndicesRelease {
    TakenIndicesRelease() = default;
    TakenIndicesRelease(const TakenIndicesRelease &) = delete;
    TakenIndicesRelease &operator=(const TakenIndicesRelease &) = delete;
    ~TakenIndicesRelease() {
        const LONG count = takenCount < kMaxTakenIndices ? takenCount : kMaxTakenIndices;
        for (LONG i = 0; i < count; ++i)
            if (takenIndices[i] != TLS_OUT_OF_INDEXES) TlsFree(takenIndices[i]);
        takenCount = 0;
    }
};
// Made first, so destroyed last: after every other destructor of the module that may use an index.
TakenIndicesRelease takenIndicesRelease __attribute__((init_priority(101)));

CRITICAL_SECTION *SectionOf(CriticalSection *cs) {
    return reinterpret_cast<CRITICAL_SECTION *>(cs->storage);
}

} // namespace
} // namespace platform

// The slot through which every TlsAlloc of this module is called, in place of the one the import library
// would give: the linker takes this definition, so the system's function is looked up by name instead.
extern "C" {
DWORD(WINAPI *notedTlsAllocSlot)() __asm__("__imp__TlsAlloc@0") = platform::NotedTlsAlloc;
}

namespace platform {

ThreadHandle CreateThread(ThreadRoutine routine, void *arg, std::size_t stackSize, std::uint32_t *threadId) {
    if (Refused(Service::Thread)) return nullptr;
    HMODULE self = ReferenceOwnModule();
    if (!self) return nullptr;
    auto *start = new (std::nothrow) ThreadStart{routine, arg, self};
    DWORD id = 0;
    HANDLE thread = start ? ::CreateThread(nullptr, stackSize, ThreadTrampoline, start, 0, &id) : nullptr;
    if (!thread) {
        delete start;
        FreeLibrary(self);
        return nullptr;
    }
    if (threadId) *threadId = id;
    return thread;
}

bool JoinThread(ThreadHandle thread) {
    if (!thread) return false;
    bool ok = WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0;
    return CloseHandle(thread) && ok;
}

std::uint64_t CurrentThreadId() {
    return GetCurrentThreadId();
}

bool CreateThreadValueKey(ThreadValueKey *key, void (*)(void *value)) {
    if (Refused(Service::ThreadValue)) return false;
    const DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) return false;
    *key = index;
    return true;
}

void DeleteThreadValueKey(ThreadValueKey key) {
    ForgetTakenIndex(key);
    TlsFree(key);
}

// TlsGetValue clears the thread's Windows error code; the host's code is kept as it was.
void *ThreadValue(ThreadValueKey key) {
    const DWORD hostError = GetLastError();
    void *value = TlsGetValue(key);
    SetLastError(hostError);
    return value;
}

bool SetThreadValue(ThreadValueKey key, void *value) {
    if (Refused(Service::ThreadValue)) return false;
    return TlsSetValue(key, value) != 0;
}

bool ThreadHasEnded(std::uint64_t threadId) {
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(threadId));
    if (!thread) return true;
    const bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

void SleepMs(std::uint32_t ms) {
    ::Sleep(ms);
}

EventHandle CreateAutoEvent() {
    if (Refused(Service::Event)) return nullptr;
    return ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

bool SetEvent(EventHandle event) {
    return ::SetEvent(event) != 0;
}

WaitResult WaitEvent(EventHandle event, std::uint32_t timeoutMs) {
    switch (WaitForSingleObject(event, timeoutMs)) {
    case WAIT_OBJECT_0:
        return WaitResult::Signalled;
    case WAIT_TIMEOUT:
        return WaitResult::TimedOut;
    default:
        return WaitResult::Failed;
    }
}

void CloseEvent(EventHandle event) {
    if (event) CloseHandle(event);
}

// The rings' locks are held only around counter and memory work, never around a wait: a thread that
// finds one held spins this often before it waits in the kernel, which it then seldom has to.
constexpr DWORD kCriticalSectionSpins = 4000;

void InitCriticalSection(CriticalSection *cs) {
    // Cannot fail since Windows Vista.
    InitializeCriticalSectionAndSpinCount(SectionOf(cs), kCriticalSectionSpins);
}
void DeleteCriticalSection(CriticalSection *cs) {
    ::DeleteCriticalSection(SectionOf(cs));
}
void EnterCriticalSection(CriticalSection *cs) {
    ::EnterCriticalSection(SectionOf(cs));
}
void LeaveCriticalSection(CriticalSection *cs) {
    ::LeaveCriticalSection(SectionOf(cs));
}

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    const auto ticks = [](const FILETIME &t) {
        return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) * 1e-7; // 100 ns ticks
}

bool CancelThreadIo(DeviceHandle device) {
    // All bits set is also the current process's pseudo-handle, on which some systems report success.
    if (!device || device == InvalidDeviceHandle()) return false;
    return CancelIo(device) != 0;
}

} // namespace platform
