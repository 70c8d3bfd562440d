// The ring's books and run copies: fill levels, overrun, counters wrapping at 2^32, and the lock contract
// (taken once per run and per query, skipped when the callbacks are null).
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "circularbuf.h"

namespace {

// Exercises a ring whose head and tail are running 32-bit totals of elements taken and put, the
// fill being tail minus head modulo 2^32. The fixture owns the storage apart from the ring's
// parameters and hands it to each put and take, while callbacks in the parameters count the
// locking. Tests either set the counters directly to reach a rare state or put numbered elements,
// so that a take shows which were kept. The size must be a power of two, because an index is a
// counter masked with size - 1.
constexpr CIRBUF_IndexType kSize = 1024;

// The lock callbacks count their calls and check that they pair up.
int enters = 0;
// The callbacks take no argument, so their counts have to be globals, which SetUp clears for each
// test.
int leaves = 0;
void CountingEnter() {
    EXPECT_EQ(enters, leaves) << "lock entered twice";
    ++enters;
}
void CountingLeave() {
    ++leaves;
    EXPECT_EQ(enters, leaves) << "lock left without entering";
}

class Ring : public ::testing::Test {
  protected:
    // The callbacks go in before CIRBUF_Init, which leaves them as they are and takes no lock
    // itself.
    void SetUp() override {
        enters = leaves = 0;
        param.EnterCriticalSection = CountingEnter;
        param.LeaveCriticalSection = CountingLeave;
        CIRBUF_Init(kSize, &param);
    }

    // Moves the counters without the lock and without touching storage, so it suits a test only
    // while no other thread uses the ring.
    void SetCounters(CIRBUF_IndexType head, CIRBUF_IndexType tail) {
        param.head.store(head);
        param.tail.store(tail);
    }

    // Puts count elements numbered from first (mod 2^16) in one run.
    void PutNumbered(std::uint32_t first, std::uint32_t count) {
        std::vector<std::int16_t> run(count);
        for (std::uint32_t i = 0; i < count; ++i)
            run[i] = static_cast<std::int16_t>(first + i);
        // The put's status is dropped here, so a test may overrun the ring on purpose and look at
        // the state afterwards.
        CIRBUF_PutRun(&param, storage.data(), run.data(), count);
    }

