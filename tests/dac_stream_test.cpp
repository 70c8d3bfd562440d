// The DAC stream from the host through the ring to the module: sizes, what the module plays and in what
// order, the writer's time limit and underflow flag, the service thread's failures, and the stop and the
// close while a stream runs.
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace {

class DacStream : public SimTest {
  protected:
    // Opens a module of the kind, set for its fastest DAC rate, with the stream engine in the mode.
    void OpenForStream(int kind, int mode = QXSIM_DAC_PACED) {
        OpenModuleOfKind(kind);
        if (kind == QXSIM_E140) {
            ASSERT_EQ(QX_E140_SetDacSyncParameters(200.0, 0, 0, nullptr), 1);
        } else if (kind == QXSIM_E440) {
            ASSERT_EQ(QX_E440_SetDacSyncParameters(125.0, 256, nullptr), 1);
        }
        ASSERT_EQ(QXSIM_SetDacStreamMode(0, mode), 1);
        QXSIM_ResetCounts();
    }

    struct WriteResult {
        int result;
        std::uint32_t processed, free;
        unsigned char underflow;
    };

    static WriteResult Write(const std::vector<short> &words, std::uint32_t timeout = 20000) {
        WriteResult r{-1, 0xEEEE, 0xEEEE, 0xEE};
        const short none = 0;
        r.result = QX_WriteRealTimeData(words.empty() ? &none : words.data(),
                                        static_cast<std::uint32_t>(words.size()), timeout, &r.processed,
                                        &r.free, &r.underflow);
        return r;
    }
    static std::uint32_t FreeRoom() { return Write({}).free; }
    static bool Underflow() { return Write({}).underflow == 1; }

    static std::vector<short> Captured() {
        std::vector<short> words(QXSIM_DacWordsPlayed(0));
        words.resize(QXSIM_ReadDacCapture(0, words.data(), static_cast<unsigned>(words.size())));
        return words;
    }
    static bool PlayedAtLeast(unsigned words) {
        return WaitUntil([&] { return QXSIM_DacWordsPlayed(0) >= words; });
    }

    // Host words that are easy to tell apart, beginning with the two the E440 marking is checked on.
    static std::vector<short> Pattern(std::size_t n, unsigned seed = 1) {
        std::vector<short> words(n);
        for (std::size_t i = 0; i < n; ++i)
            words[i] = static_cast<short>((i + seed) * 40503u);
        if (n > 1) {
            words[0] = static_cast<short>(0xFFFF);
            words[1] = 0x0123;
        }
        return words;
    }
};

struct SizeCase {
    std::uint32_t bufSize, packetSize;
    std::uint32_t ring, packet;
};

class DacStreamSizes : public DacStream, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(DacStreamSizes, RingAndPacketsFollowTheRequest) {
    const SizeCase &c = GetParam();
    OpenForStream(QXSIM_E140, QXSIM_DAC_FAST);
    ASSERT_EQ(QX_StartRealTimeDacSampling(c.bufSize, c.packetSize), 1);
    EXPECT_EQ(FreeRoom(), c.ring);
    // With the ring empty the module plays the two zero packets and then waits.
    ASSERT_TRUE(WaitUntil([&] { return QXSIM_DacWordsPlayed(0) == 2 * c.packet && Underflow(); }));
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
    EXPECT_EQ(QXSIM_DacWordsPlayed(0), 2 * c.packet);
}

INSTANTIATE_TEST_SUITE_P(Requests, DacStreamSizes,
                         ::testing::Values(SizeCase{1024, 100, 1024, 128}, SizeCase{1026, 0, 2048, 32},
                                           SizeCase{3000, 33, 4096, 64}, SizeCase{4096, 5000, 4096, 2048}));

TEST_F(DacStream, StartIsRefusedWithoutModuleOrWithABadSize) {
    EXPECT_EQ(QX_StartRealTimeDacSampling(1024, 32), 0) << "no module open";
    OpenForStream(QXSIM_E140);
    for (std::uint32_t bufSize : {0u, 1022u, 1023u, 1025u, 4097u, 0xFFFFFFFFu})
        EXPECT_EQ(QX_StartRealTimeDacSampling(bufSize, 32), 0) << bufSize;
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E140, QXSIM_OP_STOP_DAC_STREAM), 0u) << "no thread was started";
    EXPECT_EQ(Write({1, 2}).result, 0) << "no ring exists";
}

