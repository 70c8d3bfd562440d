// Walks a failure over every allocation and every refusable system call that a whole session makes: open,
// configure both converters, start both streams, write and read, stop both and close. For each n the
// n-th allocation (or call of the service) fails; the session must not crash, every call that fails
// names its reason, nothing stays allocated once the module is closed, and a session after it works.
// Each session runs on a thread of its own, which takes its own error record.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "failing_allocator.h"
#include "platform.h"
#include "quovex.h"
#include "sim_fixture.h"

namespace {

struct Call {
    std::string name;
    int result;
    int code;
    std::string reason;
};

struct Session {
    std::vector<Call> calls;
    std::uint32_t samplesRead = 0;
    int refusedResult = -1;
    int refusedCode = QX_ERR_NONE;
    std::string refusedReason;

    void Note(const char *name, int result) {
        char text[256] = {};
        const int code = QX_GetLastError(text, sizeof text);
        calls.push_back({name, result, code, text});
    }
    bool AllSucceeded() const {
        for (const Call &c : calls)
            if (c.result != 1 || c.code != QX_ERR_NONE) return false;
        return true;
    }
    bool AnyFailed() const { return !AllSucceeded(); }
};

std::string Describe(const Session &s) {
    std::string out;
    for (const Call &c : s.calls)
        out += c.name + " -> " + std::to_string(c.result) + " (" + std::to_string(c.code) + " '" + c.reason +
               "')\n";
    return out;
}

void RunSession(Session *s) {
    char name[QX_MODULE_NAME_SIZE] = {};
    unsigned char kind = 0;
    s->Note("QX_OpenModule", QX_OpenModule(name, &kind));
    s->Note("E140_SetAdcSynchroParameters", ConfigureAdcOfKind(QXSIM_E140, 1, 100.0));
    double rate = 0;
    s->Note("QX_E140_SetDacSyncParameters", QX_E140_SetDacSyncParameters(100.0, 0, 0, &rate));
    s->Note("QX_StartRealTimeAdcSampling", QX_StartRealTimeAdcSampling(65536, 1024));
    s->Note("QX_StartRealTimeDacSampling", QX_StartRealTimeDacSampling(8192, 1024));
    const std::vector<short> words(4096, 0x0123);
    std::uint32_t processed = 0, room = 0;
    s->Note("QX_WriteRealTimeData",
            QX_WriteRealTimeData(words.data(), 4096, 1000, &processed, &room, nullptr));
    std::vector<short> codes(2048);
    s->Note("QX_GetRealTimeAdcData",
            QX_GetRealTimeAdcData(codes.data(), 2048, 5000, 1, &s->samplesRead, nullptr, nullptr));
    s->Note("QX_StopRealTimeAdcSampling", QX_StopRealTimeAdcSampling());
    s->Note("QX_StopRealTimeDacSampling", QX_StopRealTimeDacSampling());
    QX_CloseModule();
    s->Note("QX_CloseModule", 1);
    // A refusal at the end: the thread still learns that it failed, and why, or at least its code.
    s->refusedResult = QX_OpenModuleInSlot(QX_SLOT_COUNT, name, &kind);
    char text[256] = {};
    s->refusedCode = QX_GetLastError(text, sizeof text);
    s->refusedReason = text;
}

Session SessionOnItsOwnThread() {
    Session s;
    std::thread t(RunSession, &s);
    t.join();
    return s;
}

// First in the program, before any call has made the library's thread-local key: with the key refused
// the calling thread keeps its reason, and keeps it once a later call makes the key after all.
TEST(ThreadValueKey, ARefusedKeyStillLeavesEachThreadItsReason) {
    platform::FailNthCall(platform::Service::ThreadValue, 1);
    char name[QX_MODULE_NAME_SIZE] = {};
    unsigned char kind = 0;
    EXPECT_EQ(QX_OpenModuleInSlot(QX_SLOT_COUNT, name, &kind), 0);
    const bool refused = platform::CallsCounted(platform::Service::ThreadValue) >= 1;
    platform::FailNthCall(platform::Service::ThreadValue, 0);
    ASSERT_TRUE(refused) << "the library made its key before this test";
    char text[256] = {};
    EXPECT_EQ(QX_GetLastError(text, sizeof text), QX_ERR_ARGUMENT);
    EXPECT_STREQ(text, "QX_OpenModuleInSlot: slot 127 is beyond the last slot, 126");
    std::thread other([] { QX_OpenModuleInSlot(QX_SLOT_COUNT + 1, nullptr, nullptr); });
    other.join();
    EXPECT_EQ(QX_GetLastError(text, sizeof text), QX_ERR_ARGUMENT);
    EXPECT_STREQ(text, "QX_OpenModuleInSlot: slot 127 is beyond the last slot, 126");
}

// With no memory for any more records, threads beyond those the library holds still read their own
// failure's code, with a fixed text: never another thread's reason, never 0.
TEST(ThreadRecords, ThreadsWithoutMemoryForARecordStillReadTheirCodes) {
    constexpr unsigned kThreads = 400; // more than the pool and any block taken before
    std::atomic<unsigned> failed{0}, wrong{0}, codeOnly{0};
    std::atomic<bool> release{false};
    failing_allocator::FailAll();
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            const auto slot = static_cast<unsigned short>(QX_SLOT_COUNT + i);
            QX_OpenModuleInSlot(slot, nullptr, nullptr);
            char text[256] = {};
            const int code = QX_GetLastError(text, sizeof text);
            const std::string own =
                "QX_OpenModuleInSlot: slot " + std::to_string(slot) + " is beyond the last slot, 126";
            if (code != QX_ERR_ARGUMENT) {
                wrong.fetch_add(1);
            } else if (own != text) {
                if (std::string(text).rfind("the reason was not kept: ", 0) == 0)
                    codeOnly.fetch_add(1);
                else
                    wrong.fetch_add(1);
            }
            failed.fetch_add(1);
            // Each holds its record until all have read theirs.
            WaitUntil([&] { return release.load(); }, std::chrono::seconds(120));
        });
    const bool allFailed = WaitUntil([&] { return failed.load() == kThreads; }, std::chrono::seconds(120));
    release = true;
    for (std::thread &t : threads)
        t.join();
    failing_allocator::FailNth(0);
    ASSERT_TRUE(allFailed);
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_GT(codeOnly.load(), 0u) << "every thread found a record: the test needs more threads";
}

