// The real-time ADC stream against the simulator's stream engine: ring and packet sizes, counting data
// that must arrive without loss, repetition or reordering, taking with and without waiting, overrun, every
// failure of the service thread through fault injection, stops of stalled streams, and closes and stops
// that meet a running stream.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lusbapi.h"
#include "sim_fixture.h"

namespace {

constexpr unsigned kSlot = 0;

struct AdcConfig {
    bool ok;
    double adcRateKhz;  // as the module set it
    double kadrRateKhz; // frames per millisecond, as the module set it
};

// Configures the open module's ADC with `channels` entries of the table (by default the first channels)
// at the asked rate through the kind's own function.
constexpr unsigned short kFirstChannels[4] = {0, 1, 2, 3};

AdcConfig ConfigureAdc(int kind, unsigned short channels, double rateKhz,
                       const unsigned short *table = kFirstChannels) {
    AdcConfig c{false, 0, 0};
    double delay = 0;
    AdcSettings settings;
    settings.channels = channels;
    settings.table = table;
    settings.rateKhz = rateKhz;
    c.ok = ConfigureAdcOfKind(kind, settings, AdcReport{&c.kadrRateKhz, &c.adcRateKhz, &delay}) != 0;
    return c;
}

// The smallest ring (a power of two, at least 1024) that holds the given time of the stream.
std::uint32_t RingHolding(double seconds, const AdcConfig &c, unsigned short channels) {
    const double frameRateKhz = c.kadrRateKhz > 0 ? c.kadrRateKhz : c.adcRateKhz / channels;
    const double samples = seconds * frameRateKhz * 1000.0 * channels;
    std::uint32_t ring = 1024;
    while (ring < samples && ring < (1u << 26))
        ring *= 2;
    return ring;
}

struct Taken {
    int result;
    std::uint32_t processed;
    std::uint32_t rest;
    unsigned char overflow;
};

class AdcStreaming : public SimTest {
  protected:
    void TearDown() override {
        QX_StopRealTimeAdcSampling();
        SimTest::TearDown();
    }

    // Opens a module of the kind with `channels` channels at the rate, ready to stream counting data.
    AdcConfig OpenCounting(int kind, double rateKhz, unsigned short channels = 1,
                           std::uint32_t firstSample = 0) {
        OpenModuleOfKind(kind);
        AdcConfig c = ConfigureAdc(kind, channels, rateKhz);
        EXPECT_TRUE(c.ok);
        QXSIM_SetAdcStreamCounting(kSlot, 1, firstSample);
        return c;
    }

    Taken Take(std::vector<short> &out, std::uint32_t count, std::uint32_t timeoutMs, bool wait) {
        Taken t{-1, 0xDEAD, 0xDEAD, 0xEE};
        t.result = QX_GetRealTimeAdcData(out.data(), count, timeoutMs, wait ? 1 : 0, &t.processed, &t.rest,
                                         &t.overflow);
        return t;
    }

    std::uint32_t FillLevel() {
        short unused = 0;
        std::uint32_t rest = 0;
        QX_GetRealTimeAdcData(&unused, 0, 0, 0, nullptr, &rest, nullptr);
        return rest;
    }

    // Takes count samples, waiting, and checks that they continue the counting sequence from *next.
    ::testing::AssertionResult TakeCounting(std::uint32_t count, std::uint16_t *next) {
        std::vector<short> out(count);
        Taken t = Take(out, count, 0, true);
        if (t.result != 1 || t.processed != count)
            return ::testing::AssertionFailure() << "result " << t.result << ", processed " << t.processed;
        if (t.overflow != 0) return ::testing::AssertionFailure() << "overrun reported";
        for (std::uint32_t i = 0; i < count; ++i, ++*next)
            if (static_cast<std::uint16_t>(out[i]) != *next)
                return ::testing::AssertionFailure()
                       << "sample " << i << " is " << static_cast<std::uint16_t>(out[i]) << ", expected "
                       << *next;
        return ::testing::AssertionSuccess();
    }
};

// --- Sizes ---------------------------------------------------------------------------------------------

struct SizeCase {
    std::uint32_t bufSize;
    std::uint32_t packetSize;
    std::uint32_t ring;   // 0: refused
    std::uint32_t packet; // samples per request
};

class StreamSizes : public AdcStreaming, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(StreamSizes, RingAndPacketsAreRoundedOrTheStartIsRefused) {
    const SizeCase &c = GetParam();
    OpenCounting(QXSIM_E140, 100.0);
    QXSIM_SetAdcStreamUnpaced(kSlot, 1);
    if (c.ring == 0) {
        EXPECT_EQ(QX_StartRealTimeAdcSampling(c.bufSize, c.packetSize), 0);
        EXPECT_EQ(QXSIM_CallCount(QXSIM_E140, QXSIM_OP_STOP_ADC_STREAM), 0u) << "no thread may have started";
        short s = 0;
        EXPECT_EQ(QX_GetRealTimeAdcData(&s, 0, 0, 0, nullptr, nullptr, nullptr), 0) << "no ring may exist";
        return;
    }
    ASSERT_EQ(QX_StartRealTimeAdcSampling(c.bufSize, c.packetSize), 1);
    std::uint32_t words = 0;
    ASSERT_TRUE(WaitUntil([] { return QXSIM_AdcLastRequest(kSlot, nullptr, nullptr) == 1; }));
    QXSIM_AdcLastRequest(kSlot, &words, nullptr);
    EXPECT_EQ(words, c.packet);

