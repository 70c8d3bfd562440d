// The lock behind platform::CriticalSection on every system. The library holds it only around counter
// and memory work (a ring's books and copies), never around a wait, so the usual case is a lock that is
// free: taking it is one interlocked exchange and releasing it one plain store, where a system mutex or
// critical section costs two interlocked operations and calls into the system (into Wine's ntdll, for
// the Windows build under Wine). Re-entrant for its holder, as a Windows critical section is. A thread
// that finds it held watches it for a while, then gives its processor to others until the holder, which
// never waits while it holds the lock, is done.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {
namespace owned_lock {

struct Lock {
    std::atomic<std::uintptr_t> owner; // the holder's thread id; 0 while free
    std::uint32_t depth;               // the holder's entries not yet left
};

// How often a waiter looks at the lock before it yields, about a microsecond or two of looking: longer
// than most copies under the lock take.
constexpr unsigned kLooksBeforeYield = 2000;

inline void Init(Lock *lock) {
    lock->owner.store(0, std::memory_order_relaxed);
    lock->depth = 0;
}

// self: the calling thread's id, never 0; yield(): gives the processor to another thread.
template <typename Yield> void Enter(Lock *lock, std::uintptr_t self, Yield yield) {
    // Only the holder itself can have stored its own id.
    if (lock->owner.load(std::memory_order_relaxed) == self) {
        ++lock->depth;
        return;
    }
    unsigned looks = 0;
    for (;;) {
        std::uintptr_t expected = 0;
        if (lock->owner.load(std::memory_order_relaxed) == 0 &&
            lock->owner.compare_exchange_weak(expected, self, std::memory_order_acquire,
                                              std::memory_order_relaxed))
            break;
        if (++looks >= kLooksBeforeYield) {
            looks = 0;
            yield();
        }
    }
    lock->depth = 1;
}

inline void Leave(Lock *lock) {
    if (--lock->depth == 0) lock->owner.store(0, std::memory_order_release);
}

} // namespace owned_lock
} // namespace platform