    CIRBUF_Param param{};
    std::vector<std::int16_t> storage = std::vector<std::int16_t>(kSize, 0);
};

// One pair of counters with the answers expected from it; dataSize stops at kSize however far tail
// has run ahead.
struct FillCase {
    CIRBUF_IndexType head;
    CIRBUF_IndexType tail;
    CIRBUF_IndexType dataSize;
    CIRBUF_IndexType emptySize;
    CIRBUF_Error status;
};

class FillLevel : public Ring, public ::testing::WithParamInterface<std::tuple<FillCase, bool>> {};

TEST_P(FillLevel, GivesSizesAndStatus) {
    const FillCase &c = std::get<0>(GetParam());
    // The false half of the rows runs without callbacks and must give the same answers.
    if (!std::get<1>(GetParam())) param.EnterCriticalSection = param.LeaveCriticalSection = nullptr;
    SetCounters(c.head, c.tail);
    EXPECT_EQ(CIRBUF_GetDataSize(&param), c.dataSize);
    EXPECT_EQ(CIRBUF_GetEmptySize(&param), c.emptySize);
    EXPECT_EQ(CIRBUF_GetStatus(&param), c.status);
    // The totals are the raw counters, not capped at the ring's size as the fill level is.
    EXPECT_EQ(CIRBUF_GetInDataTotal(&param), c.tail);
    EXPECT_EQ(CIRBUF_GetOutDataTotal(&param), c.head);
}

constexpr CIRBUF_IndexType kNearWrap = 4294967280u; // 16 below 2^32

// Exactly kSize held is full, one more is lost data. From kNearWrap to 16 the unsigned difference
// is 32, although tail is the smaller number. The last row is 2^31 apart, which a signed
// difference would take for negative.
INSTANTIATE_TEST_SUITE_P(
    Levels, FillLevel,
    ::testing::Combine(::testing::Values(FillCase{0, 0, 0, kSize, CIRBUF_BUFFER_EMPTY},
                                         FillCase{0, 1, 1, kSize - 1, CIRBUF_NO_ERROR},
                                         FillCase{0, kSize - 1, kSize - 1, 1, CIRBUF_NO_ERROR},
                                         FillCase{0, kSize, kSize, 0, CIRBUF_BUFFER_FULL},
                                         FillCase{0, kSize + 1, kSize, 0, CIRBUF_DATA_LOST},
                                         FillCase{0, 3 * kSize, kSize, 0, CIRBUF_DATA_LOST},
                                         FillCase{5000, 5000, 0, kSize, CIRBUF_BUFFER_EMPTY},
                                         FillCase{kNearWrap, 16, 32, kSize - 32, CIRBUF_NO_ERROR},
                                         FillCase{kNearWrap, kNearWrap + kSize, kSize, 0, CIRBUF_BUFFER_FULL},
                                         FillCase{kNearWrap, kNearWrap + kSize + 1, kSize, 0,
                                                  CIRBUF_DATA_LOST},
                                         FillCase{7, 7 + 0x80000000u, kSize, 0, CIRBUF_DATA_LOST}),
                       ::testing::Bool()));

TEST_F(Ring, InitEmptiesAndKeepsTheCallbacks) {
    SetCounters(3, 900);
    // The ring now claims 2048 elements while storage still has kSize, so this test copies no run.
    CIRBUF_Init(2048, &param);
    EXPECT_EQ(param.sizeMask, 2047u);
    EXPECT_EQ(param.overflowMask, ~CIRBUF_IndexType{2047});
    EXPECT_EQ(param.EnterCriticalSection, CountingEnter);
    EXPECT_EQ(param.LeaveCriticalSection, CountingLeave);
    // Has to come before the status query, which enters the lock.
    EXPECT_EQ(enters, 0);
    EXPECT_EQ(CIRBUF_GetStatus(&param), CIRBUF_BUFFER_EMPTY);
}

TEST_F(Ring, FlushEmptiesUnderTheLock) {
    SetCounters(10, 500);
    CIRBUF_Flush(&param);
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(CIRBUF_GetInDataTotal(&param), 0u);
    EXPECT_EQ(CIRBUF_GetOutDataTotal(&param), 0u);
    EXPECT_EQ(param.sizeMask, kSize - 1);
}

TEST_F(Ring, EachRunAndEachQueryTakesTheLockOnce) {
    // Index 1000 leaves 24 elements before the end, so 676 of the 700 continue at index 0, still
    // under one lock.
    SetCounters(1000, 1000); // the runs below cross the end of the storage
    PutNumbered(0, 700);
    EXPECT_EQ(enters, 1);
    std::vector<std::int16_t> out(700);
    EXPECT_EQ(CIRBUF_TakeRun(&param, storage.data(), out.data(), 700), 700u);
    EXPECT_EQ(enters, 2);
    CIRBUF_GetDataSize(&param);
    CIRBUF_GetEmptySize(&param);
    CIRBUF_GetStatus(&param);
    EXPECT_EQ(enters, 5);
    CIRBUF_GetInDataTotal(&param);
    CIRBUF_GetOutDataTotal(&param);
    // Still 5: reading a single total takes no lock, unlike the queries that compare both
    // counters.
    EXPECT_EQ(enters, 5);
    EXPECT_EQ(leaves, enters);
}

TEST_F(Ring, CountersWrapAtTwoToThe32WithDataAtTheRightIndex) {
    SetCounters(kNearWrap, kNearWrap);
    PutNumbered(100, 32);
    EXPECT_EQ(CIRBUF_GetInDataTotal(&param), 16u);
    EXPECT_EQ(CIRBUF_GetDataSize(&param), 32u);
    EXPECT_EQ(CIRBUF_GetStatus(&param), CIRBUF_NO_ERROR);
    // Index 1008, 16 before the end. The 32nd element has counter 15 after the wrap and lands at
    // index 15; the sequence has no jump because 1024 divides 2^32.
    EXPECT_EQ(storage[kNearWrap & (kSize - 1)], 100);
    EXPECT_EQ(storage[15], 131);

    std::vector<std::int16_t> out(40, -1);
    EXPECT_EQ(CIRBUF_TakeRun(&param, storage.data(), out.data(), 40), 32u) << "stops where tail is";
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_EQ(out[i], 100 + static_cast<int>(i)) << i;
    EXPECT_EQ(out[32], -1);
    EXPECT_EQ(CIRBUF_GetOutDataTotal(&param), 16u);
    EXPECT_EQ(CIRBUF_GetStatus(&param), CIRBUF_BUFFER_EMPTY);
}

TEST_F(Ring, AfterAnOverrunTheTakeBeginsAtTheOldestElementStillHeld) {
    PutNumbered(0, 1000);
    PutNumbered(1000, 25); // one beyond full
    EXPECT_EQ(CIRBUF_GetStatus(&param), CIRBUF_DATA_LOST);
    EXPECT_EQ(CIRBUF_GetDataSize(&param), kSize);
    EXPECT_EQ(CIRBUF_GetEmptySize(&param), 0u);

    // Longer than the ring and filled with -1, to show that the take stops at kSize.
    std::vector<std::int16_t> out(kSize + 10, -1);
    // Starts at a wrong value, so the check below proves that the take wrote it.
    CIRBUF_IndexType skipped = 99;
    EXPECT_EQ(CIRBUF_TakeRun(&param, storage.data(), out.data(), kSize + 10, &skipped), kSize)
        << "never more than one pass over the storage";
    EXPECT_EQ(skipped, 1u) << "element 0 was overwritten by element 1024";
    for (CIRBUF_IndexType i = 0; i < kSize; ++i)
        ASSERT_EQ(out[i], static_cast<std::int16_t>(i + 1)) << "in order from the oldest held, at " << i;
    EXPECT_EQ(out[kSize], -1);
    EXPECT_EQ(CIRBUF_GetStatus(&param), CIRBUF_BUFFER_EMPTY);
}

// The producer learns of its overrun from the put itself, and the consumer from its take: a take between
// the put and a later status check empties the ring, and the check would find nothing lost.
TEST_F(Ring, AnOverrunIsToldByThePutAndByTheTakeThatCrossesIt) {
    constexpr CIRBUF_IndexType kPacket = 512;
    std::vector<std::int16_t> run(kPacket);
    // Totals of 512, 1024 and 1536 against a ring of 1024: the second put fills it exactly, the
    // third overwrites the first packet.
    const CIRBUF_Error expected[3] = {CIRBUF_NO_ERROR, CIRBUF_BUFFER_FULL, CIRBUF_DATA_LOST};
    for (std::uint32_t p = 0; p < 3; ++p) {
        for (std::uint32_t i = 0; i < kPacket; ++i)
            run[i] = static_cast<std::int16_t>(p * kPacket + i);
        EXPECT_EQ(CIRBUF_PutRun(&param, storage.data(), run.data(), kPacket), expected[p]) << "put " << p;
    }
    std::vector<std::int16_t> out(kSize);
    CIRBUF_IndexType skipped = 0;
    EXPECT_EQ(CIRBUF_TakeRun(&param, storage.data(), out.data(), kSize, &skipped), kSize);
    EXPECT_EQ(skipped, kPacket) << "the take passed over samples 0..511, which are gone";
    EXPECT_EQ(out[0], 512);
    EXPECT_EQ(out[kSize - 1], 1535);
    EXPECT_EQ(CIRBUF_GetStatus(&param), CIRBUF_BUFFER_EMPTY) << "a status check now sees no loss";

    // Once the consumer is back within the ring, neither side sees a loss any more.
    EXPECT_EQ(CIRBUF_PutRun(&param, storage.data(), run.data(), kPacket), CIRBUF_NO_ERROR);
    // The take must also set skipped back to 0, as it still holds 512 from the take before.
    EXPECT_EQ(CIRBUF_TakeRun(&param, storage.data(), out.data(), kSize, &skipped), kPacket);
    EXPECT_EQ(skipped, 0u);
}

// After a loss the take passes over the fewest whole frames that reach the oldest element held, however
// far the producer ran ahead, so that each element keeps its place in its frame.
struct LossCase {
    CIRBUF_IndexType frameLength;
    std::uint32_t put; // elements put, numbered from 0
};

class FrameAfterLoss : public Ring, public ::testing::WithParamInterface<LossCase> {};

// Head starts at 0, so a frame begins at each multiple of frameLength. With frames of 3 and 1028
// put, 4 elements are overwritten; the take skips 6 and returns 1022.
TEST_P(FrameAfterLoss, TheTakePassesOverWholeFramesToTheNewest) {
    const LossCase c = GetParam();
    PutNumbered(0, c.put);
    std::vector<std::int16_t> out(kSize);
    CIRBUF_IndexType skipped = 0;
    const CIRBUF_IndexType got =
        CIRBUF_TakeRun(&param, storage.data(), out.data(), kSize, &skipped, c.frameLength);
    // The comparison keeps the unsigned subtraction from wrapping when nothing was overwritten.
    const std::uint32_t overwritten = c.put > kSize ? c.put - kSize : 0;
    EXPECT_GE(skipped, overwritten) << "nothing overwritten is read";
    EXPECT_LT(skipped, overwritten + c.frameLength) << "no more than a frame's rest beyond it";
    // Together with the two bounds above, this leaves just one possible value: the overwritten
    // count rounded up to a whole frame.
    EXPECT_EQ(skipped % c.frameLength, 0u) << "whole frames";
    EXPECT_EQ(got, c.put - skipped);
    for (CIRBUF_IndexType i = 0; i < got; ++i)
        ASSERT_EQ(out[i], static_cast<std::int16_t>(skipped + i)) << i;
}

// Frames of 3 and 7 do not divide the ring's size, so a frame's place in storage shifts from pass
// to pass; 16 with 1024 put is the case without loss.
INSTANTIATE_TEST_SUITE_P(Ring, FrameAfterLoss,
                         ::testing::Values(LossCase{1, 1500}, LossCase{3, 1025}, LossCase{3, 1026},
                                           LossCase{3, 1027}, LossCase{3, 1028}, LossCase{16, 5000},
                                           LossCase{16, 1024}, LossCase{7, 40000}, LossCase{128, 1300}));

TEST_F(Ring, ASkipMovesHeadByTheCountsLowBits) {
    SetCounters(0xFFFFFF00u, 0x100u); // 512 held after tail wrapped
    // Of the 64-bit count only 0x80 reaches the 32-bit head: 0xFFFFFF00 becomes 0xFFFFFF80,
    // leaving 0x180 up to tail at 0x100.
    CIRBUF_Skip(&param, (std::uint64_t{1} << 32) + 0x80u);
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(CIRBUF_GetOutDataTotal(&param), 0xFFFFFF80u);
    EXPECT_EQ(CIRBUF_GetDataSize(&param), 0x180u);
}

TEST_F(Ring, ARunLongerThanTheRingLeavesItsLastElements) {
    PutNumbered(0, 3 * kSize + 7);
    EXPECT_EQ(CIRBUF_GetInDataTotal(&param), 3 * kSize + 7);
    // Of 3079 elements the last 1024 are 2055 to 3078. Element 2055 belongs at index 7, not 0, so
    // that later counters still find their data.
    for (CIRBUF_IndexType n = 2 * kSize + 7; n < 3 * kSize + 7; ++n)
        ASSERT_EQ(storage[n & (kSize - 1)], static_cast<std::int16_t>(n)) << n;
}

TEST_F(Ring, OneProducerAndOneConsumerPassEveryElementInOrder) {
    // Static, because a lambda that becomes a plain function pointer cannot capture. A real mutex
    // replaces the counting callbacks, whose plain integers two threads would race on.
    static std::mutex lock;
    param.EnterCriticalSection = [] { lock.lock(); };
    param.LeaveCriticalSection = [] { lock.unlock(); };
    constexpr std::uint32_t kTotal = 1u << 21;

    std::thread producer([&] {
        // Runs of 97 against takes of up to 301 fit no even part of 1024, so copies meet the end
        // of the storage at changing places.
        std::vector<std::int16_t> run(97);
        for (std::uint32_t n = 0; n < kTotal;) {
            // Only this thread adds elements, so the room found here can only grow before the put,
            // and no put overruns.
            std::uint32_t count = std::min<std::uint32_t>({97, kTotal - n, CIRBUF_GetEmptySize(&param)});
            for (std::uint32_t i = 0; i < count; ++i)
                run[i] = static_cast<std::int16_t>(n + i);
            CIRBUF_PutRun(&param, storage.data(), run.data(), count);
            n += count;
            if (count == 0) std::this_thread::yield();
        }
    });
    std::vector<std::int16_t> out(301);
    std::uint32_t received = 0;
    bool inOrder = true;
    while (received < kTotal) {
        CIRBUF_IndexType got = CIRBUF_TakeRun(&param, storage.data(), out.data(), 301);
        // Values repeat every 65536 elements, so both sides are compared as 16-bit numbers.
        for (CIRBUF_IndexType i = 0; i < got; ++i)
            inOrder = inOrder && out[i] == static_cast<std::int16_t>(received + i);
        received += got;
        if (got == 0) std::this_thread::yield();
    }
    // The thread uses param and storage by reference, so it has to end before the test does.
    producer.join();
    EXPECT_TRUE(inOrder) << "after " << received << " elements";
    EXPECT_NE(CIRBUF_GetStatus(&param), CIRBUF_DATA_LOST);
}

} // namespace