    // Unread, the ring overruns; from then on it announces exactly its size.
    std::vector<short> out(2 * c.ring);
    ASSERT_TRUE(WaitUntil([&] { return Take(out, 0, 0, false).overflow == 1; }));
    Taken t = Take(out, 2 * c.ring, 0, false);
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.processed, c.ring);
    EXPECT_EQ(t.rest, 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, StreamSizes,
                         ::testing::Values(SizeCase{1024, 256, 1024, 256}, SizeCase{1026, 256, 2048, 256},
                                           SizeCase{3000, 256, 4096, 256}, SizeCase{3000, 5000, 4096, 2048},
                                           SizeCase{1024, 0, 1024, 32}, SizeCase{1024, 1, 1024, 32},
                                           SizeCase{2048, 33, 2048, 64}, SizeCase{1024, 1000, 1024, 512},
                                           SizeCase{65536, 1000, 65536, 1024}, SizeCase{1023, 256, 0, 0},
                                           SizeCase{1025, 256, 0, 0}, SizeCase{3001, 256, 0, 0},
                                           SizeCase{0, 256, 0, 0}, SizeCase{2, 256, 0, 0},
                                           SizeCase{0x80000002u, 256, 0, 0},
                                           SizeCase{0xFFFFFFFEu, 256, 0, 0}));

TEST_F(AdcStreaming, EightRequestsCarryThePacketAndItsDurationPlusTwoSeconds) {
    AdcConfig c = OpenCounting(QXSIM_E440, 100.0);
    QXSIM_SetAdcStreamStalled(kSlot, 1);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(8192, 4096), 1);
    ASSERT_TRUE(WaitUntil([] { return QXSIM_AdcStreamRunning(kSlot) == 1; }));
    EXPECT_EQ(QXSIM_AdcPendingReads(kSlot), 8u);
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E440, QXSIM_OP_SUBMIT_READ), 8u);
    std::uint32_t words = 0, timeOut = 0;
    QXSIM_AdcLastRequest(kSlot, &words, &timeOut);
    EXPECT_EQ(words, 4096u);
    EXPECT_EQ(timeOut, static_cast<std::uint32_t>(4096 / c.adcRateKhz + 2000));
}

// Run in a process of its own, where no ADC parameters have been set since the library was loaded.
int StartWithoutAdcParameters(int kind) {
    QXSIM_PlaceModule(kSlot, kind, nullptr);
    QXSIM_SetFirmwareRunning(kSlot, 1);
    char name[32];
    unsigned char idx = 0;
    if (QX_OpenModule(name, &idx) != 1) return 2;
    if (QX_StartRealTimeAdcSampling(4096, 256) != 0) return 3;
    short s = 0;
    if (QX_GetRealTimeAdcData(&s, 0, 0, 0, nullptr, nullptr, nullptr) != 0) return 4; // no ring
    if (QXSIM_CallCount(kind, QXSIM_OP_STOP_ADC_STREAM) != 0) return 5;               // no thread
    return 0;
}

TEST_F(AdcStreaming, StartWithoutAdcParametersIsRefusedAndAllocatesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int kind : {QXSIM_E154, QXSIM_E140, QXSIM_E440, QXSIM_E2010})
        EXPECT_EXIT(std::exit(StartWithoutAdcParameters(kind)), ::testing::ExitedWithCode(0), "") << kind;
}

TEST_F(AdcStreaming, StartWithoutAModuleIsRefused) {
    EXPECT_EQ(QX_StartRealTimeAdcSampling(4096, 256), 0);
}

// --- Data ----------------------------------------------------------------------------------------------

class EveryKind : public AdcStreaming, public ::testing::WithParamInterface<int> {};

TEST_P(EveryKind, CountingDataArrivesIntactAcrossManyRingWraps) {
    const unsigned short channels = 2;
    const std::uint32_t first = 65536 - 300; // the codes wrap at 2^16 early on
    AdcConfig c = OpenCounting(GetParam(), 10.0, channels, first);
    // The ring holds about a quarter of a second of the module's pace, so the test takes about a second.
    const std::uint32_t ring = RingHolding(0.25, c, channels);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(ring, ring / 16), 1);

    std::uint16_t next = static_cast<std::uint16_t>(first);
    const std::uint32_t chunk = ring / 5 + 3; // unaligned to packets and ring
    for (std::uint32_t taken = 0; taken < 4 * ring; taken += chunk)
        ASSERT_TRUE(TakeCounting(chunk, &next)) << "after " << taken << " samples";
    EXPECT_EQ(QXSIM_AdcSamplesDropped(kSlot), 0u);
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
    EXPECT_EQ(QXSIM_AdcPendingReads(kSlot), 0u);
    EXPECT_EQ(QXSIM_AdcStreamRunning(kSlot), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind,
                         ::testing::Values(QXSIM_E154, QXSIM_E140, QXSIM_E440, QXSIM_E2010));