TEST_F(DacStream, SecondStartLeavesTheRunningStreamAlone) {
    OpenForStream(QXSIM_E140, QXSIM_DAC_STALLED);
    ASSERT_EQ(QX_StartRealTimeDacSampling(2048, 64), 1);
    ASSERT_EQ(Write(Pattern(100)).result, 1);
    EXPECT_EQ(QX_StartRealTimeDacSampling(1024, 32), 0);
    EXPECT_EQ(FreeRoom(), 2048u - 100u) << "same ring, same words";
    QXSIM_SetDacStreamMode(0, QXSIM_DAC_FAST);
    ASSERT_EQ(Write(Pattern(28, 100)).result, 1);
    ASSERT_TRUE(PlayedAtLeast(2 * 64 + 128));
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
}

struct PlayedCase {
    int kind;
    bool marked;
};

class WhatTheModulePlays : public DacStream, public ::testing::WithParamInterface<PlayedCase> {
  protected:
    // The word as the module must receive it at position p of the stream.
    short Sent(short host, std::size_t p) const {
        if (!GetParam().marked) return host;
        return static_cast<short>((host & 0x0FFF) | ((p & 1) << 12));
    }
};

TEST_P(WhatTheModulePlays, TwoZeroPacketsThenTheHostsWordsInOrder) {
    constexpr std::uint32_t kPacket = 128;
    OpenForStream(GetParam().kind);
    ASSERT_EQ(QX_StartRealTimeDacSampling(1024, kPacket), 1);
    // Written at once, before the thread has queued anything: still the zeros come first.
    const std::vector<short> host = Pattern(3 * kPacket);
    ASSERT_EQ(Write(host).result, 1);
    ASSERT_TRUE(PlayedAtLeast(5 * kPacket));
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);

    const std::vector<short> played = Captured();
    ASSERT_GE(played.size(), 5 * kPacket);
    for (std::size_t p = 0; p < kPacket; ++p)
        ASSERT_EQ(played[p], 0) << "first packet, unmarked, at " << p;
    for (std::size_t p = 0; p < kPacket; ++p)
        ASSERT_EQ(played[kPacket + p], Sent(0, p)) << "second packet at " << p;
    for (std::size_t i = 0; i < host.size(); ++i)
        ASSERT_EQ(played[2 * kPacket + i], Sent(host[i], i)) << "host word " << i;
    if (GetParam().marked) {
        EXPECT_EQ(static_cast<unsigned short>(played[2 * kPacket]), 0x0FFF);
        EXPECT_EQ(static_cast<unsigned short>(played[2 * kPacket + 1]), 0x1123);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WhatTheModulePlays,
                         ::testing::Values(PlayedCase{QXSIM_E140, false}, PlayedCase{QXSIM_E440, true}));

TEST_F(DacStream, E440FifoIsFilledWithExactlyItsLengthOfZeros) {
    constexpr unsigned kBase = QX_E440_DAC_FIFO_BASE;
    // Shorter and longer than the packet area of 64 words, and none at all.
    const unsigned short lengths[] = {40, 1000, 0};
    for (unsigned short length : lengths) {
        OpenForStream(QXSIM_E440, QXSIM_DAC_STALLED);
        ASSERT_EQ(QX_E440_SetDacSyncParameters(125.0, length, nullptr), 1);
        ASSERT_EQ(QX_StartRealTimeDacSampling(1024, 32), 1);
        ASSERT_TRUE(WaitUntil([] { return QXSIM_PendingDacRequests(0) == 2; }));
        std::vector<short> memory(length + 2);
        ASSERT_EQ(QXSIM_ReadDspMemory(0, kBase - 1, length + 2, memory.data()), 1);
        EXPECT_EQ(memory.front(), 0x5A5A) << "before the FIFO, untouched";
        for (unsigned i = 1; i <= length; ++i)
            ASSERT_EQ(memory[i], 0) << "FIFO word " << i - 1;
        EXPECT_EQ(memory.back(), 0x5A5A) << "after the FIFO, untouched";
        EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
    }
}

