// The per-thread error records. A thread finds its record through a per-thread value of the platform
// layer; the records themselves come from a fixed pool, so neither the lookup nor the first failure of a
// thread allocates. A record goes back to the pool when its thread ends (POSIX tells the key's exit
// routine), or, where the system tells nothing (Windows), when the pool runs short and its owner thread
// is found to have ended. A host with more live threads than the pool holds shares one spare record among
// the rest, under a spin lock: their messages may then mix, but none is lost.
#include "last_error.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform.h"
#include "quovex.h"

namespace {

constexpr unsigned kPoolRecords = 256;
constexpr unsigned kTextSize = 256;

struct ErrorRecord {
    std::atomic<std::uint64_t> owner{0}; // CurrentThreadId + 1 of the thread holding it; 0 when free
    int code = QX_ERR_NONE;
    char text[kTextSize] = {};
};

ErrorRecord pool[kPoolRecords];
ErrorRecord spare;
std::atomic_flag spareLock = ATOMIC_FLAG_INIT;

enum KeyState : int { kKeyNone, kKeyMaking, kKeyReady, kKeyFailed };
std::atomic<int> keyState{kKeyNone};
platform::ThreadValueKey key;

std::uint64_t OwnerTag() {
    return platform::CurrentThreadId() + 1;
}

void ReleaseRecord(void *record) {
    static_cast<ErrorRecord *>(record)->owner.store(0);
}

// Made once, by whichever thread comes first; the others wait the few instructions it takes.
bool KeyReady() {
    int state = keyState.load(std::memory_order_acquire);
    if (state == kKeyNone && keyState.compare_exchange_strong(state, kKeyMaking)) {
        state = platform::CreateThreadValueKey(&key, ReleaseRecord) ? kKeyReady : kKeyFailed;
        keyState.store(state, std::memory_order_release);
    }
    while (state == kKeyMaking) {
        std::this_thread::yield();
        state = keyState.load(std::memory_order_acquire);
    }
    return state == kKeyReady;
}

bool Claim(ErrorRecord &r, std::uint64_t expected, std::uint64_t tag) {
    return r.owner.compare_exchange_strong(expected, tag);
}

ErrorRecord *ClaimFromPool() {
    const std::uint64_t tag = OwnerTag();
    for (ErrorRecord &r : pool)
        if (Claim(r, 0, tag)) return &r;
    for (ErrorRecord &r : pool) {
        const std::uint64_t held = r.owner.load();
        if (held != 0 && platform::ThreadHasEnded(held - 1) && Claim(r, held, tag)) return &r;
    }
    return nullptr;
}

// The calling thread's own record, or null when it has to share the spare one.
ErrorRecord *OwnRecord() {
    if (!KeyReady()) return nullptr;
    if (auto *r = static_cast<ErrorRecord *>(platform::ThreadValue(key))) return r;
    ErrorRecord *r = ClaimFromPool();
    if (r && !platform::SetThreadValue(key, r)) {
        ReleaseRecord(r);
        return nullptr;
    }
    if (r) {
        r->code = QX_ERR_NONE;
        r->text[0] = '\0';
    }
    return r;
}

// Runs f on the calling thread's record, holding the spare one's lock while it is shared.
template <typename F> auto WithRecord(F f) {
    if (ErrorRecord *r = OwnRecord()) return f(*r);
    while (spareLock.test_and_set(std::memory_order_acquire))
        std::this_thread::yield();
    auto result = f(spare);
    spareLock.clear(std::memory_order_release);
    return result;
}

void Write(ErrorRecord &r, int code, const char *function, const char *format, va_list args) {
    r.code = code;
    const int head = std::snprintf(r.text, kTextSize, "%s: ", function);
    if (head > 0 && static_cast<unsigned>(head) < kTextSize)
        std::vsnprintf(r.text + head, kTextSize - static_cast<unsigned>(head), format, args);
}

} // namespace

void ClearLastError() {
    WithRecord([](ErrorRecord &r) {
        r.code = QX_ERR_NONE;
        r.text[0] = '\0';
        return 0;
    });
}

int Fail(int code, const char *function, const char *format, ...) {
    va_list args;
    va_start(args, format);
    WithRecord([&](ErrorRecord &r) {
        Write(r, code, function, format, args);
        return 0;
    });
    va_end(args);
    return 0;
}

int LastError(char *text, unsigned long textSize) {
    return WithRecord([&](ErrorRecord &r) {
        if (text && textSize != 0) {
            std::size_t n = std::strlen(r.text);
            if (n > textSize - 1) n = textSize - 1;
            std::memcpy(text, r.text, n);
            text[n] = '\0';
        }
        return r.code;
    });
}

void NoteThreadFailure(ThreadFailure &failure, const char *cause) {
    const char *none = nullptr;
    failure.cause.compare_exchange_strong(none, cause);
}

void ForgetThreadFailure(ThreadFailure &failure) {
    failure.cause.store(nullptr);
}

int FailFromThread(const ThreadFailure &failure, const char *function) {
    const char *cause = failure.cause.load();
    return Fail(QX_ERR_THREAD_FAILED, function, "the stream stopped: %s",
                cause ? cause : "its service thread failed");
}

QX_EXPORT int QX_CALL QX_GetLastError(char *_text, uint32_t _textSize) {
    return LastError(_text, _textSize);
}