TEST_F(AdcStreaming, ARestartedStreamBeginsAtTheModulesFirstSampleAgain) {
    OpenCounting(QXSIM_E140, 100.0, 1, 500);
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(QX_StartRealTimeAdcSampling(65536, 64), 1);
        std::uint16_t next = 500;
        ASSERT_TRUE(TakeCounting(1000, &next)) << "run " << run;
        ASSERT_EQ(QX_StopRealTimeAdcSampling(), 1);
    }
}

TEST_F(AdcStreaming, WithoutCountingEachEntryCarriesItsChannelsSignalInTableOrder) {
    OpenModuleOfKind(QXSIM_E140);
    const unsigned short table[3] = {3, 1, 0};
    AdcConfig c = ConfigureAdc(QXSIM_E140, 3, 100.0, table);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(QXSIM_SetAdcFixedCode(kSlot, 1, -200), 1);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(65536, 96), 1);
    std::vector<short> out(3000);
    ASSERT_EQ(Take(out, 3000, 0, true).processed, 3000u);
    for (std::size_t frame = 0; frame < 1000; ++frame)
        ASSERT_EQ(out[3 * frame + 1], -200) << "frame " << frame;
    // The first frame's samples follow each other at the ADC rate from the start.
    for (unsigned position : {0u, 2u}) {
        std::int16_t expected = 0;
        ASSERT_EQ(QXSIM_AdcSignalCode(kSlot, table[position], position / (c.adcRateKhz * 1000.0), &expected),
                  1);
        EXPECT_EQ(out[position], expected) << "position " << position;
    }
}

// A clock sped up without bound, or a record no module would settle on, still paces by defined
// arithmetic: the stream delivers or waits, and stops.
TEST_F(AdcStreaming, AModuleClockOfAnyRateKeepsTheStreamWorking) {
    OpenCounting(QXSIM_E2010, 10000.0);
    ASSERT_EQ(QXSIM_SetAdcStreamSpeedup(kSlot, 1e300), 1);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(65536, 4096), 1);
    std::vector<short> out(4096);
    EXPECT_EQ(Take(out, 4096, 20000, true).result, 1);
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
    const unsigned completed = QXSIM_AdcPacketsCompleted(kSlot);

    ADC_PARS_E2010 crawling{};
    ASSERT_EQ(QXSIM_AdcPars(kSlot, &crawling, sizeof crawling), 1);
    crawling.AdcRate = 1e-300;
    crawling.KadrRate = 1e-300;
    ASSERT_EQ(QXSIM_SetAdcPars(kSlot, &crawling, sizeof crawling), 1);
    ASSERT_EQ(QXSIM_SetAdcStreamSpeedup(kSlot, 1.0), 1);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(65536, 4096), 1);
    ASSERT_TRUE(WaitUntil([] { return QXSIM_AdcPendingReads(kSlot) == 8; }));
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
    EXPECT_EQ(QXSIM_AdcPacketsCompleted(kSlot), completed) << "a packet at a rate near zero";
}

// --- Taking --------------------------------------------------------------------------------------------

TEST_F(AdcStreaming, TakingNothingReportsTheFillLevel) {
    OpenCounting(QXSIM_E140, 100.0);
    QXSIM_SetAdcStreamStalled(kSlot, 1);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(4096, 256), 1);
    std::vector<short> out(1, 77);
    Taken t = Take(out, 0, 0, true);
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.processed, 0u);
    EXPECT_EQ(t.rest, 0u);
    EXPECT_EQ(t.overflow, 0);
    EXPECT_EQ(out[0], 77);

    t = Take(out, 1, 0, false);
    EXPECT_EQ(t.result, 1) << "an empty ring is no failure";
    EXPECT_EQ(t.processed, 0u);
    EXPECT_EQ(out[0], 77);
}

TEST_F(AdcStreaming, WithoutWaitingEveryReadySampleIsDelivered) {
    OpenCounting(QXSIM_E140, 100.0);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(65536, 64), 1);
    ASSERT_TRUE(WaitUntil([&] { return FillLevel() >= 128; }));
    QXSIM_SetAdcStreamStalled(kSlot, 1);
    std::vector<short> out(65536);
    Taken t = Take(out, 65536, 0, false);
    EXPECT_EQ(t.result, 1);
    EXPECT_GE(t.processed, 128u);
    EXPECT_EQ(t.processed % 64, 0u) << "whole packets only";
    EXPECT_EQ(t.rest, 0u);
    for (std::uint32_t i = 0; i < t.processed; ++i)
        ASSERT_EQ(out[i], static_cast<short>(i));
}

TEST_F(AdcStreaming, WaitingDeliversExactlyTheCountAskedFor) {
    OpenCounting(QXSIM_E140, 100.0);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(65536, 64), 1);
    std::vector<short> out(1000, 0);
    Taken t = Take(out, 1000, 0, true);
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.processed, 1000u);
    for (std::size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(out[i], static_cast<short>(i));
    t = Take(out, 1000, 60000, true);
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(out[0], 1000);
}