// The FIFO the stream fills is the one set when it started; parameters set right after the start belong
// to the next stream.
TEST_F(DacStream, TheFifoIsTheOneSetBeforeTheStart) {
    constexpr unsigned kBase = 0x3000;
    constexpr unsigned short kLength = 40;
    OpenForStream(QXSIM_E440, QXSIM_DAC_STALLED);
    ASSERT_EQ(QX_E440_SetDacSyncParameters(125.0, kLength, nullptr), 1);
    ASSERT_EQ(QX_StartRealTimeDacSampling(1024, 32), 1);
    ASSERT_EQ(QX_E440_SetDacSyncParameters(125.0, 2000, nullptr), 1);
    ASSERT_TRUE(WaitUntil([] { return QXSIM_PendingDacRequests(0) == 2; }));
    std::vector<short> memory(kLength + 1);
    ASSERT_EQ(QXSIM_ReadDspMemory(0, kBase, kLength + 1, memory.data()), 1);
    for (unsigned i = 0; i < kLength; ++i)
        ASSERT_EQ(memory[i], 0) << "FIFO word " << i;
    EXPECT_EQ(memory.back(), 0x5A5A) << "the stream filled the FIFO set after its start";
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
}

// The module runs out whenever the ring holds less than the packet it needs, not only when the ring is
// exactly empty.
TEST_F(DacStream, UnderflowIsReportedWhenTheRingHoldsLessThanAPacket) {
    constexpr std::uint32_t kPacket = 1024;
    OpenForStream(QXSIM_E140, QXSIM_DAC_FAST);
    ASSERT_EQ(QX_StartRealTimeDacSampling(16384, kPacket), 1);
    ASSERT_EQ(Write(Pattern(8 * kPacket + 100)).result, 1);
    ASSERT_TRUE(PlayedAtLeast(10 * kPacket));
    EXPECT_TRUE(WaitUntil([] { return Underflow(); })) << "100 words left, a packet needed";
    EXPECT_EQ(FreeRoom(), 16384u - 100);
    ASSERT_EQ(Write(Pattern(kPacket)).result, 1);
    ASSERT_TRUE(PlayedAtLeast(11 * kPacket));
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
}

// However long the requests' time-out, a stop is noticed in far less: three stops of a module that
// takes nothing together take less than one time-out of 2 s each would.
TEST_F(DacStream, AStopIsNoticedWellWithinTheRequestTimeOut) {
    OpenForStream(QXSIM_E440, QXSIM_DAC_STALLED);
    std::chrono::steady_clock::duration stopping{};
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(QX_StartRealTimeDacSampling(1024, 32), 1);
        ASSERT_TRUE(WaitUntil([] { return QXSIM_PendingDacRequests(0) == 2; }));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
        stopping += std::chrono::steady_clock::now() - t0;
    }
    EXPECT_LT(stopping, std::chrono::seconds(6));
}

// When the module can neither stop its DAC nor have the writes cancelled, the two requests stay queued
// after the stop; when the module takes them later, their packets and events must still be memory of the
// library's (AddressSanitizer checks it).
TEST_F(DacStream, RequestsThatOutliveTheStopAreTakenFromLiveMemory) {
    OpenForStream(QXSIM_E140, QXSIM_DAC_STALLED);
    ASSERT_EQ(QX_StartRealTimeDacSampling(1024, 32), 1);
    ASSERT_TRUE(WaitUntil([] { return QXSIM_PendingDacRequests(0) == 2; }));
    QXSIM_FailAlways(QXSIM_E140, QXSIM_OP_STOP_DAC_STREAM);
    QXSIM_FailAlways(QXSIM_E140, QXSIM_OP_QUERY_HANDLE);
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 0);
    if (QXSIM_PendingDacRequests(0) == 0) {
        // Where the transfers are the system's (Windows), they end with the thread that queued them.
        GTEST_SKIP() << "the system ended the requests with the service thread: none outlives the stop here";
    }
    EXPECT_EQ(QXSIM_PendingDacRequests(0), 2u) << "nothing could retire them";
    ASSERT_EQ(QXSIM_SetDacStreamMode(0, QXSIM_DAC_FAST), 1);
    ASSERT_TRUE(WaitUntil([] { return QXSIM_PendingDacRequests(0) == 0; }));
    EXPECT_EQ(QXSIM_DacWordsPlayed(0), 64u);
    for (short w : Captured())
        ASSERT_EQ(w, 0);

    QXSIM_ClearFaults();
    ASSERT_EQ(QX_StartRealTimeDacSampling(1024, 32), 1);
    ASSERT_EQ(Write(Pattern(32)).result, 1);
    ASSERT_TRUE(PlayedAtLeast(64 + 96));
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
}

