// The library's lock, a std::mutex that the thread-safety analysis knows as a lock, and its holder for a
// scope. Every lock of the library whose order the compiler checks is one of these.
#pragma once

#include <mutex>

#include "thread_annotations.h"

namespace platform {

class QX_CAPABILITY("mutex") Mutex {
  public:
    void Lock() QX_ACQUIRE() { mutex_.lock(); }
    void Unlock() QX_RELEASE() { mutex_.unlock(); }

  private:
    std::mutex mutex_;
};

// Holds the lock from its construction to the end of its scope.
class QX_SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex &mutex) QX_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~MutexLock() QX_RELEASE() { mutex_.Unlock(); }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

  private:
    Mutex &mutex_;
};

} // namespace platform