TEST_F(AdcStreaming, WaitingEndsByItsTimeLimitWithoutTakingAnything) {
    OpenCounting(QXSIM_E140, 100.0);
    QXSIM_SetAdcStreamStalled(kSlot, 1);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(4096, 256), 1);
    std::vector<short> out(100, 77);
    for (std::uint32_t limit : {1u, 10u, 25u, 30u}) {
        Taken t = Take(out, 100, limit, true);
        EXPECT_EQ(t.result, 0) << limit;
        EXPECT_EQ(t.processed, 0u);
        EXPECT_EQ(t.rest, 0u);
        EXPECT_EQ(t.overflow, 0);
        EXPECT_EQ(out[0], 77);
    }
}

TEST_F(AdcStreaming, NoRingOrNoDestinationWritesNothing) {
    std::vector<short> out(10, 77);
    Taken t = Take(out, 10, 0, false);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.processed, 0xDEADu);
    EXPECT_EQ(t.rest, 0xDEADu);
    EXPECT_EQ(t.overflow, 0xEE);

    OpenCounting(QXSIM_E140, 100.0);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(4096, 256), 1);
    std::uint32_t processed = 0xDEAD;
    EXPECT_EQ(QX_GetRealTimeAdcData(nullptr, 10, 0, 0, &processed, nullptr, nullptr), 0);
    EXPECT_EQ(processed, 0xDEADu);
}

// Runs a waiting take on another thread; when it has not ended by itself within the bound, a thread error
// is injected to release it, and the take counts as having waited.
bool WaitingTakeEndsByItself(std::uint32_t count, int kind, int *result) {
    std::atomic<bool> done{false};
    std::thread host([&] {
        std::vector<short> out(count);
        *result = QX_GetRealTimeAdcData(out.data(), count, 0, 1, nullptr, nullptr, nullptr);
        done = true;
    });
    bool byItself = WaitUntil([&] { return done.load(); }, std::chrono::seconds(10));
    if (!byItself) QXSIM_FailAlways(kind, QXSIM_OP_SUBMIT_READ);
    host.join();
    return byItself;
}

TEST_F(AdcStreaming, WaitingForMoreThanTheRingCanHoldFailsAtOnce) {
    OpenCounting(QXSIM_E140, 100.0);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(1024, 32), 1);
    int result = -1;
    EXPECT_TRUE(WaitingTakeEndsByItself(1025, QXSIM_E140, &result));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(WaitingTakeEndsByItself(1024, QXSIM_E140, &result)) << "a full ring is there to take";
    EXPECT_EQ(result, 1);
}

// --- Overrun -------------------------------------------------------------------------------------------

TEST_F(AdcStreaming, OverrunStaysReportedForThatStreamOnly) {
    OpenCounting(QXSIM_E440, 100.0);
    QXSIM_SetAdcStreamUnpaced(kSlot, 1);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(1024, 256), 1);
    std::vector<short> out(1024);
    ASSERT_TRUE(WaitUntil([&] { return Take(out, 0, 0, false).overflow == 1; }));
    QXSIM_SetAdcStreamStalled(kSlot, 1);
    for (int call = 0; call < 3; ++call) {
        Taken t = Take(out, 1024, 0, false);
        EXPECT_EQ(t.result, 1);
        EXPECT_EQ(t.overflow, 1) << "call " << call;
    }
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1) << "an overrun is no thread error";

    ASSERT_EQ(QX_StartRealTimeAdcSampling(1024, 256), 1);
    EXPECT_EQ(Take(out, 0, 0, false).overflow, 0) << "the new stream has lost nothing";
}

// A reader that takes as fast as it can meets the service thread at every point of its put: whichever
// call first returns samples from after a loss must already report it. The module holds its packets back
// for a while and then delivers them at once, far more than the ring holds.
TEST_F(AdcStreaming, TheFirstCallThatReturnsSamplesFromAfterALossReportsIt) {
    OpenCounting(QXSIM_E440, 200.0);
    constexpr int kRounds = 40;
    int lossesSeen = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::uint64_t droppedBefore = QXSIM_AdcSamplesDropped(kSlot);
        ASSERT_EQ(QX_StartRealTimeAdcSampling(1024, 512), 1);
        std::atomic<bool> stop{false}, sawOverflow{false};
        std::atomic<int> unreported{0}, gaps{0}, failures{0};
        std::thread reader([&] {
            std::vector<short> out(1024);
            std::uint16_t next = 0;
            while (!stop.load()) {
                std::uint32_t processed = 0;
                unsigned char overflow = 0;
                if (QX_GetRealTimeAdcData(out.data(), 1024, 0, 0, &processed, nullptr, &overflow) != 1)
                    ++failures;
                for (std::uint32_t i = 0; i < processed; ++i, ++next) {
                    if (static_cast<std::uint16_t>(out[i]) == next) continue;
                    ++gaps;
                    if (!overflow) ++unreported;
                    next = static_cast<std::uint16_t>(out[i]);
                }
                if (overflow) {
                    sawOverflow = true;
                    return;
                }
                if (processed == 0) std::this_thread::yield();
            }
        });
        ASSERT_TRUE(WaitUntil([] { return QXSIM_AdcPacketsCompleted(kSlot) >= 1; }));
        QXSIM_SetAdcStreamStalled(kSlot, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        const unsigned held = QXSIM_AdcPacketsCompleted(kSlot);
        QXSIM_SetAdcStreamStalled(kSlot, 0);
        // The eight held back and as many after them: the burst is over, and any loss in it has happened
        // or is about to, as the service thread copies the last packets.
        ASSERT_TRUE(WaitUntil([&] { return QXSIM_AdcPacketsCompleted(kSlot) >= held + 16; }));
        stop = true;
        reader.join();
        std::vector<short> probe(1);
        const bool reported = sawOverflow.load() || Take(probe, 0, 0, false).overflow == 1;
        EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
        EXPECT_EQ(failures.load(), 0);
        lossesSeen += reported ? 1 : 0;
        // A module starved of requests for long (under a slow checker) loses samples itself, and the gaps
        // they leave are not the ring's to report.
        if (QXSIM_AdcSamplesDropped(kSlot) != droppedBefore) continue;
        EXPECT_EQ(unreported.load(), 0) << "round " << round << ": samples after a loss, no overflow";
        if (gaps.load() > 0) {
            EXPECT_TRUE(reported) << "round " << round << ": a loss the flag never reports";
        }
    }
    EXPECT_GT(lossesSeen, 0) << "no round overran the ring: the test shows nothing";
}