TEST_F(DacStream, WordsShortOfAPacketWaitForTheRest) {
    constexpr std::uint32_t kPacket = 64;
    OpenForStream(QXSIM_E140, QXSIM_DAC_FAST);
    ASSERT_EQ(QX_StartRealTimeDacSampling(1024, kPacket), 1);
    ASSERT_TRUE(PlayedAtLeast(2 * kPacket));
    const std::vector<short> host = Pattern(kPacket);
    ASSERT_EQ(Write(std::vector<short>(host.begin(), host.begin() + kPacket / 2)).result, 1);
    // Time for a thread that sent half a packet to do so.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(QXSIM_DacWordsPlayed(0), 2 * kPacket);
    EXPECT_EQ(FreeRoom(), 1024u - kPacket / 2);
    ASSERT_EQ(Write(std::vector<short>(host.begin() + kPacket / 2, host.end())).result, 1);
    ASSERT_TRUE(PlayedAtLeast(3 * kPacket));
    const std::vector<short> played = Captured();
    EXPECT_EQ(std::vector<short>(played.begin() + 2 * kPacket, played.begin() + 3 * kPacket), host);
}

TEST_F(DacStream, MoreWordsThanTheRingHoldsGoThroughWithinTheTimeLimit) {
    constexpr std::uint32_t kPacket = 256;
    OpenForStream(QXSIM_E440, QXSIM_DAC_FAST);
    ASSERT_EQ(QX_StartRealTimeDacSampling(1024, kPacket), 1);
    const std::vector<short> host = Pattern(40 * kPacket + 100);
    const WriteResult r = Write(host);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.processed, host.size());
    ASSERT_TRUE(PlayedAtLeast(42 * kPacket));
    EXPECT_EQ(FreeRoom(), 1024u - 100u) << "the rest short of a packet stays in the ring";
    const std::vector<short> played = Captured();
    for (std::size_t i = 0; i < 40 * kPacket; ++i)
        ASSERT_EQ(played[2 * kPacket + i], static_cast<short>((host[i] & 0x0FFF) | ((i & 1) << 12))) << i;
}

TEST_F(DacStream, CaptureKeepsTheFirstWordsAndCountsTheRest) {
    constexpr unsigned kCapture = 1u << 20;
    OpenForStream(QXSIM_E140, QXSIM_DAC_FAST);
    ASSERT_EQ(QX_StartRealTimeDacSampling(1u << 16, 1u << 14), 1);
    ASSERT_EQ(Write(Pattern(kCapture + (1u << 15))).result, 1);
    ASSERT_TRUE(PlayedAtLeast(kCapture + (1u << 15)));
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
    const unsigned played = QXSIM_DacWordsPlayed(0);
    EXPECT_EQ(QXSIM_DacCaptureDropped(0), played - kCapture);
    EXPECT_EQ(Captured().size(), kCapture);
}

