// The per-thread error records. A thread finds its record through a per-thread value of the platform
// layer. The records come from a fixed pool and, once the pool's records are all held by live threads,
// from blocks taken from the heap; a thread takes its record at its first call (ClearLastError), so the
// failure path never allocates. A record goes back when its thread ends (POSIX tells the key's exit
// routine), or, where the system tells nothing (Windows), when a thread that needs one finds its owner
// ended. A thread that can get no record at all (the heap refused a block) keeps its last code in the
// per-thread value itself and reads a fixed text for it; with no per-thread value either (the system
// gave no key), a thread finds its record by its id. The key and the blocks go when the library unloads.
#include "last_error.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "platform.h"
#include "quovex.h"

namespace {

constexpr unsigned kPoolRecords = 256;
constexpr unsigned kBlockRecords = 64;
constexpr unsigned kTextSize = 256;
// A claim looks at this many held records for an ended owner before it takes a new block: enough for a
// host whose threads come and go to reuse their records, few enough that a thousand live threads do not
// ask the system a million times whether a thread has ended.
constexpr unsigned kEndedChecksPerClaim = 8;

constexpr char kCodeOnlyText[] =
    "the reason was not kept: the library had no memory for this thread's record";
constexpr char kNoRecordText[] =
    "the reason was not kept: the system gave no per-thread value and the library no memory for a record";

struct ErrorRecord {
    std::atomic<std::uint64_t> owner{0}; // CurrentThreadId + 1 of the thread holding it; 0 when free
    int code = QX_ERR_NONE;
    char text[kTextSize] = {};
};

struct RecordBlock {
    ErrorRecord records[kBlockRecords];
    RecordBlock *next = nullptr;
};

ErrorRecord pool[kPoolRecords];
std::atomic<RecordBlock *> blocks{nullptr};
std::atomic<unsigned> recordCount{kPoolRecords};
std::atomic<unsigned> endedCursor{0};

enum KeyState : int { kKeyNone, kKeyMaking, kKeyReady, kKeyGone };
std::atomic<int> keyState{kKeyNone};
// Set once the system has refused the key: threads that called meanwhile hold records found by their id.
std::atomic<bool> keyWasRefused{false};
platform::ThreadValueKey key;

// A per-thread value is either a record's address or, with its lowest bit set, the thread's last code.
bool IsCode(void *value) {
    return (reinterpret_cast<std::uintptr_t>(value) & 1u) != 0;
}
void *CodeValue(int code) {
    return reinterpret_cast<void *>((static_cast<std::uintptr_t>(code) << 1) | 1u);
}
int CodeOf(void *value) {
    return static_cast<int>(reinterpret_cast<std::uintptr_t>(value) >> 1);
}

std::uint64_t OwnerTag() {
    return platform::CurrentThreadId() + 1;
}

void ReleaseRecord(void *value) {
    if (value && !IsCode(value)) static_cast<ErrorRecord *>(value)->owner.store(0);
}

// Made by whichever thread comes first; the others wait the few instructions it takes. A key the system
// refused is asked for again at a later call's start (mayMake), never on the way to a failure's record,
// so that a thread's failure and its reading find the record where its call's start left it.
bool KeyReady(bool mayMake) {
    int state = keyState.load(std::memory_order_acquire);
    if (mayMake && state == kKeyNone && keyState.compare_exchange_strong(state, kKeyMaking)) {
        state = platform::CreateThreadValueKey(&key, ReleaseRecord) ? kKeyReady : kKeyNone;
        if (state == kKeyNone) keyWasRefused.store(true);
        keyState.store(state, std::memory_order_release);
    }
    while (state == kKeyMaking) {
        std::this_thread::yield();
        state = keyState.load(std::memory_order_acquire);
    }
    return state == kKeyReady;
}

// Frees the key and the blocks as the library unloads (a static destructor, not the DLL's entry
// routine, so that it runs with the runtime still whole). A thread still calling in meanwhile finds
// no key and keeps to the pool.
struct UnloadRelease {
    UnloadRelease() = default;
    UnloadRelease(const UnloadRelease &) = delete;
    UnloadRelease &operator=(const UnloadRelease &) = delete;
    ~UnloadRelease() {
        int ready = kKeyReady;
        if (keyState.compare_exchange_strong(ready, kKeyGone)) platform::DeleteThreadValueKey(key);
        keyState.store(kKeyGone);
        RecordBlock *b = blocks.exchange(nullptr);
        while (b) {
            RecordBlock *next = b->next;
            delete b;
            b = next;
        }
    }
} unloadRelease;

template <typename F> ErrorRecord *FirstRecord(F match) {
    for (ErrorRecord &r : pool)
        if (match(r)) return &r;
    for (RecordBlock *b = blocks.load(std::memory_order_acquire); b; b = b->next)
        for (ErrorRecord &r : b->records)
            if (match(r)) return &r;
    return nullptr;
}

bool Claim(ErrorRecord &r, std::uint64_t expected, std::uint64_t tag) {
    return r.owner.compare_exchange_strong(expected, tag);
}

// A record whose owner has ended, among a few of the records, taken in turn so that every record is
// looked at over successive claims.
ErrorRecord *ClaimEnded(std::uint64_t tag) {
    unsigned skip = endedCursor.fetch_add(kEndedChecksPerClaim) % recordCount.load();
    unsigned checks = 0;
    ErrorRecord *claimed = nullptr;
    FirstRecord([&](ErrorRecord &r) {
        if (skip != 0) {
            --skip;
            return false;
        }
        const std::uint64_t held = r.owner.load();
        if (held != 0 && platform::ThreadHasEnded(held - 1) && Claim(r, held, tag)) claimed = &r;
        return claimed != nullptr || ++checks == kEndedChecksPerClaim;
    });
    return claimed;
}

// A record from a new block, the block's others left free for the threads to come; null when the heap
// has no room.
ErrorRecord *ClaimFromNewBlock(std::uint64_t tag) {
    auto *block = new (std::nothrow) RecordBlock;
    if (!block) return nullptr;
    block->records[0].owner.store(tag);
    RecordBlock *head = blocks.load();
    do {
        block->next = head;
    } while (!blocks.compare_exchange_weak(head, block));
    recordCount.fetch_add(kBlockRecords);
    return &block->records[0];
}

// Without allocating: a free record, or one whose owner has ended; null when there is none.
ErrorRecord *ClaimHeld(std::uint64_t tag) {
    const auto claimFree = [&](ErrorRecord &r) { return r.owner.load() == 0 && Claim(r, 0, tag); };
    if (ErrorRecord *r = FirstRecord(claimFree)) return r;
    return ClaimEnded(tag);
}

ErrorRecord *Claim(std::uint64_t tag, bool mayAllocate) {
    ErrorRecord *r = ClaimHeld(tag);
    if (!r && mayAllocate) r = ClaimFromNewBlock(tag);
    if (r) {
        r->code = QX_ERR_NONE;
        r->text[0] = '\0';
    }
    return r;
}

// Where the calling thread's reason lives: a record, or only a code in the per-thread value.
struct Slot {
    ErrorRecord *record; // null when only the code is kept, or when nothing can be
    bool codeInValue;
};

ErrorRecord *RecordOwnedBy(std::uint64_t tag) {
    return FirstRecord([&](ErrorRecord &rec) { return rec.owner.load() == tag; });
}

Slot SlotWithoutKey(bool mayAllocate) {
    const std::uint64_t tag = OwnerTag();
    if (ErrorRecord *r = RecordOwnedBy(tag)) return {r, false};
    return {Claim(tag, mayAllocate), false};
}

// A thread's record: the one it took by its id while the system refused the key, or a new one.
ErrorRecord *TakeRecord(bool mayAllocate) {
    const std::uint64_t tag = OwnerTag();
    if (keyWasRefused.load())
        if (ErrorRecord *r = RecordOwnedBy(tag)) return r;
    return Claim(tag, mayAllocate);
}

// The calling thread's slot; at a thread's first call (mayAllocate) the record is taken, from a new
// block when need be, and a thread that had only a code tries again.
Slot FindSlot(bool mayAllocate) {
    if (!KeyReady(mayAllocate)) return SlotWithoutKey(mayAllocate);
    void *value = platform::ThreadValue(key);
    if (value && !IsCode(value)) return {static_cast<ErrorRecord *>(value), false};
    if (value && !mayAllocate) return {nullptr, true};
    ErrorRecord *r = TakeRecord(mayAllocate);
    if (r && platform::SetThreadValue(key, r)) return {r, false};
    ReleaseRecord(r);
    // Storing a code in a value the thread already set allocates nothing; a first store may fail.
    const bool kept = platform::SetThreadValue(key, value ? value : CodeValue(QX_ERR_NONE));
    return {nullptr, kept};
}

void Write(ErrorRecord &r, int code, const char *function, const char *format, va_list args) {
    r.code = code;
    const int head = std::snprintf(r.text, kTextSize, "%s: ", function);
    if (head > 0 && static_cast<unsigned>(head) < kTextSize)
        std::vsnprintf(r.text + head, kTextSize - static_cast<unsigned>(head), format, args);
}

void CopyText(const char *from, char *text, unsigned long textSize) {
    if (!text || textSize == 0) return;
    std::size_t n = std::strlen(from);
    if (n > textSize - 1) n = textSize - 1;
    std::memcpy(text, from, n);
    text[n] = '\0';
}

} // namespace

