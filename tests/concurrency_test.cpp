// The two streams and the connection under concurrent use, as ThreadSanitizer checks them: both streams
// at once with the host reading on one thread and writing on another, stops that meet a close from
// another thread, and long runs of start and stop, and of open and close. Every wait is bounded and no
// assertion measures time, so that the suite holds on a loaded machine.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace {

constexpr unsigned kSlot = 0;
constexpr std::uint32_t kPacket = 256;

class Concurrency : public SimTest {
  protected:
    void TearDown() override {
        QX_StopRealTimeAdcSampling();
        QX_StopRealTimeDacSampling();
        SimTest::TearDown();
    }

    // An E140, which streams in both directions, with counting ADC data.
    void OpenBothWays(double adcRateKhz = 100.0, double dacRateKhz = 200.0) {
        OpenModuleOfKind(QXSIM_E140);
        ASSERT_EQ(ConfigureAdcOfKind(QXSIM_E140, 1, adcRateKhz), 1);
        ASSERT_EQ(QX_E140_SetDacSyncParameters(dacRateKhz, 0, 0, nullptr), 1);
        ASSERT_EQ(QXSIM_SetAdcStreamCounting(kSlot, 1, 0), 1);
    }

    static void StartBoth() {
        ASSERT_EQ(QX_StartRealTimeAdcSampling(1u << 20, kPacket), 1);
        ASSERT_EQ(QX_StartRealTimeDacSampling(1u << 16, kPacket), 1);
    }

    static bool BothFlowing() {
        return WaitUntil([] {
            return QXSIM_AdcPacketsCompleted(kSlot) >= 2 && QXSIM_DacWordsPlayed(kSlot) >= 2 * kPacket;
        });
    }

    static void ExpectNoStreamLeft() {
        EXPECT_EQ(QXSIM_AdcPendingReads(kSlot), 0u);
        EXPECT_EQ(QXSIM_PendingDacRequests(kSlot), 0u);
        EXPECT_EQ(QXSIM_AdcStreamRunning(kSlot), 0);
        EXPECT_EQ(QXSIM_DacStreamRunning(kSlot), 0);
        short s = 0;
        std::uint32_t processed = 0, room = 0;
        EXPECT_EQ(QX_GetRealTimeAdcData(&s, 0, 0, 0, nullptr, nullptr, nullptr), 0) << "an ADC ring is left";
        EXPECT_EQ(QX_WriteRealTimeData(&s, 0, 0, &processed, &room, nullptr), 0) << "a DAC ring is left";
    }
};

// The host's DAC words: a count that the capture can be checked against word by word.
short HostWord(std::uint32_t n) {
    return static_cast<short>(n * 7 + 1);
}

TEST_F(Concurrency, BothStreamsCarryTheirDataWhileTheHostReadsAndWritesFromTwoThreads) {
    OpenBothWays();
    StartBoth();
    constexpr std::uint32_t kSamples = 200000, kChunk = 1000;

    std::atomic<bool> readerOk{true};
    std::thread reader([&] {
        std::vector<short> out(kChunk);
        std::uint16_t next = 0;
        for (std::uint32_t taken = 0; taken < kSamples && readerOk; taken += kChunk) {
            std::uint32_t processed = 0;
            unsigned char overflow = 1;
            if (QX_GetRealTimeAdcData(out.data(), kChunk, 60000, 1, &processed, nullptr, &overflow) != 1 ||
                processed != kChunk || overflow != 0)
                readerOk = false;
            for (std::uint32_t i = 0; i < processed; ++i, ++next)
                if (static_cast<std::uint16_t>(out[i]) != next) readerOk = false;
        }
    });
    std::atomic<bool> writerOk{true};
    std::thread writer([&] {
        std::vector<short> words(kChunk);
        for (std::uint32_t written = 0; written < kSamples && writerOk; written += kChunk) {
            for (std::uint32_t i = 0; i < kChunk; ++i)
                words[i] = HostWord(written + i);
            std::uint32_t processed = 0, room = 0;
            if (QX_WriteRealTimeData(words.data(), kChunk, 60000, &processed, &room, nullptr) != 1)
                writerOk = false;
        }
    });
    reader.join();
    writer.join();
    EXPECT_TRUE(readerOk) << "the ADC data lost, repeated or reordered samples";
    EXPECT_TRUE(writerOk) << "the DAC ring did not take the host's words";
    // Whole packets of what is written are played; a rest shorter than a packet stays in the ring.
    const std::uint32_t played = 2 * kPacket + kSamples / kPacket * kPacket;
    EXPECT_TRUE(WaitUntil([&] { return QXSIM_DacWordsPlayed(kSlot) >= played; }));
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);

    std::vector<short> capture(played);
    ASSERT_EQ(QXSIM_ReadDacCapture(kSlot, capture.data(), played), played);
    for (std::uint32_t p = 0; p < 2 * kPacket; ++p)
        ASSERT_EQ(capture[p], 0) << "the first two packets are silence, at " << p;
    for (std::uint32_t n = 0; n < played - 2 * kPacket; ++n)
        ASSERT_EQ(capture[2 * kPacket + n], HostWord(n)) << "host word " << n;
    EXPECT_EQ(QXSIM_AdcSamplesDropped(kSlot), 0u);
}