TEST_F(DacStream, ACaptureDrainedAsItPlaysKeepsEveryWord) {
    constexpr std::uint32_t kPiece = 1u << 19, kPacket = 1u << 14;
    OpenForStream(QXSIM_E140, QXSIM_DAC_FAST);
    ASSERT_EQ(QX_StartRealTimeDacSampling(1u << 16, kPacket), 1);
    const std::vector<short> host = Pattern(6 * kPiece); // three captures' worth
    std::vector<short> heard, piece(1u << 20);
    auto drain = [&] {
        const unsigned n = QXSIM_ReadDacCapture(0, piece.data(), static_cast<unsigned>(piece.size()));
        heard.insert(heard.end(), piece.data(), piece.data() + n);
        EXPECT_EQ(QXSIM_DiscardDacCapture(0, n), n);
    };
    for (std::uint32_t at = 0; at < host.size(); at += kPiece) {
        ASSERT_EQ(Write(std::vector<short>(host.data() + at, host.data() + at + kPiece)).result, 1);
        ASSERT_TRUE(PlayedAtLeast(2 * kPacket + at));
        drain();
    }
    ASSERT_TRUE(PlayedAtLeast(2 * kPacket + 6 * kPiece));
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
    drain();
    EXPECT_EQ(QXSIM_DacCaptureDropped(0), 0u);
    ASSERT_EQ(heard.size(), 2 * kPacket + 6 * kPiece);
    for (std::size_t i = 0; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], i < 2 * kPacket ? 0 : host[i - 2 * kPacket]) << i;
    EXPECT_EQ(QXSIM_DiscardDacCapture(0, 5), 0u) << "an empty capture has nothing to discard";
}

TEST_F(DacStream, WriterWaitsForRoomOnlyWithinItsLimit) {
    OpenForStream(QXSIM_E140, QXSIM_DAC_STALLED);
    ASSERT_EQ(QX_StartRealTimeDacSampling(1024, 512), 1);
    ASSERT_EQ(Write(Pattern(1000)).result, 1);
    const struct {
        std::uint32_t timeout;
        int waitsMs; // before the writer looks a last time and gives up
    } cases[] = {{0, 0}, {1, 1}, {9, 9}, {10, 10}, {25, 25}};
    for (const auto &c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const WriteResult r = Write(Pattern(50), c.timeout);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.free, 0u);
        // Sleeps last at least their time, so this lower bound holds on any machine.
        EXPECT_GE(waited, std::chrono::milliseconds(c.waitsMs)) << "limit " << c.timeout;
        EXPECT_EQ(r.processed, c.timeout == 0 ? 24u : 0u) << "what fits goes in at once";
    }
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
    EXPECT_EQ(Write({1}).result, 0) << "after the stop no ring exists";
}

// Room that the module makes while a writer waits is used, whatever the limit: a limit below the poll
// step waits that long, and the writer looks once more before it gives up. The module takes a packet
// every 1.3 ms here; on a loaded machine some tries may still find no room in time, but not every one.
TEST_F(DacStream, AWriterUsesRoomThatAppearsWithinItsLimit) {
    OpenForStream(QXSIM_E140);
    constexpr std::uint32_t kPacket = 256;
    ASSERT_EQ(QX_StartRealTimeDacSampling(1024, kPacket), 1);
    const std::vector<short> packet = Pattern(kPacket);
    for (std::uint32_t limit : {1u, 5u, 9u, 11u}) {
        int done = 0;
        for (int attempt = 0; attempt < 20 && done == 0; ++attempt) {
            WriteResult r{};
            do
                r = Write(Pattern(kPacket), 0);
            while (r.free != 0);
            done += Write(packet, limit).result == 1 ? 1 : 0;
        }
        EXPECT_EQ(done, 1) << "limit " << limit << " ms: never waited for the room the module made";
    }
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
}

TEST_F(DacStream, WriterRequiresItsPointers) {
    OpenForStream(QXSIM_E140);
    ASSERT_EQ(QX_StartRealTimeDacSampling(1024, 32), 1);
    short word = 1;
    std::uint32_t processed = 7, free = 7;
    EXPECT_EQ(QX_WriteRealTimeData(nullptr, 1, 0, &processed, &free, nullptr), 0);
    EXPECT_EQ(QX_WriteRealTimeData(&word, 1, 0, nullptr, &free, nullptr), 0);
    EXPECT_EQ(QX_WriteRealTimeData(&word, 1, 0, &processed, nullptr, nullptr), 0);
    EXPECT_EQ(processed, 7u);
    EXPECT_EQ(QX_WriteRealTimeData(&word, 1, 0, &processed, &free, nullptr), 1) << "_underflow may be null";
    EXPECT_EQ(processed, 1u);
}