// After a stall far longer than the ring, the host receives the newest data: each read in order, never a
// sample repeated or stepping back, each at its channel's place (whole frames lost), the first at most a
// ring before the newest; the counts place every read in the stream. Counting data makes each sample's
// code its position in the stream.
class AfterAStall : public AdcStreaming, public ::testing::WithParamInterface<unsigned short> {
  protected:
    struct Counts {
        std::uint64_t acquired = 0, delivered = 0, lost = 0;
    };
    static Counts StreamCounts() {
        Counts c;
        EXPECT_EQ(QX_GetAdcStreamCounts(&c.acquired, &c.delivered, &c.lost), 1);
        return c;
    }

    // Stalls the host, then takes 20 reads of 900 samples and checks them.
    void StallAndRead(unsigned short channels) {
        constexpr std::uint32_t kRing = 1024, kPacket = 256, kRead = 900;
        ASSERT_EQ(QX_StartRealTimeAdcSampling(kRing, kPacket), 1);
        ASSERT_TRUE(WaitUntil([] { return StreamCounts().acquired > 40 * kRing; }));
        const std::uint64_t newestBefore = StreamCounts().acquired;
        std::vector<short> out(kRead);
        std::uint64_t next = 0;
        for (int read = 0; read < 20; ++read) {
            const Taken t = Take(out, kRead, 0, true);
            ASSERT_EQ(t.result, 1) << "read " << read;
            ASSERT_GT(t.processed, 0u);
            EXPECT_EQ(t.overflow, 1) << "the loss stays reported";
            const Counts c = StreamCounts();
            EXPECT_EQ(c.lost % channels, 0u) << "whole frames lost, read " << read;
            const std::uint64_t first = c.delivered + c.lost - t.processed;
            if (read == 0) {
                EXPECT_GT(c.lost, 0u);
                EXPECT_LE(newestBefore, first + kRing + kPacket) << "the first sample is of the newest";
            }
            ASSERT_GE(first, next) << "read " << read << " steps back";
            for (std::uint32_t i = 0; i < t.processed; ++i)
                ASSERT_EQ(static_cast<std::uint16_t>(out[i]), static_cast<std::uint16_t>(first + i))
                    << "read " << read << ", sample " << i;
            next = first + t.processed;
        }
        const Counts end = StreamCounts();
        EXPECT_LE(end.delivered + end.lost, end.acquired);
    }
};

TEST_P(AfterAStall, ReadsResumeInOrderWithWholeFramesLost) {
    const unsigned short channels = GetParam();
    OpenModuleOfKind(QXSIM_E440);
    ASSERT_TRUE(ConfigureAdc(QXSIM_E440, channels, 400.0, kFirstChannelsTable).ok);
    // The simulated module drops samples itself when its requests are not queued again in time (a
    // starved service thread), which shows as gaps the library cannot see: such a run is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QXSIM_SetAdcStreamCounting(kSlot, 1, 0);
        const std::uint64_t droppedBefore = QXSIM_AdcSamplesDropped(kSlot);
        StallAndRead(channels);
        ASSERT_EQ(QX_StopRealTimeAdcSampling(), 1);
        if (HasFailure() || QXSIM_AdcSamplesDropped(kSlot) == droppedBefore) return;
    }
    GTEST_SKIP() << "the simulated module dropped samples in every run";
}

INSTANTIATE_TEST_SUITE_P(Channels, AfterAStall, ::testing::Values(1, 3, 16));

TEST_F(AdcStreaming, CountsStartAtZeroAndOutliveTheStop) {
    OpenCounting(QXSIM_E440, 100.0);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(4096, 256), 1);
    std::uint16_t next = 0;
    ASSERT_TRUE(TakeCounting(3000, &next));
    ASSERT_EQ(QX_StopRealTimeAdcSampling(), 1);
    std::uint64_t acquired = 0, delivered = 0, lost = 7;
    EXPECT_EQ(QX_GetAdcStreamCounts(&acquired, &delivered, &lost), 1);
    EXPECT_EQ(delivered, 3000u);
    EXPECT_EQ(lost, 0u);
    EXPECT_GE(acquired, 3000u);
    EXPECT_EQ(acquired % 256, 0u) << "whole packets";
    EXPECT_EQ(QX_GetAdcStreamCounts(nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(4096, 256), 1);
    EXPECT_EQ(QX_GetAdcStreamCounts(nullptr, &delivered, &lost), 1);
    EXPECT_EQ(delivered + lost, 0u) << "a new stream counts anew";
}

