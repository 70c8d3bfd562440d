// Clang's thread-safety attributes under the project's names, so that the lock rules are checked by the
// compiler (clang with -Wthread-safety -Wthread-safety-beta) rather than written only in comments. Other
// compilers see nothing.
#pragma once

#if defined(__clang__)
#define QX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QX_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define QX_CAPABILITY(name) QX_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock from their construction to their destruction.
#define QX_SCOPED_CAPABILITY QX_THREAD_ANNOTATION(scoped_lockable)
// A variable that is read and written only while the lock is held.
#define QX_GUARDED_BY(lock) QX_THREAD_ANNOTATION(guarded_by(lock))
// A lock that is taken only after the locks named (checked with -Wthread-safety-beta).
#define QX_ACQUIRED_AFTER(...) QX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// A function that its caller calls with the locks held.
#define QX_REQUIRES(...) QX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that its caller must not call with the locks held (the function takes them, or must not wait
// while they are held).
#define QX_EXCLUDES(...) QX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes the locks and returns with them held, or that releases them.
#define QX_ACQUIRE(...) QX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QX_RELEASE(...) QX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
