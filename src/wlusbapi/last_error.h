// Why the calling thread's last call into the library failed: a code of the public header's QX_ERR_
// enumeration and a message that names the function and the cause. Each host thread has its own record,
// so one thread's failure never shows up in another's, and recording a failure never allocates: a host
// out of memory still learns its reason.
#pragma once

#include <atomic>

// The calling thread's last call succeeded.
void ClearLastError();

// Records a failure of the exported function `function`: the message is "function: " and the cause
// formatted from `format` (printf style), cut to the record's size. Returns 0, the failure result of
// most exported functions, so that a refusal can be one statement.
int Fail(int code, const char *function, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Copies the calling thread's last code and message; see QX_GetLastError.
int LastError(char *text, unsigned long textSize);

// What ended a stream's service thread, for the host call that observes it: the thread names the cause
// (a fixed text such as "SubmitRead failed in the vendor library") and formats nothing itself, on its
// small stack. The first cause a run of the thread meets is kept.
struct ThreadFailure {
    std::atomic<const char *> cause{nullptr};
};
void NoteThreadFailure(ThreadFailure &failure, const char *cause);
void ForgetThreadFailure(ThreadFailure &failure);
// The cause of a service thread that had no memory for its records; its host call reports
// QX_ERR_OUT_OF_MEMORY rather than QX_ERR_THREAD_FAILED.
extern const char kThreadOutOfMemory[];
// Records QX_ERR_THREAD_FAILED for the function with the thread's cause; returns 0.
int FailFromThread(const ThreadFailure &failure, const char *function);