// Samples that arrive while a read waits are taken, whatever the limit: a limit below the poll step waits
// that long, and the read looks once more before it gives up. A packet comes every 0.64 ms here; on a
// loaded machine some tries may still time out, but not every one.
TEST_F(AdcStreaming, AWaitingReadTakesSamplesThatArriveWithinItsLimit) {
    OpenCounting(QXSIM_E440, 400.0);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(1 << 16, 256), 1);
    std::vector<short> out(1 << 16);
    for (std::uint32_t limit : {1u, 5u, 9u, 11u}) {
        int done = 0;
        for (int attempt = 0; attempt < 20 && done == 0; ++attempt) {
            ASSERT_EQ(Take(out, 0, 0, false).result, 1);
            const std::uint32_t held = FillLevel();
            // Everything held and a few more than are there: they come with the next packet.
            done += Take(out, held + 100, limit, true).result == 1 ? 1 : 0;
        }
        EXPECT_EQ(done, 1) << "limit " << limit << " ms: gave up on samples that came in time";
    }
}

// --- Failures of the service thread --------------------------------------------------------------------

struct ThreadFailure {
    const char *what;
    int op;
    unsigned nth;
    bool streamedFirst;   // the failure comes after packets have arrived
    unsigned moduleStops; // StopAdcStream calls: the stop sequence's is the second, once one is queued
};

void PrintTo(const ThreadFailure &f, std::ostream *os) {
    *os << f.what;
}

class ThreadFailures : public AdcStreaming, public ::testing::WithParamInterface<ThreadFailure> {};

TEST_P(ThreadFailures, EndTheThreadWithTheModuleStoppedAndNothingPending) {
    const ThreadFailure &f = GetParam();
    OpenCounting(QXSIM_E140, 100.0);
    QXSIM_FailNthCall(QXSIM_E140, f.op, f.nth);
    QX_StartRealTimeAdcSampling(65536, 1024); // 0 or 1, as the thread was quick or not to fail
    if (f.streamedFirst) {
        ASSERT_TRUE(WaitUntil([] { return QXSIM_AdcPacketsCompleted(kSlot) >= 1; }));
    }
    int result = -1;
    EXPECT_TRUE(WaitingTakeEndsByItself(65536, QXSIM_E140, &result)) << "a waiting take must see the error";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 0);
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E140, QXSIM_OP_STOP_ADC_STREAM), f.moduleStops);
    EXPECT_EQ(QXSIM_AdcStreamRunning(kSlot), 0) << "the thread left the module streaming";
    EXPECT_EQ(QXSIM_AdcPendingReads(kSlot), 0u) << "the thread left requests queued";
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1) << "no stream is left to stop";

    // Nothing of the failed stream is filled into the next one's memory.
    QXSIM_ClearFaults();
    ASSERT_EQ(QX_StartRealTimeAdcSampling(65536, 1024), 1);
    std::uint16_t next = 0;
    EXPECT_TRUE(TakeCounting(5000, &next));
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, ThreadFailures,
                         ::testing::Values(ThreadFailure{"FirstStop", QXSIM_OP_STOP_ADC_STREAM, 1, false, 1},
                                           ThreadFailure{"FirstSubmit", QXSIM_OP_SUBMIT_READ, 1, false, 1},
                                           ThreadFailure{"FifthSubmit", QXSIM_OP_SUBMIT_READ, 5, false, 2},
                                           ThreadFailure{"EighthSubmit", QXSIM_OP_SUBMIT_READ, 8, false, 2},
                                           ThreadFailure{"Start", QXSIM_OP_START_ADC_STREAM, 1, false, 2},
                                           ThreadFailure{"FirstRequeue", QXSIM_OP_SUBMIT_READ, 9, true, 2},
                                           ThreadFailure{"LaterRequeue", QXSIM_OP_SUBMIT_READ, 40, true, 2}),
                         [](const ::testing::TestParamInfo<ThreadFailure> &test) {
                             return std::string(test.param.what);
                         });

TEST_F(AdcStreaming, AFailingStopInTheStopSequenceIsReportedByTheStop) {
    OpenCounting(QXSIM_E154, 100.0);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(4096, 64), 1);
    ASSERT_TRUE(WaitUntil([] { return QXSIM_AdcPacketsCompleted(kSlot) >= 2; }));
    // The module goes on streaming; stalled, it fills nothing into the released packets meanwhile.
    QXSIM_SetAdcStreamStalled(kSlot, 1);
    QXSIM_FailNthCall(QXSIM_E154, QXSIM_OP_STOP_ADC_STREAM, 1);
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 0);
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E154, QXSIM_OP_STOP_ADC_STREAM), 2u);
}

