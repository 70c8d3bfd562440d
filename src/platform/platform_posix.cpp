// POSIX implementation of the platform layer, over pthreads. Events are a mutex, a condition and a flag;
// device handles point at an in-process driver's record.
#include "platform.h"
#include "refusals.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <pthread.h>
#include <unistd.h>

namespace platform {
namespace {

// The flag holds the state, since a condition forgets a signal nobody waits for. A SetEvent before
// the wait is thus kept, and several before one wait count as one. The mutex guards the flag.
struct PosixEvent {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool signalled;
};

// Carries both values through the single pointer that pthread_create passes on; allocated by
// CreateThread and freed by the new thread.
struct ThreadStart {
    ThreadRoutine routine;
    void *arg;
};

struct PosixThread {
    pthread_t thread;
};

void *ThreadTrampoline(void *p) {
    // Copied and freed before the routine runs, so the record does not stay allocated for the life
    // of the thread.
    ThreadStart start = *static_cast<ThreadStart *>(p);
    delete static_cast<ThreadStart *>(p);
    start.routine(start.arg);
    return nullptr;
}

std::size_t SystemMinimumStack() {
    long min = sysconf(_SC_THREAD_STACK_MIN);
    // sysconf returns -1 when it has no value to give; the constant stands in then.
    return min > 0 ? static_cast<std::size_t>(min) : 16384;
}

// Absolute CLOCK_MONOTONIC time timeoutMs from now, for pthread_cond_timedwait.
timespec DeadlineAfter(std::uint32_t timeoutMs) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += timeoutMs / 1000;
    t.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // One carry is enough, as both parts are below a second. From 10.7 s, a timeout of 2500 ms
    // gives 12 s and 1200000000 ns, which becomes 13 s and 200000000 ns.
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

} // namespace

ThreadHandle CreateThread(ThreadRoutine routine, void *arg, std::size_t stackSize, std::uint32_t *threadId) {
    if (Refused(Service::Thread)) return nullptr;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return nullptr;
    std::size_t minimum = SystemMinimumStack();
    // pthread_attr_setstacksize refuses a size below the system minimum, so a smaller request is
    // raised instead of failing.
    bool ok = pthread_attr_setstacksize(&attr, stackSize > minimum ? stackSize : minimum) == 0;
    auto *start = new (std::nothrow) ThreadStart{routine, arg};
    auto *thread = new (std::nothrow) PosixThread{};
    // The tests run in order, so no thread is started unless both records exist. Once
    // pthread_create succeeds, start belongs to the new thread and must not be touched here.
    ok = ok && start && thread && pthread_create(&thread->thread, &attr, ThreadTrampoline, start) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) {
        // No thread is running on this path, so both records are still owned here; either may be
        // null, which delete accepts.
        delete start;
        delete thread;
        return nullptr;
    }
    if (threadId) *threadId = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(thread));
    return thread;
}

bool JoinThread(ThreadHandle handle) {
    auto *thread = static_cast<PosixThread *>(handle);
    if (!thread) return false;
    bool ok = pthread_join(thread->thread, nullptr) == 0;
    // The record goes even when the join fails, so a handle may be passed here only once.
    delete thread;
    return ok;
}

std::uint64_t CurrentThreadId() {
    return static_cast<std::uint64_t>(pthread_self());
}

bool CreateThreadValueKey(ThreadValueKey *key, void (*onExit)(void *value)) {
    if (Refused(Service::ThreadValue)) return false;
    pthread_key_t k;
    // pthreads calls onExit as a thread ends only if the value it holds under the key is not null.
    if (pthread_key_create(&k, onExit) != 0) return false;
    *key = static_cast<ThreadValueKey>(k);
    return true;
}

void DeleteThreadValueKey(ThreadValueKey key) {
    // Deleting a key runs no onExit; values that threads still hold under it are left to their
    // owner.
    pthread_key_delete(static_cast<pthread_key_t>(key));
}

void *ThreadValue(ThreadValueKey key) {
    return pthread_getspecific(static_cast<pthread_key_t>(key));
}

bool SetThreadValue(ThreadValueKey key, void *value) {
    if (Refused(Service::ThreadValue)) return false;
    return pthread_setspecific(static_cast<pthread_key_t>(key), value) == 0;
}