void ClearLastError() {
    const Slot slot = FindSlot(true);
    if (slot.record) {
        slot.record->code = QX_ERR_NONE;
        slot.record->text[0] = '\0';
    } else if (slot.codeInValue) {
        platform::SetThreadValue(key, CodeValue(QX_ERR_NONE));
    }
}

int Fail(int code, const char *function, const char *format, ...) {
    const Slot slot = FindSlot(false);
    if (slot.record) {
        va_list args;
        va_start(args, format);
        Write(*slot.record, code, function, format, args);
        va_end(args);
    } else if (slot.codeInValue) {
        platform::SetThreadValue(key, CodeValue(code));
    }
    return 0;
}

int LastError(char *text, unsigned long textSize) {
    const Slot slot = FindSlot(false);
    if (slot.record) {
        CopyText(slot.record->text, text, textSize);
        return slot.record->code;
    }
    if (slot.codeInValue) {
        const int code = CodeOf(platform::ThreadValue(key));
        CopyText(code == QX_ERR_NONE ? "" : kCodeOnlyText, text, textSize);
        return code;
    }
    // Nothing of this thread could be kept: its last call may have failed, and is not reported as done.
    CopyText(kNoRecordText, text, textSize);
    return QX_ERR_SYSTEM;
}

void NoteThreadFailure(ThreadFailure &failure, const char *cause) {
    const char *none = nullptr;
    failure.cause.compare_exchange_strong(none, cause);
}

void ForgetThreadFailure(ThreadFailure &failure) {
    failure.cause.store(nullptr);
}

const char kThreadOutOfMemory[] = "the library had no memory for the transfer requests";

int FailFromThread(const ThreadFailure &failure, const char *function) {
    const char *cause = failure.cause.load();
    const int code = cause == kThreadOutOfMemory ? QX_ERR_OUT_OF_MEMORY : QX_ERR_THREAD_FAILED;
    return Fail(code, function, "the stream stopped: %s", cause ? cause : "its service thread failed");
}

QX_EXPORT int QX_CALL QX_GetLastError(char *_text, uint32_t _textSize) {
    return LastError(_text, _textSize);
}