TEST_F(AdcStreaming, AFailingCancellationIsReportedByTheStop) {
    OpenCounting(QXSIM_E154, 100.0);
    ASSERT_EQ(QXSIM_FailAdcCancel(kSlot, 1), 1);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(4096, 64), 1);
    ASSERT_TRUE(WaitUntil([] { return QXSIM_AdcPacketsCompleted(kSlot) >= 2; }));
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 0);
    EXPECT_EQ(QXSIM_AdcPendingReads(kSlot), 0u) << "the module's stop retired the requests";
}

// When the module can neither be stopped nor its reads cancelled, its requests stay queued after the stop;
// what they complete into later must still be memory of the library's (AddressSanitizer checks it).
TEST_F(AdcStreaming, RequestsThatOutliveTheStopCompleteIntoLiveMemory) {
    OpenCounting(QXSIM_E154, 100.0);
    if (QXSIM_FailAdcCancel(kSlot, 1) == 0) {
        GTEST_SKIP() << "cancellation does not reach the simulator here";
    }
    ASSERT_EQ(QX_StartRealTimeAdcSampling(4096, 64), 1);
    ASSERT_TRUE(WaitUntil([] { return QXSIM_AdcPacketsCompleted(kSlot) >= 2; }));
    QXSIM_SetAdcStreamStalled(kSlot, 1);
    // The service thread re-queues what completed before the stall, however late it runs.
    ASSERT_TRUE(WaitUntil([] { return QXSIM_AdcPendingReads(kSlot) == 8u; }));
    QXSIM_FailAlways(QXSIM_E154, QXSIM_OP_STOP_ADC_STREAM);
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 0);
    if (QXSIM_AdcPendingReads(kSlot) == 0) {
        // Where the transfers are the system's (Windows), they end with the thread that queued them.
        QXSIM_SetAdcStreamStalled(kSlot, 0);
        GTEST_SKIP() << "the system ended the requests with the service thread: none outlives the stop here";
    }
    EXPECT_EQ(QXSIM_AdcPendingReads(kSlot), 8u) << "nothing could retire them";
    const unsigned completed = QXSIM_AdcPacketsCompleted(kSlot);
    QXSIM_SetAdcStreamStalled(kSlot, 0);
    ASSERT_TRUE(WaitUntil([] { return QXSIM_AdcPendingReads(kSlot) == 0; }));
    EXPECT_EQ(QXSIM_AdcPacketsCompleted(kSlot), completed + 8);

    // The library goes on as before.
    QXSIM_ClearFaults();
    QXSIM_FailAdcCancel(kSlot, 0);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(4096, 64), 1);
    std::uint16_t next = 0;
    EXPECT_TRUE(TakeCounting(1000, &next));
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
}

// After a re-queue failure the ring still holds the packet that came before it: a take delivers from it
// and still fails, with the rest counted from what was ready.
TEST_F(AdcStreaming, ATakeAfterTheThreadFailedDeliversAndFails) {
    OpenCounting(QXSIM_E140, 100.0);
    QXSIM_FailNthCall(QXSIM_E140, QXSIM_OP_SUBMIT_READ, 9);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(8192, 1024), 1);
    ASSERT_TRUE(WaitUntil(
        [] { return QXSIM_AdcStreamRunning(kSlot) == 0 && QXSIM_AdcPacketsCompleted(kSlot) >= 1; }));
    ASSERT_TRUE(WaitUntil([&] { return FillLevel() == 1024; }));
    std::vector<short> out(100);
    Taken t = Take(out, 100, 0, false);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.processed, 100u);
    EXPECT_EQ(t.rest, 924u);
    EXPECT_EQ(t.overflow, 0);
    for (std::size_t i = 0; i < 100; ++i)
        ASSERT_EQ(out[i], static_cast<short>(i));
}

TEST_F(AdcStreaming, AWaitingTakeSleepsUntilItsLimit) {
    OpenCounting(QXSIM_E140, 100.0);
    QXSIM_SetAdcStreamStalled(kSlot, 1);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(4096, 256), 1);
    std::vector<short> out(100);
    const auto t0 = std::chrono::steady_clock::now();
    Taken t = Take(out, 100, 100, true);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(t.result, 0);
    // Ten sleeps of 10 ms, then a last look: the limit counts sleeps, and each lasts at least its time.
    EXPECT_GE(waited, std::chrono::milliseconds(100));
}

// A rate that is not positive gives the longest finite request time-out, and a stop comes through however
// long the time-out: the thread does not sit out a wait that no packet ends.
class RequestTimeOutOfRate : public AdcStreaming, public ::testing::WithParamInterface<double> {};

TEST_P(RequestTimeOutOfRate, IsTheLongestFiniteOneAndAStopStillComesThrough) {
    const double rate = GetParam();
    OpenModuleOfKind(QXSIM_E140);
    // The module refuses the parameters; the block keeps what the host asked for, rate included.
    QXSIM_FailNthCall(QXSIM_E140, QXSIM_OP_APPLY_ADC_PARS, 1);
    ASSERT_EQ(ConfigureAdc(QXSIM_E140, 1, rate).ok, false);
    QXSIM_SetAdcStreamStalled(kSlot, 1);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(1u << 16, 1u << 15), 1);
    ASSERT_TRUE(WaitUntil([] { return QXSIM_AdcPendingReads(kSlot) == 8; }));
    std::uint32_t timeOut = 0;
    QXSIM_AdcLastRequest(kSlot, nullptr, &timeOut);
    if (std::isnan(rate) || rate <= 0.0) {
        EXPECT_EQ(timeOut, 0xFFFFFFFEu) << rate;
    } else {
        EXPECT_EQ(timeOut, static_cast<std::uint32_t>(32768 / rate + 2000)) << rate;
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20))
        << "the stop sat out the time-out";
    EXPECT_EQ(QXSIM_AdcPendingReads(kSlot), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, RequestTimeOutOfRate, ::testing::Values(0.0, -100.0, std::nan(""), 0.0001));