TEST_F(DacStream, UnderflowIsReportedAsItStoodWhenTheCallBegan) {
    constexpr std::uint32_t kPacket = 32;
    OpenForStream(QXSIM_E140, QXSIM_DAC_FAST);
    EXPECT_EQ(QX_StartRealTimeDacSampling(1024, kPacket), 1);
    ASSERT_TRUE(WaitUntil([] { return Underflow(); }));
    ASSERT_TRUE(PlayedAtLeast(2 * kPacket));
    // The module now takes nothing more, so the thread keeps the two packets it takes from the ring.
    QXSIM_SetDacStreamMode(0, QXSIM_DAC_STALLED);
    const WriteResult r = Write(Pattern(2 * kPacket));
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.underflow, 1) << "the words of the call end the underflow only later";
    ASSERT_TRUE(WaitUntil([] { return FreeRoom() == 1024; }));
    EXPECT_EQ(Write({}).underflow, 0);
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
}

TEST_F(DacStream, KindsWithoutADacStreamFailInTheThread) {
    for (int kind : {QXSIM_E154, QXSIM_E2010}) {
        OpenModuleOfKind(kind);
        const int started = QX_StartRealTimeDacSampling(1024, 32);
        EXPECT_TRUE(started == 0 || started == 1);
        EXPECT_EQ(QX_StopRealTimeDacSampling(), 0) << kind;
        EXPECT_EQ(QX_StopRealTimeDacSampling(), 1) << "no stream any more";
    }
}

struct ThreadFailure {
    const char *what;
    int kind;
    int op;
    unsigned nth;
    unsigned short fifoLength; // E440
    bool started;              // the module's stream was started before the failure
    bool failsByItself;        // before the host's stop; else the module's stop at the host's stop fails
    unsigned moduleStops;      // StopDacStream calls: the stop sequence's is the second, once one is queued
};

class DacThreadFailure : public DacStream, public ::testing::WithParamInterface<ThreadFailure> {};

TEST_P(DacThreadFailure, EndsTheStreamAndIsReportedByTheStop) {
    const ThreadFailure &c = GetParam();
    OpenForStream(c.kind, c.started ? QXSIM_DAC_PACED : QXSIM_DAC_STALLED);
    if (c.kind == QXSIM_E440) {
        ASSERT_EQ(QX_E440_SetDacSyncParameters(125.0, c.fifoLength, nullptr), 1);
    }
    if (c.op >= 0) QXSIM_FailNthCall(c.kind, c.op, c.nth);
    ASSERT_EQ(Write({}).result, 0);
    const int started = QX_StartRealTimeDacSampling(1024, 32);
    EXPECT_TRUE(started == 0 || started == 1);
    Write(std::vector<short>(1024, 1), 0);
    // A thread that fails by itself once a request is queued stops the module's stream a second time, on
    // its way out.
    if (c.failsByItself && c.moduleStops == 2) {
        ASSERT_TRUE(WaitUntil([&] { return QXSIM_CallCount(c.kind, QXSIM_OP_STOP_DAC_STREAM) == 2; }));
    }
    // Nothing drains the ring any more: the writer fills it and then runs into its limit.
    Write(std::vector<short>(1024, 1), 0);
    EXPECT_EQ(Write({1}, 0).processed, 0u);
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 0);
    EXPECT_EQ(QXSIM_CallCount(c.kind, QXSIM_OP_STOP_DAC_STREAM), c.moduleStops);
    EXPECT_EQ(QXSIM_DacStreamRunning(0), c.failsByItself ? 0 : 1);
    // Without the module's stop, the thread's cancellation retires its two requests.
    EXPECT_EQ(QXSIM_PendingDacRequests(0), 0u) << "no request outlives the thread";
    EXPECT_EQ(Write({1}).result, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DacThreadFailure,
    ::testing::Values(
        ThreadFailure{"first_stop", QXSIM_E140, QXSIM_OP_STOP_DAC_STREAM, 1, 0, false, true, 1},
        ThreadFailure{"fifo_fill", QXSIM_E440, QXSIM_OP_WRITE_DSP_BLOCK, 1, 256, false, true, 1},
        ThreadFailure{"first_submit", QXSIM_E440, QXSIM_OP_SUBMIT_WRITE, 1, 256, false, true, 1},
        ThreadFailure{"start", QXSIM_E140, QXSIM_OP_START_DAC_STREAM, 1, 0, false, true, 2},
        ThreadFailure{"second_submit", QXSIM_E440, QXSIM_OP_SUBMIT_WRITE, 2, 256, false, true, 2},
        ThreadFailure{"requeue", QXSIM_E140, QXSIM_OP_SUBMIT_WRITE, 4, 0, true, true, 2},
        ThreadFailure{"last_stop", QXSIM_E140, QXSIM_OP_STOP_DAC_STREAM, 2, 0, false, false, 2}),
    [](const ::testing::TestParamInfo<ThreadFailure> &test) { return std::string(test.param.what); });

