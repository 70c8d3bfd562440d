// The platform layer's contracts that the streams rely on: auto-reset events with a timed wait, threads
// that start at once and join, locks, cancellation on a device handle, and the transfer pipes that carry
// a simulated device's requests as kernel I/O.
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "platform.h"
#include "transfer_pipe.h"

namespace {

using platform::WaitResult;

// The order of the waits matters: the first would report Signalled if the event were created set,
// and the last would if a wait left it set, as a manual-reset event does.
TEST(Platform, EventIsAutoResetAndTellsTimeoutFromSignal) {
    platform::EventHandle e = platform::CreateAutoEvent();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(platform::WaitEvent(e, 1), WaitResult::TimedOut) << "created not signalled";
    ASSERT_TRUE(platform::SetEvent(e));
    EXPECT_EQ(platform::WaitEvent(e, 0), WaitResult::Signalled);
    EXPECT_EQ(platform::WaitEvent(e, 1), WaitResult::TimedOut) << "one wait consumes one signal";
    platform::CloseEvent(e);
}

// Lives on the test's stack while the thread uses it, so the test must join the thread before it
// returns.
struct Handoff {
    platform::EventHandle ready;
    std::atomic<int> ran{0};
};

std::uint32_t SignalFromThread(void *arg) {
    auto *h = static_cast<Handoff *>(arg);
    // Stored before the event is set, so that whoever the event wakes already finds ran at 1.
    h->ran.store(1);
    platform::SetEvent(h->ready);
    return 0;
}

TEST(Platform, ThreadWithServiceStackRunsAndJoins) {
    Handoff h;
    h.ready = platform::CreateAutoEvent();
    std::uint32_t id = 0;
    platform::ThreadHandle t =
        platform::CreateThread(SignalFromThread, &h, platform::kServiceThreadStack, &id);
    ASSERT_NE(t, nullptr);
    // Waiting before the join shows that the thread starts without being joined. The long timeout
    // is only an upper bound, as the wait ends with the signal.
    EXPECT_EQ(platform::WaitEvent(h.ready, 20000), WaitResult::Signalled);
    EXPECT_TRUE(platform::JoinThread(t));
    EXPECT_EQ(h.ran.load(), 1);
    platform::CloseEvent(h.ready);
}

// There is nothing to compare here: with a lock that is not reentrant, the second enter would
// block its own thread and the test would hang.
TEST(Platform, CriticalSectionIsReentrantForItsOwner) {
    platform::CriticalSection cs;
    platform::InitCriticalSection(&cs);
    platform::EnterCriticalSection(&cs);
    platform::EnterCriticalSection(&cs);
    platform::LeaveCriticalSection(&cs);
    platform::LeaveCriticalSection(&cs);
    platform::DeleteCriticalSection(&cs);
}

// count is a plain long so that a lost update can show, while inside is atomic because the test
// reads it without holding cs.
struct Contenders {
    platform::CriticalSection cs;
    long count = 0; // changed only under cs
    std::atomic<int> inside{0};
};

constexpr long kIncrements = 200000;

std::uint32_t IncrementUnderNestedLock(void *arg) {
    auto *c = static_cast<Contenders *>(arg);
    for (long i = 0; i < kIncrements; ++i) {
        platform::EnterCriticalSection(&c->cs);
        platform::EnterCriticalSection(&c->cs);
        // Read under both entries but written back after the inner leave. If that leave released
        // the lock, both threads could read 7 and both write 8, losing one increment.
        const long seen = c->count;
        platform::LeaveCriticalSection(&c->cs);
        c->count = seen + 1;
        platform::LeaveCriticalSection(&c->cs);
    }
    return 0;
}

// inside turns 1 only after the lock is obtained, so it stays 0 for as long as the thread is
// blocked.
std::uint32_t EnterOnce(void *arg) {
    auto *c = static_cast<Contenders *>(arg);
    platform::EnterCriticalSection(&c->cs);
    c->inside.store(1);
    platform::LeaveCriticalSection(&c->cs);
    return 0;
}

// Another thread gets in only once the holder has left every entry, and two threads that take turns
// lose no update.
TEST(Platform, CriticalSectionExcludesOtherThreadsUntilItsOwnerLeavesEveryEntry) {
    Contenders c;
    platform::InitCriticalSection(&c.cs);
    platform::EnterCriticalSection(&c.cs);
    platform::EnterCriticalSection(&c.cs);
    platform::ThreadHandle t = platform::CreateThread(EnterOnce, &c, platform::kServiceThreadStack, nullptr);
    ASSERT_NE(t, nullptr);
    platform::LeaveCriticalSection(&c.cs);
    // Gives the thread time to reach its enter. A thread that starts late leaves inside at 0 too,
    // so slowness cannot fail the check below.
    platform::SleepMs(20);
    EXPECT_EQ(c.inside.load(), 0) << "entered while the holder had one entry left";
    // This last leave must precede the join, which would otherwise wait for a thread that is
    // itself waiting for the lock.
    platform::LeaveCriticalSection(&c.cs);
    EXPECT_TRUE(platform::JoinThread(t));
    EXPECT_EQ(c.inside.load(), 1);

    platform::ThreadHandle a = platform::CreateThread(IncrementUnderNestedLock, &c, 0, nullptr);
    platform::ThreadHandle b = platform::CreateThread(IncrementUnderNestedLock, &c, 0, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(platform::JoinThread(a));
    EXPECT_TRUE(platform::JoinThread(b));
    // Both threads have been joined, so count is read without the lock: 2 * 200000 = 400000 if no
    // increment was lost.
    EXPECT_EQ(c.count, 2 * kIncrements);
    platform::DeleteCriticalSection(&c.cs);
}

// Callback for the driver's record, used when there is no pipe; it accepts whatever cancellation
// it is handed.
bool AcceptCancel(platform::PosixDevice *, std::uint64_t) {
    return true;
}

// A device handle is a transfer pipe's device end where the system has one, else a driver's record.
TEST(Platform, CancellingThreadIoOnADeviceHandleSucceeds) {
    platform::PosixDevice driver{AcceptCancel};
    platform::TransferPipe *pipe = platform::OpenTransferPipe();
    platform::DeviceHandle device = pipe ? platform::TransferPipeHandle(pipe) : &driver;
    ASSERT_NE(device, nullptr);
    ASSERT_NE(device, platform::InvalidDeviceHandle());
    EXPECT_TRUE(platform::CancelThreadIo(device));
    platform::CloseTransferPipe(pipe);
}

// The handle the vendor library gives when it has none is no device: cancelling on it cannot succeed.
TEST(Platform, CancellingOnNoDeviceFails) {
    EXPECT_FALSE(platform::CancelThreadIo(platform::InvalidDeviceHandle()));
    EXPECT_FALSE(platform::CancelThreadIo(nullptr));
}

// --- Transfer pipes (where the system has them) -----------------------------------------------------------

class PipeTransfers : public ::testing::Test {
  protected:
    void SetUp() override {
        pipe_ = platform::OpenTransferPipe();
        // The skip returns from SetUp at once, so event_ stays null and the test body does not
        // run.
        if (!pipe_) GTEST_SKIP() << "no kernel object carries transfers on this system";
        event_ = platform::CreateAutoEvent();
    }
    // GoogleTest calls this after a skip as well, and both closes are then given null.
    void TearDown() override {
        platform::CloseEvent(event_);
        platform::CloseTransferPipe(pipe_);
    }

  public:
    // Lengths go to the pipe in bytes, so 4 words become 8. The buffer must outlive the request,
    // which belongs to the thread that calls this and must be freed by the caller.
    platform::PipeIo *QueueRead(short *buffer, std::uint32_t words) {
        return platform::StartPipeIo(pipe_, platform::PipeEnd::Device, false, buffer, words * 2, event_);
    }

    // What the module end sends, waited for until a read takes it.
    platform::IoState Send(const std::vector<short> &words) {
        std::vector<short> copy = words;
        platform::PipeIo *io = platform::StartPipeIo(pipe_, platform::PipeEnd::Module, true, copy.data(),
                                                     static_cast<std::uint32_t>(copy.size() * 2), nullptr);
        // Pending here means that no read took the message within the timeout. The state is
        // fetched before the request is freed, and copy outlives both steps.
        const platform::IoState state = platform::WaitPipeIo(io, 200);
        platform::FreePipeIo(io);
        return state;
    }

  public:
    platform::TransferPipe *pipe_ = nullptr;
    platform::EventHandle event_ = nullptr;
    // Carries the request out of the thread's lambda. The test reads it only after the join, so it
    // needs no lock.
    platform::PipeIo *threadRead_ = nullptr;
};

TEST_F(PipeTransfers, AReadCompletesWithOneMessageAndSignalsItsEvent) {
    short buffer[4] = {};
    platform::PipeIo *read = QueueRead(buffer, 4);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(platform::PipeIoState(read), platform::IoState::Pending);
    EXPECT_EQ(Send({1, 2, 3, 4}), platform::IoState::Done);
    EXPECT_EQ(platform::WaitEvent(event_, 1000), WaitResult::Signalled);
    EXPECT_EQ(platform::PipeIoState(read), platform::IoState::Done);
    // The last of the four words, so the whole message arrived and not just its start.
    EXPECT_EQ(buffer[3], 4);
    platform::FreePipeIo(read);
    // The only read has completed and been freed, so nothing is left to take this word and the
    // send runs out its wait.
    EXPECT_EQ(Send({5}), platform::IoState::Pending) << "a message waits for a read; nothing buffers it";
}

TEST_F(PipeTransfers, TheHostsCancellationAndTheEndOfItsThreadCancelItsReads) {
    short buffer[4] = {};
    platform::PipeIo *read = QueueRead(buffer, 4);
    // Called on the thread that queued the read, since the cancellation covers the calling
    // thread's requests.
    ASSERT_TRUE(platform::CancelThreadIo(platform::TransferPipeHandle(pipe_)));
    EXPECT_EQ(platform::PipeIoState(read), platform::IoState::Cancelled);
    platform::FreePipeIo(read);

    platform::PipeIo *fromThread = nullptr;
    platform::ThreadHandle t = platform::CreateThread(
        [](void *self) -> std::uint32_t {
            auto *test = static_cast<PipeTransfers *>(self);
            // Static, because the read is still queued when the thread ends and a buffer on its
            // stack would be gone.
            static short threadBuffer[4];
            test->threadRead_ = test->QueueRead(threadBuffer, 4);
            return 0;
        },
        this, 0, nullptr);
    ASSERT_TRUE(platform::JoinThread(t));
    fromThread = threadRead_;
    ASSERT_NE(fromThread, nullptr);
    // The cancellation may show only some time after the join, so the state is polled up to 1000
    // times with a short sleep between.
    for (int i = 0; i < 1000 && platform::PipeIoState(fromThread) == platform::IoState::Pending; ++i)
        platform::SleepMs(1);
    EXPECT_EQ(platform::PipeIoState(fromThread), platform::IoState::Cancelled);
    platform::FreePipeIo(fromThread);
    EXPECT_EQ(buffer[0], 0) << "a cancelled read is never written";
}

TEST_F(PipeTransfers, ARevokedHandleFailsTheCancellationUntilItIsBack) {
    // Kept from before the revocation, so that one and the same value is seen to fail while
    // revoked and to work again once restored.
    const platform::DeviceHandle before = platform::TransferPipeHandle(pipe_);
    platform::RevokeTransferPipeHandle(pipe_);
    EXPECT_FALSE(platform::CancelThreadIo(before));
    EXPECT_TRUE(platform::RestoreTransferPipeHandle(pipe_));
    EXPECT_EQ(platform::TransferPipeHandle(pipe_), before);
    EXPECT_TRUE(platform::CancelThreadIo(before));
}

} // namespace
