// The platform layer's contracts that the streams rely on: auto-reset events with a timed wait, threads
// that start at once and join, locks, and cancellation on a device handle.
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

using platform::WaitResult;

TEST(Platform, EventIsAutoResetAndTellsTimeoutFromSignal) {
    platform::EventHandle e = platform::CreateAutoEvent();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(platform::WaitEvent(e, 1), WaitResult::TimedOut) << "created not signalled";
    ASSERT_TRUE(platform::SetEvent(e));
    EXPECT_EQ(platform::WaitEvent(e, 0), WaitResult::Signalled);
    EXPECT_EQ(platform::WaitEvent(e, 1), WaitResult::TimedOut) << "one wait consumes one signal";
    platform::CloseEvent(e);
}

struct Handoff {
    platform::EventHandle ready;
    std::atomic<int> ran{0};
};

std::uint32_t SignalFromThread(void *arg) {
    auto *h = static_cast<Handoff *>(arg);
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
    EXPECT_EQ(platform::WaitEvent(h.ready, 20000), WaitResult::Signalled);
    EXPECT_TRUE(platform::JoinThread(t));
    EXPECT_EQ(h.ran.load(), 1);
    platform::CloseEvent(h.ready);
}

TEST(Platform, CriticalSectionIsReentrantForItsOwner) {
    platform::CriticalSection cs;
    platform::InitCriticalSection(&cs);
    platform::EnterCriticalSection(&cs);
    platform::EnterCriticalSection(&cs);
    platform::LeaveCriticalSection(&cs);
    platform::LeaveCriticalSection(&cs);
    platform::DeleteCriticalSection(&cs);
}

bool AcceptCancel(platform::PosixDevice *, std::uint64_t) {
    return true;
}

TEST(Platform, CancellingThreadIoOnADeviceHandleSucceeds) {
    platform::PosixDevice driver{AcceptCancel};
    platform::DeviceHandle device = platform::OpenDeviceHandle(&driver);
    ASSERT_NE(device, nullptr);
    ASSERT_NE(device, platform::InvalidDeviceHandle());
    EXPECT_TRUE(platform::CancelThreadIo(device));
    platform::CloseDeviceHandle(device);
}

TEST(Platform, ResidentMemoryGrowsWithMemoryTouched) {
    const std::size_t before = platform::ResidentMemoryBytes();
    ASSERT_GT(before, 0u);
    constexpr std::size_t kBlock = 64u << 20;
    std::vector<char> block(kBlock, 1); // written through, so every page is resident
    EXPECT_GE(platform::ResidentMemoryBytes(), before + kBlock / 2) << static_cast<int>(block[kBlock / 2]);
}

// The handle the vendor library gives when it has none is no device: cancelling on it cannot succeed.
TEST(Platform, CancellingOnNoDeviceFails) {
    EXPECT_FALSE(platform::CancelThreadIo(platform::InvalidDeviceHandle()));
    EXPECT_FALSE(platform::CancelThreadIo(nullptr));
}

} // namespace