bool ThreadHasEnded(std::uint64_t) {
    return false;
}

void SleepMs(std::uint32_t ms) {
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep writes the time still left into t, so the loop sleeps only the
    // remainder and not the full time again.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

EventHandle CreateAutoEvent() {
    if (Refused(Service::Event)) return nullptr;
    auto *event = new (std::nothrow) PosixEvent{};
    if (!event) return nullptr;
    pthread_condattr_t attr;
    bool ok = pthread_condattr_init(&attr) == 0;
    // Must be the clock that DeadlineAfter reads, because the timed wait compares its deadline
    // against it. Being monotonic, it is unaffected when the system time is set.
    ok = ok && pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0;
    ok = ok && pthread_cond_init(&event->cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!ok || pthread_mutex_init(&event->mutex, nullptr) != 0) {
        delete event;
        return nullptr;
    }
    return event;
}

bool SetEvent(EventHandle handle) {
    auto *event = static_cast<PosixEvent *>(handle);
    if (!event) return false;
    pthread_mutex_lock(&event->mutex);
    // Set under the mutex, so it cannot slip in between a waiter's look at the flag and its going
    // to sleep, which would lose the wakeup.
    event->signalled = true;
    pthread_cond_signal(&event->cond);
    pthread_mutex_unlock(&event->mutex);
    return true;
}

WaitResult WaitEvent(EventHandle handle, std::uint32_t timeoutMs) {
    auto *event = static_cast<PosixEvent *>(handle);
    if (!event) return WaitResult::Failed;
    // Fixed once before the loop, so that spurious wakeups do not lengthen the wait.
    timespec deadline = DeadlineAfter(timeoutMs);
    pthread_mutex_lock(&event->mutex);
    int rc = 0;
    // The flag is tested first: an event already signalled returns at once, even with a timeout of
    // 0.
    while (!event->signalled && rc != ETIMEDOUT)
        rc = pthread_cond_timedwait(&event->cond, &event->mutex, &deadline);
    // The flag decides and not rc, so a signal that arrives just as the time runs out still
    // counts.
    bool signalled = event->signalled;
    event->signalled = false; // auto-reset: one wait consumes one signal
    pthread_mutex_unlock(&event->mutex);
    return signalled ? WaitResult::Signalled : WaitResult::TimedOut;
}

void CloseEvent(EventHandle handle) {
    auto *event = static_cast<PosixEvent *>(handle);
    if (!event) return;
    // No thread may still be waiting on the event or about to set it, as its condition, mutex and
    // memory all go here.
    pthread_cond_destroy(&event->cond);
    pthread_mutex_destroy(&event->mutex);
    delete event;
}

// The mutex lives inside the caller's storage, so a system with a larger pthread_mutex_t must fail
// to build rather than write past it.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CriticalSection::storage), "lock record does not fit");

static pthread_mutex_t *MutexOf(CriticalSection *cs) {
    return reinterpret_cast<pthread_mutex_t *>(cs->storage);
}

void InitCriticalSection(CriticalSection *cs) {
    // Recursive, as a Windows critical section is.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A default mutex could deadlock when its holder enters again; this one counts entries and
    // needs as many leaves.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(MutexOf(cs), &attr);
    pthread_mutexattr_destroy(&attr);
}

void DeleteCriticalSection(CriticalSection *cs) {
    pthread_mutex_destroy(MutexOf(cs));
}
void EnterCriticalSection(CriticalSection *cs) {
    pthread_mutex_lock(MutexOf(cs));
}
void LeaveCriticalSection(CriticalSection *cs) {
    pthread_mutex_unlock(MutexOf(cs));
}

double ProcessCpuSeconds() {
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool CancelThreadIo(DeviceHandle device) {
    // Both values mean that there is no device and must be caught before the handle is used as a
    // pointer.
    if (!device || device == InvalidDeviceHandle()) return false;
    auto *driver = static_cast<PosixDevice *>(device);
    // A driver that leaves the callback null counts as refusing. The calling thread's id goes
    // along, as only that thread's I/O is to be cancelled.
    return driver->cancelThreadIo && driver->cancelThreadIo(driver, CurrentThreadId());
}

} // namespace platform