// --- Stops, closes and starts that meet a stream -------------------------------------------------------

TEST_F(AdcStreaming, AStalledStreamStopsPromptly) {
    OpenCounting(QXSIM_E2010, 1000.0);
    QXSIM_SetAdcStreamStalled(kSlot, 1);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(1u << 20, 1u << 19), 1);
    ASSERT_TRUE(WaitUntil([] { return QXSIM_AdcPendingReads(kSlot) == 8; }));
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
    EXPECT_EQ(QXSIM_AdcPendingReads(kSlot), 0u);
    EXPECT_EQ(QXSIM_AdcReadsRetired(kSlot), 8u);
    EXPECT_EQ(QXSIM_AdcStreamRunning(kSlot), 0);
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E2010, QXSIM_OP_STOP_ADC_STREAM), 2u);
}

TEST_F(AdcStreaming, AStopWithoutAStreamReturnsAtOnce) {
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
    OpenCounting(QXSIM_E140, 100.0);
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E140, QXSIM_OP_STOP_ADC_STREAM), 0u);
}

TEST_F(AdcStreaming, CloseStopsTheStreamBeforeReleasingTheModule) {
    OpenCounting(QXSIM_E440, 100.0);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(4096, 64), 1);
    ASSERT_TRUE(WaitUntil([] { return QXSIM_AdcPacketsCompleted(kSlot) >= 2; }));
    QX_CloseModule();
    EXPECT_EQ(QXSIM_LiveObjects(), 0u);
    EXPECT_EQ(QXSIM_AdcPendingReads(kSlot), 0u);
    EXPECT_EQ(QXSIM_AdcStreamRunning(kSlot), 0);
    short s = 0;
    EXPECT_EQ(QX_GetRealTimeAdcData(&s, 0, 0, 0, nullptr, nullptr, nullptr), 0) << "the ring is gone";
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
}

TEST_F(AdcStreaming, OpenStopsTheStreamOfTheModuleItCloses) {
    OpenCounting(QXSIM_E440, 100.0);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(4096, 64), 1);
    char name[32];
    unsigned char idx = 0;
    ASSERT_EQ(QX_OpenModule(name, &idx), 1);
    EXPECT_EQ(QXSIM_AdcPendingReads(kSlot), 0u);
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
}

TEST_F(AdcStreaming, StopsFromTwoThreadsAtOnceReleaseTheStreamOnce) {
    OpenCounting(QXSIM_E140, 100.0);
    for (int round = 0; round < 5; ++round) {
        QXSIM_ResetCounts();
        ASSERT_EQ(QX_StartRealTimeAdcSampling(4096, 64), 1);
        ASSERT_TRUE(WaitUntil([] { return QXSIM_AdcPendingReads(kSlot) == 8; }));
        int results[2] = {-1, -1};
        std::thread a([&] { results[0] = QX_StopRealTimeAdcSampling(); });
        std::thread b([&] { results[1] = QX_StopRealTimeAdcSampling(); });
        a.join();
        b.join();
        EXPECT_EQ(results[0], 1);
        EXPECT_EQ(results[1], 1);
        EXPECT_EQ(QXSIM_CallCount(QXSIM_E140, QXSIM_OP_STOP_ADC_STREAM), 2u)
            << "one thread, one stop sequence";
    }
}

TEST_F(AdcStreaming, TheHostsStopAndACloseMayMeet) {
    OpenCounting(QXSIM_E140, 100.0);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(4096, 64), 1);
    ASSERT_TRUE(WaitUntil([] { return QXSIM_AdcPacketsCompleted(kSlot) >= 1; }));
    int stopped = -1;
    std::thread host([&] { stopped = QX_StopRealTimeAdcSampling(); });
    QX_CloseModule();
    host.join();
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(QXSIM_LiveObjects(), 0u);
    EXPECT_EQ(QXSIM_AdcPendingReads(kSlot), 0u);
}

TEST_F(AdcStreaming, AStartWhileStreamingIsRefusedAndLeavesTheStreamRunning) {
    OpenCounting(QXSIM_E140, 100.0);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(65536, 64), 1);
    std::uint16_t next = 0;
    ASSERT_TRUE(TakeCounting(500, &next));
    EXPECT_EQ(QX_StartRealTimeAdcSampling(4096, 256), 0);
    ASSERT_TRUE(TakeCounting(500, &next)) << "the running stream lost its ring or its data";
    std::uint32_t words = 0;
    QXSIM_AdcLastRequest(kSlot, &words, nullptr);
    EXPECT_EQ(words, 64u);
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E140, QXSIM_OP_STOP_ADC_STREAM), 1u) << "no second thread";
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
}

} // namespace
