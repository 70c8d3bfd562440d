// Win32 implementation of the platform layer, over kernel32.
#include "platform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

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
};

DWORD WINAPI ThreadTrampoline(LPVOID p) {
    ThreadStart start = *static_cast<ThreadStart *>(p);
    delete static_cast<ThreadStart *>(p);
    return start.routine(start.arg);
}

CRITICAL_SECTION *SectionOf(CriticalSection *cs) {
    return reinterpret_cast<CRITICAL_SECTION *>(cs->storage);
}

} // namespace

ThreadHandle CreateThread(ThreadRoutine routine, void *arg, std::size_t stackSize, std::uint32_t *threadId) {
    auto *start = new (std::nothrow) ThreadStart{routine, arg};
    if (!start) return nullptr;
    DWORD id = 0;
    HANDLE thread = ::CreateThread(nullptr, stackSize, ThreadTrampoline, start, 0, &id);
    if (!thread) {
        delete start;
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

// Windows keeps the first 64 keys in the thread's own record; a key beyond them would make TlsSetValue
// allocate, so such a key is given back.
bool CreateThreadValueKey(ThreadValueKey *key, void (*)(void *value)) {
    constexpr DWORD kKeysInThreadRecord = 64;
    const DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) return false;
    if (index >= kKeysInThreadRecord) {
        TlsFree(index);
        return false;
    }
    *key = index;
    return true;
}

// TlsGetValue clears the thread's Windows error code; the host's code is kept as it was.
void *ThreadValue(ThreadValueKey key) {
    const DWORD hostError = GetLastError();
    void *value = TlsGetValue(key);
    SetLastError(hostError);
    return value;
}

bool SetThreadValue(ThreadValueKey key, void *value) {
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

void YieldThread() {
    SwitchToThread();
}

EventHandle CreateAutoEvent() {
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

void InitCriticalSection(CriticalSection *cs) {
    InitializeCriticalSection(SectionOf(cs));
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

std::size_t ResidentMemoryBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.WorkingSetSize;
}

bool CancelThreadIo(DeviceHandle device) {
    // All bits set is also the current process's pseudo-handle, on which some systems report success.
    if (!device || device == InvalidDeviceHandle()) return false;
    return CancelIo(device) != 0;
}

DeviceHandle OpenDeviceHandle(PosixDevice *) {
    // The null device accepts overlapped I/O and its cancellation, as a module's device does.
    HANDLE h = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void CloseDeviceHandle(DeviceHandle device) {
    if (device && device != InvalidDeviceHandle()) CloseHandle(device);
}

bool StdoutIsTerminal() {
    // A console handle has a console mode; files, pipes and Wine run under a test driver have none.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

} // namespace platform