TEST_F(DacStream, StopEndsTheModulesStreamAndReleasesTheRing) {
    OpenForStream(QXSIM_E440);
    ASSERT_EQ(QX_StartRealTimeDacSampling(4096, 256), 1);
    ASSERT_EQ(Write(Pattern(4000)).result, 1);
    ASSERT_TRUE(PlayedAtLeast(4 * 256));
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
    EXPECT_EQ(QXSIM_DacStreamRunning(0), 0);
    EXPECT_EQ(QXSIM_PendingDacRequests(0), 0u);
    EXPECT_EQ(Write({1}).result, 0);
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 1) << "a stop without a stream";
    // A new stream starts afresh, with its own zero packets.
    const unsigned before = QXSIM_DacWordsPlayed(0);
    ASSERT_EQ(QX_StartRealTimeDacSampling(1024, 32), 1);
    ASSERT_TRUE(PlayedAtLeast(before + 64));
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
}

TEST_F(DacStream, StopIsNoticedWhileTheModuleTakesNothing) {
    OpenForStream(QXSIM_E140, QXSIM_DAC_STALLED);
    ASSERT_EQ(QX_StartRealTimeDacSampling(1024, 32), 1);
    ASSERT_TRUE(WaitUntil([] { return QXSIM_PendingDacRequests(0) == 2; }));
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
    EXPECT_EQ(QXSIM_PendingDacRequests(0), 0u);
    EXPECT_EQ(QXSIM_DacWordsPlayed(0), 0u);
}

TEST_F(DacStream, CloseStopsTheStreamBeforeReleasingTheModule) {
    OpenForStream(QXSIM_E140);
    ASSERT_EQ(QX_StartRealTimeDacSampling(1024, 64), 1);
    ASSERT_EQ(Write(Pattern(500)).result, 1);
    QX_CloseModule();
    EXPECT_EQ(QXSIM_LiveObjects(), 0u);
    EXPECT_EQ(QXSIM_DacStreamRunning(0), 0);
    EXPECT_EQ(QXSIM_PendingDacRequests(0), 0u);
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E140, QXSIM_OP_STOP_DAC_STREAM), 2u) << "at the start and at the end";
    EXPECT_EQ(Write({1}).result, 0);
}

TEST_F(DacStream, StopAndCloseFromTwoThreadsAtOnce) {
    for (int round = 0; round < 5; ++round) {
        OpenForStream(round % 2 ? QXSIM_E440 : QXSIM_E140);
        ASSERT_EQ(QX_StartRealTimeDacSampling(2048, 128), 1);
        ASSERT_EQ(Write(Pattern(1500)).result, 1);
        int stopped = -1;
        std::thread host([&] { stopped = QX_StopRealTimeDacSampling(); });
        QX_CloseModule();
        host.join();
        EXPECT_EQ(stopped, 1);
        EXPECT_EQ(QXSIM_LiveObjects(), 0u);
        EXPECT_EQ(Write({1}).result, 0);
    }
}

} // namespace