class FailureWalk : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        PlaceModule();
        // What the simulator and the runtime keep after a first session is not the library's.
        ASSERT_TRUE(SessionOnItsOwnThread().AllSucceeded());
    }

    static void PlaceModule() {
        QXSIM_Reset();
        ASSERT_EQ(QXSIM_PlaceModule(0, QXSIM_E140, nullptr), 1);
        ASSERT_EQ(QXSIM_SetFirmwareRunning(0, 1), 1);
    }

    // One session with the failure armed by arm(n); false once the session no longer reaches an n-th.
    // mustFail: the failure makes a call fail; a refused per-thread value only costs the thread its
    // message, which the refusal at the session's end then shows.
    template <typename Arm, typename Reached, typename Disarm>
    bool Step(std::uint32_t n, Arm arm, Reached reached, Disarm disarm, bool mustFail = true) {
        PlaceModule();
        const std::int64_t liveBefore = failing_allocator::Live();
        arm(n);
        const Session failed = SessionOnItsOwnThread();
        const bool wasReached = reached(n);
        disarm();
        if (!wasReached) {
            EXPECT_TRUE(failed.AllSucceeded()) << Describe(failed);
            return false;
        }
        if (mustFail) {
            EXPECT_TRUE(failed.AnyFailed()) << "failure " << n << " went unreported\n" << Describe(failed);
        }
        EXPECT_EQ(failed.refusedResult, 0);
        EXPECT_EQ(failed.refusedCode, QX_ERR_ARGUMENT) << "failure " << n;
        EXPECT_FALSE(failed.refusedReason.empty()) << "failure " << n;
        for (const Call &c : failed.calls)
            if (c.result != 1 || c.code != QX_ERR_NONE) {
                EXPECT_NE(c.code, QX_ERR_NONE)
                    << "failure " << n << ": " << c.name << " failed without a code";
                EXPECT_NE(c.reason.find(c.name + ": "), std::string::npos)
                    << "failure " << n << ": " << c.name << " gives '" << c.reason << "'";
            }
        EXPECT_EQ(failing_allocator::Live(), liveBefore) << "failure " << n << " leaves blocks allocated\n"
                                                         << Describe(failed);
        PlaceModule();
        const Session after = SessionOnItsOwnThread();
        EXPECT_TRUE(after.AllSucceeded()) << "after failure " << n << "\n" << Describe(after);
        EXPECT_EQ(after.samplesRead, 2048u);
        return true;
    }
};

TEST_F(FailureWalk, EveryAllocationOfASessionMayFail) {
    std::uint32_t n = 1;
    while (Step(
        n, [](std::uint32_t nth) { failing_allocator::FailNth(nth); },
        [](std::uint32_t) { return failing_allocator::Failed(); }, [] { failing_allocator::FailNth(0); }))
        ++n;
    EXPECT_GT(n, 5u) << "the walk reached too few allocations to mean anything";
    std::printf("walked %u allocations\n", n - 1);
}

TEST_F(FailureWalk, EveryEventThreadAndPerThreadValueOfASessionMayBeRefused) {
    for (platform::Service service :
         {platform::Service::Event, platform::Service::Thread, platform::Service::ThreadValue}) {
        std::uint32_t n = 1;
        while (Step(
            n, [&](std::uint32_t nth) { platform::FailNthCall(service, nth); },
            [&](std::uint32_t nth) { return platform::CallsCounted(service) >= nth; },
            [&] { platform::FailNthCall(service, 0); }, service != platform::Service::ThreadValue))
            ++n;
        EXPECT_GT(n, 1u) << "service " << static_cast<int>(service) << " was never called";
        std::printf("walked %u calls of service %d\n", n - 1, static_cast<int>(service));
    }
}

} // namespace
