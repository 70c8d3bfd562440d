// The operating-system services that the library, the vendor binding and the simulator use, under the
// project's own names. platform_win32.cpp implements them over kernel32, platform_posix.cpp over pthreads;
// the build compiles exactly one of the two. Nothing outside this folder names an operating system.
#pragma once

#include <cstddef>
#include <cstdint>

// Calling convention and export marking of the vendor library's entry points. On Windows a .def file
// lists the exports; elsewhere default visibility does.
#ifdef _WIN32
#define PLATFORM_STDCALL __stdcall
#define PLATFORM_EXPORT
#else
#define PLATFORM_STDCALL
#define PLATFORM_EXPORT __attribute__((visibility("default")))
#endif

namespace platform {

// Kernel objects are opaque pointers: a HANDLE on Windows, a heap record of this layer on POSIX.
using EventHandle = void *;
using ThreadHandle = void *;
using DeviceHandle = void *;

// All bits set, as the vendor library reports a handle it could not give.
inline DeviceHandle InvalidDeviceHandle() {
    return reinterpret_cast<DeviceHandle>(~std::uintptr_t{0});
}

// The record of one overlapped transfer, laid out as Windows' OVERLAPPED; only hEvent is used here:
// the vendor library signals it when the transfer has completed.
struct Overlapped {
    std::uintptr_t Internal;
    std::uintptr_t InternalHigh;
    std::uint32_t Offset;
    std::uint32_t OffsetHigh;
    EventHandle hEvent;
};

// --- Threads ------------------------------------------------------------------------------------------

using ThreadRoutine = std::uint32_t (*)(void *arg);

// The stack size the streams' service threads ask for; POSIX raises it to the system minimum.
constexpr std::size_t kServiceThreadStack = 8192;

// Starts routine(arg) at once on a new thread; null on failure. threadId may be null. On Windows the
// thread holds a reference on the DLL (or program) whose code it runs, released as it ends, so that a
// host unloading the library while a stream runs does not unmap code that a service thread executes.
ThreadHandle CreateThread(ThreadRoutine routine, void *arg, std::size_t stackSize, std::uint32_t *threadId);
// Waits without limit until the thread has ended, then releases its handle.
bool JoinThread(ThreadHandle thread);
// A number that identifies the calling thread while it runs.
std::uint64_t CurrentThreadId();
void SleepMs(std::uint32_t ms);

// --- Per-thread values -------------------------------------------------------------------------------

// A key under which each thread keeps one pointer of its own. Reading a value never allocates, nor does
// storing one where the thread has stored one under the key before; a thread's first store may have the
// system allocate (Windows keeps only its first 64 keys inside each thread's own record). When a thread
// that stored a value ends, onExit(value) runs on POSIX; Windows tells a library no such thing, so there
// the owner of the values asks ThreadHasEnded instead. Every key made is deleted again, so that a library
// loaded and unloaded many times does not use up the system's keys.
using ThreadValueKey = std::uint32_t;
bool CreateThreadValueKey(ThreadValueKey *key, void (*onExit)(void *value));
void DeleteThreadValueKey(ThreadValueKey key);
void *ThreadValue(ThreadValueKey key);
bool SetThreadValue(ThreadValueKey key, void *value);
// Whether the thread that CurrentThreadId once named has ended; always false on POSIX, where onExit of
// CreateThreadValueKey reports the end instead.
bool ThreadHasEnded(std::uint64_t threadId);

// --- Auto-reset events ----------------------------------------------------------------------------------

enum class WaitResult { Signalled, TimedOut, Failed };

// Unnamed, auto-reset, initially not signalled; null on failure.
EventHandle CreateAutoEvent();
bool SetEvent(EventHandle event);
WaitResult WaitEvent(EventHandle event, std::uint32_t timeoutMs);
void CloseEvent(EventHandle event);

// --- Critical sections ----------------------------------------------------------------------------------

// Storage for the system's lock record, so that a lock can live in a global without an allocation.
struct CriticalSection {
    alignas(8) unsigned char storage[64];
};

void InitCriticalSection(CriticalSection *cs);
void DeleteCriticalSection(CriticalSection *cs);
void EnterCriticalSection(CriticalSection *cs);
void LeaveCriticalSection(CriticalSection *cs);

// --- The process -----------------------------------------------------------------------------------------

// Processor time the process has used so far, all its threads together, in seconds.
double ProcessCpuSeconds();

// --- Device handles and I/O cancellation --------------------------------------------------------------

// Cancels the I/O that the calling thread has pending on the device; false when the system refuses.
bool CancelThreadIo(DeviceHandle device);

// A device as an in-process driver offers it on POSIX, where there is no kernel driver: the handle is the
// address of this record and cancellation calls into the driver.
struct PosixDevice {
    bool (*cancelThreadIo)(PosixDevice *self, std::uint64_t threadId);
};

// --- Refusals on demand ----------------------------------------------------------------------------------

// The services whose refusal a test can bring about, as SQLite's tests replace its system calls: from the
// call of FailNthCall on, the nth call (1-based) of the service fails as the system's refusal would, and
// the others go through; 0 lets every call through. Events: CreateAutoEvent. Threads: CreateThread.
// Per-thread values: CreateThreadValueKey and SetThreadValue.
enum class Service { Event, Thread, ThreadValue, Count };
void FailNthCall(Service service, std::uint32_t nth);
// The calls of the service since its last FailNthCall.
std::uint32_t CallsCounted(Service service);

} // namespace platform