// One host thread closes while another stops the streams; whichever comes first stops a stream, the
// other finds it gone, and the module is released only once no service thread is left.
TEST_F(Concurrency, AStopFromAnotherThreadMeetsTheClose) {
    for (int round = 0; round < 20; ++round) {
        OpenBothWays();
        StartBoth();
        ASSERT_TRUE(BothFlowing()) << "round " << round;
        std::atomic<int> arrived{0};
        int stops[2] = {-1, -1};
        const bool dacFirst = round % 2 == 1;
        std::thread stopper([&] {
            ++arrived;
            while (arrived.load() < 2) {
            }
            stops[0] = dacFirst ? QX_StopRealTimeDacSampling() : QX_StopRealTimeAdcSampling();
            stops[1] = dacFirst ? QX_StopRealTimeAdcSampling() : QX_StopRealTimeDacSampling();
        });
        ++arrived;
        while (arrived.load() < 2) {
        }
        QX_CloseModule();
        stopper.join();
        EXPECT_EQ(stops[0], 1) << "round " << round;
        EXPECT_EQ(stops[1], 1) << "round " << round;
        EXPECT_EQ(QXSIM_LiveObjects(), 0u) << "round " << round;
        ExpectNoStreamLeft();
    }
}

// Each stream is started and stopped a thousand times, the two on threads of their own at once: the
// streams share nothing, so neither disturbs the other, and nothing of a cycle is left for the next.
TEST_F(Concurrency, AThousandStartsAndStopsOfEachStreamAtOnce) {
    OpenBothWays();
    constexpr int kCycles = 1000;
    std::atomic<int> adcFailures{0}, dacFailures{0};
    std::thread adc([&] {
        std::vector<short> out(kPacket);
        for (int i = 0; i < kCycles; ++i) {
            if (QX_StartRealTimeAdcSampling(4096, kPacket) != 1) ++adcFailures;
            if (i % 10 == 0) QX_GetRealTimeAdcData(out.data(), kPacket, 0, 0, nullptr, nullptr, nullptr);
            if (QX_StopRealTimeAdcSampling() != 1) ++adcFailures;
        }
    });
    std::thread dac([&] {
        const std::vector<short> words(2 * kPacket, 5);
        for (int i = 0; i < kCycles; ++i) {
            std::uint32_t processed = 0, room = 0;
            if (QX_StartRealTimeDacSampling(4096, kPacket) != 1) ++dacFailures;
            if (QX_WriteRealTimeData(words.data(), 2 * kPacket, 0, &processed, &room, nullptr) != 1)
                ++dacFailures;
            if (QX_StopRealTimeDacSampling() != 1) ++dacFailures;
        }
    });
    adc.join();
    dac.join();
    EXPECT_EQ(adcFailures.load(), 0);
    EXPECT_EQ(dacFailures.load(), 0);
    // Each service thread stopped the module first thing and again in its stop sequence.
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E140, QXSIM_OP_STOP_ADC_STREAM), 2u * kCycles);
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E140, QXSIM_OP_STOP_DAC_STREAM), 2u * kCycles);
    ExpectNoStreamLeft();

    // The thousand-and-first stream delivers its data as the first did.
    ASSERT_EQ(QX_StartRealTimeAdcSampling(65536, kPacket), 1);
    std::vector<short> out(5000);
    std::uint32_t processed = 0;
    ASSERT_EQ(QX_GetRealTimeAdcData(out.data(), 5000, 60000, 1, &processed, nullptr, nullptr), 1);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(out[i], static_cast<short>(i));
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
}

// A thousand opens and closes; every fiftieth close meets both streams running and must stop them.
TEST_F(Concurrency, AThousandOpensAndCloses) {
    ASSERT_EQ(QXSIM_PlaceModule(kSlot, QXSIM_E140, nullptr), 1);
    constexpr int kCycles = 1000;
    for (int i = 0; i < kCycles; ++i) {
        char name[32];
        unsigned char idx = 0;
        ASSERT_EQ(QX_OpenModule(name, &idx), 1) << "cycle " << i;
        ASSERT_EQ(idx, QXSIM_E140);
        if (i % 50 == 0) {
            ASSERT_EQ(ConfigureAdcOfKind(QXSIM_E140, 1, 100.0), 1);
            StartBoth();
        }
        QX_CloseModule();
        ASSERT_EQ(QXSIM_LiveObjects(), 0u) << "cycle " << i;
    }
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E140, QXSIM_OP_CREATE), static_cast<unsigned>(kCycles));
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E140, QXSIM_OP_RELEASE_INSTANCE), static_cast<unsigned>(kCycles));
    ExpectNoStreamLeft();
}

} // namespace
