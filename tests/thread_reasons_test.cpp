// Each thread reads its own reason, however many threads a host runs and however fast they come and go:
// more live threads than the library's fixed pool of records, and thousands of short-lived threads whose
// records are taken back while long-lived ones keep failing and reading.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform.h"
#include "quovex.h"
#include "sim_fixture.h"

namespace {

// Small stacks: a thousand threads fit a 32-bit host's address space.
constexpr std::size_t kThreadStack = 64 * 1024;

// A failure whose message carries n, so that another thread's reason cannot pass for this one's.
unsigned short SlotFor(unsigned n) {
    return static_cast<unsigned short>(QX_SLOT_COUNT + n % 60000u);
}

std::string ExpectedReason(unsigned n) {
    char text[256];
    std::snprintf(text, sizeof text, "QX_OpenModuleInSlot: slot %u is beyond the last slot, %u", SlotFor(n),
                  QX_SLOT_COUNT - 1u);
    return text;
}

void FailAs(unsigned n) {
    char name[QX_MODULE_NAME_SIZE];
    unsigned char idx = 0;
    QX_OpenModuleInSlot(SlotFor(n), name, &idx);
}

// Whether the calling thread reads the reason of its last call, FailAs(n).
bool ReadsOwnReason(unsigned n) {
    char text[256] = {};
    const int code = QX_GetLastError(text, sizeof text);
    return code == QX_ERR_ARGUMENT && ExpectedReason(n) == text;
}

template <typename F> platform::ThreadHandle Spawn(F *f) {
    return platform::CreateThread([](void *p) -> std::uint32_t { return (*static_cast<F *>(p))(), 0u; }, f,
                                  kThreadStack, nullptr);
}

// Lets every thread through once all have arrived, with no thread polling meanwhile.
class Barrier {
  public:
    explicit Barrier(unsigned total) : left_(total) {}
    void ArriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--left_ == 0) all_.notify_all();
        all_.wait(lock, [this] { return left_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable all_;
    unsigned left_;
};

struct LiveThread {
    unsigned n = 0;
    Barrier *allFailed = nullptr;
    std::atomic<unsigned> *wrong = nullptr;
    void operator()() const {
        FailAs(n);
        // Every thread holds its record until all have failed, then each reads its own.
        allFailed->ArriveAndWait();
        if (!ReadsOwnReason(n)) wrong->fetch_add(1);
    }
};

TEST(ThreadReasons, AThousandLiveThreadsEachReadTheirOwnReason) {
    constexpr unsigned kThreads = 1000;
    Barrier allFailed(kThreads);
    std::atomic<unsigned> wrong{0};
    std::vector<LiveThread> bodies(kThreads);
    std::vector<platform::ThreadHandle> threads;
    for (unsigned i = 0; i < kThreads; ++i) {
        bodies[i] = {i, &allFailed, &wrong};
        platform::ThreadHandle t = Spawn(&bodies[i]);
        // A thread that cannot start would leave the others waiting: the test ends the process instead.
        if (!t) {
            ADD_FAILURE() << "thread " << i << " could not start";
            std::abort();
        }
        threads.push_back(t);
    }
    for (platform::ThreadHandle t : threads)
        platform::JoinThread(t);
    EXPECT_EQ(wrong.load(), 0u);
}

// While thousands of threads each fail once and end, long-lived threads fail and read, pausing between
// the two: a record taken from a live thread as if it had ended shows them a short-lived thread's reason.
TEST(ThreadReasons, RecordsOfEndedThreadsAreTakenBackAndNoLiveThreadsRecord) {
    constexpr unsigned kShortLived = 5000;
    constexpr unsigned kAtOnce = 25;
    constexpr unsigned kLongLived = 4;
    std::atomic<bool> stormOver{false};
    std::atomic<unsigned> wrongLong{0};
    std::atomic<unsigned> longReads{0};
    std::atomic<unsigned> wrongShort{0};

    struct LongLived {
        unsigned n;
        std::atomic<bool> *over;
        std::atomic<unsigned> *wrong;
        std::atomic<unsigned> *reads;
        void operator()() const {
            while (!over->load()) {
                FailAs(n);
                platform::SleepMs(1);
                if (!ReadsOwnReason(n)) wrong->fetch_add(1);
                reads->fetch_add(1);
            }
        }
    };
    struct ShortLived {
        unsigned n;
        std::atomic<unsigned> *wrong;
        void operator()() const {
            FailAs(n);
            if (!ReadsOwnReason(n)) wrong->fetch_add(1);
        }
    };

    std::vector<LongLived> longBodies;
    for (unsigned i = 0; i < kLongLived; ++i)
        longBodies.push_back({50000 + i, &stormOver, &wrongLong, &longReads});
    std::vector<platform::ThreadHandle> longThreads;
    for (LongLived &body : longBodies)
        longThreads.push_back(Spawn(&body));

    std::vector<ShortLived> shortBodies(kAtOnce);
    for (unsigned wave = 0; wave < kShortLived / kAtOnce; ++wave) {
        std::vector<platform::ThreadHandle> threads;
        for (unsigned i = 0; i < kAtOnce; ++i) {
            shortBodies[i] = {wave * kAtOnce + i, &wrongShort};
            threads.push_back(Spawn(&shortBodies[i]));
        }
        for (platform::ThreadHandle t : threads)
            ASSERT_TRUE(platform::JoinThread(t));
    }
    // The long-lived threads read at least once after the last wave.
    const unsigned readsAtEnd = longReads.load();
    EXPECT_TRUE(WaitUntil([&] { return longReads.load() >= readsAtEnd + kLongLived; }));
    stormOver = true;
    for (platform::ThreadHandle t : longThreads)
        ASSERT_TRUE(platform::JoinThread(t));
    EXPECT_EQ(wrongShort.load(), 0u);
    EXPECT_EQ(wrongLong.load(), 0u) << "of " << longReads.load() << " reads by long-lived threads";
}

} // namespace
