// The two streams and the connection under concurrent use, as ThreadSanitizer checks them: both streams
// at once with the host reading on one thread and writing on another, stops that meet a close from
// another thread, long runs of start and stop, and of open and close, and the calls a host with parallel
// loops makes at once: two starts, two opens or closes, a stop or close while another thread waits for
// data, and an open or close while another thread is inside a call that reaches the module. Every wait is
// bounded and no assertion measures time, so that the suite holds on a loaded machine.
#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <cstdint>
#include <thread>
#include <tuple>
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

// Returns once both threads of a pair have arrived. The waiter gives its processor up while it waits:
// under valgrind, which runs one thread at a time, a bare spin holds back the thread it waits for.
void ArriveAndAwaitTheOther(std::atomic<int> &arrived) {
    ++arrived;
    while (arrived.load() < 2)
        std::this_thread::yield();
}

// Runs two calls at once, released together from a barrier, and returns their results.
template <typename A, typename B> std::pair<int, int> AtOnce(A a, B b) {
    std::atomic<int> arrived{0};
    int results[2] = {-1, -1};
    std::thread other([&] {
        ArriveAndAwaitTheOther(arrived);
        results[1] = b();
    });
    ArriveAndAwaitTheOther(arrived);
    results[0] = a();
    other.join();
    return {results[0], results[1]};
}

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
            ArriveAndAwaitTheOther(arrived);
            stops[0] = dacFirst ? QX_StopRealTimeDacSampling() : QX_StopRealTimeAdcSampling();
            stops[1] = dacFirst ? QX_StopRealTimeAdcSampling() : QX_StopRealTimeDacSampling();
        });
        ArriveAndAwaitTheOther(arrived);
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
    for (std::size_t i = 0; i < 5000; ++i)
        ASSERT_EQ(out[i], static_cast<short>(i));
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
}

// The starts read the parameter records that a parameter call on another thread writes: each start
// takes what its stream needs as a whole, under the same lock as the call (ThreadSanitizer watches).
TEST_F(Concurrency, ParameterCallsMeetStartsOnAnotherThread) {
    OpenModuleOfKind(QXSIM_E440);
    ASSERT_EQ(ConfigureAdcOfKind(QXSIM_E440, 2, 100.0), 1);
    ASSERT_EQ(QX_E440_SetDacSyncParameters(100.0, 2048, nullptr), 1);
    constexpr int kCycles = 30;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread parameters([&] {
        for (int i = 0; !done.load(); ++i) {
            if (ConfigureAdcOfKind(QXSIM_E440, 2, i % 2 ? 100.0 : 200.0) != 1) ++failures;
            if (QX_E440_SetDacSyncParameters(i % 2 ? 100.0 : 50.0, i % 2 ? 2048 : 1024, nullptr) != 1)
                ++failures;
            // Leaves the module lock free between calls, so that a start is not starved where threads
            // take turns on one core (valgrind runs them so).
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < kCycles; ++i) {
        if (QX_StartRealTimeAdcSampling(4096, kPacket) != 1) ++failures;
        if (QX_StartRealTimeDacSampling(4096, kPacket) != 1) ++failures;
        if (QX_StopRealTimeAdcSampling() != 1) ++failures;
        if (QX_StopRealTimeDacSampling() != 1) ++failures;
    }
    done.store(true);
    parameters.join();
    EXPECT_EQ(failures.load(), 0);
    ExpectNoStreamLeft();
}

// A thousand opens and closes; every fiftieth close meets both streams running and must stop them.
// A start sizes and allocates its ring before it takes moduleLock, so that a large ring keeps no module
// call on another thread waiting; only the reading of the parameters waits for such a call. A module call
// is held inside the module here: a start refused for its sizes comes back while it is held, and a good
// start only once it has ended.
TEST_F(Concurrency, AStartSizesItsRingWithoutWaitingForAModuleCall) {
    OpenModuleOfKind(QXSIM_E440);
    ASSERT_EQ(ConfigureAdcOfKind(QXSIM_E440, 1, 100.0), 1);
    QXSIM_HoldCalls(QXSIM_E440, QXSIM_OP_READ_TTL_INPUTS, 1);
    std::thread host([] {
        unsigned char read = 0;
        QX_GetInputState(&read);
    });
    ASSERT_TRUE(WaitUntil([] { return QXSIM_HeldCalls(QXSIM_E440, QXSIM_OP_READ_TTL_INPUTS) == 1; }));
    std::atomic<int> refused{-1}, started{-1};
    std::thread badStart([&] { refused = QX_StartRealTimeAdcSampling(1025, 256); });
    std::thread goodStart([&] { started = QX_StartRealTimeDacSampling(1024, 256); });
    EXPECT_TRUE(WaitUntil([&] { return refused.load() != -1; })) << "the sizing waited for the module call";
    const bool startedUnderTheCall =
        WaitUntil([&] { return started.load() != -1; }, std::chrono::milliseconds(100));
    QXSIM_HoldCalls(QXSIM_E440, QXSIM_OP_READ_TTL_INPUTS, 0);
    host.join();
    badStart.join();
    goodStart.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_FALSE(startedUnderTheCall) << "the start read the DAC parameters under a module call";
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
}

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

// Two host threads start the same stream at once: one start makes it, the other is refused, and the one
// stream there is stops and closes cleanly.
TEST_F(Concurrency, TwoStartsAtOnceMakeOneStream) {
    OpenBothWays();
    for (int round = 0; round < 20; ++round) {
        QXSIM_ResetCounts();
        const bool dac = round % 2 == 0;
        auto start = [dac] {
            return dac ? QX_StartRealTimeDacSampling(4096, kPacket)
                       : QX_StartRealTimeAdcSampling(4096, kPacket);
        };
        const std::pair<int, int> r = AtOnce(start, start);
        EXPECT_EQ(r.first + r.second, 1) << "round " << round << ": " << r.first << ", " << r.second;
        EXPECT_EQ(dac ? QX_StopRealTimeDacSampling() : QX_StopRealTimeAdcSampling(), 1);
        const int stopOp = dac ? QXSIM_OP_STOP_DAC_STREAM : QXSIM_OP_STOP_ADC_STREAM;
        EXPECT_EQ(QXSIM_CallCount(QXSIM_E140, stopOp), 2u) << "round " << round << ": one service thread";
    }
    QX_CloseModule();
    EXPECT_EQ(QXSIM_LiveObjects(), 0u);
    ExpectNoStreamLeft();
}

// Two host threads open and close at once, over and over; then one open and close more. Each open
// releases what it found and each close what there was, once.
TEST_F(Concurrency, OpensAndClosesFromTwoThreadsAtOnce) {
    ASSERT_EQ(QXSIM_PlaceModule(kSlot, QXSIM_E140, nullptr), 1);
    constexpr int kCycles = 20000;
    std::atomic<int> failedOpens{0};
    auto cycles = [&] {
        for (int i = 0; i < kCycles; ++i) {
            char name[32];
            unsigned char idx = 0;
            if (QX_OpenModule(name, &idx) != 1) ++failedOpens;
            if (i % 3 == 0) QX_CloseModule();
        }
        return 0;
    };
    AtOnce(cycles, cycles);
    EXPECT_EQ(failedOpens.load(), 0);
    EXPECT_LE(QXSIM_LiveObjects(), 1u);
    QX_CloseModule();
    EXPECT_EQ(QXSIM_LiveObjects(), 0u);
    const unsigned created =
        QXSIM_CallCount(QXSIM_E140, QXSIM_OP_CREATE) + QXSIM_CallCount(QXSIM_PROBE, QXSIM_OP_CREATE);
    const unsigned released = QXSIM_CallCount(QXSIM_E140, QXSIM_OP_RELEASE_INSTANCE) +
                              QXSIM_CallCount(QXSIM_PROBE, QXSIM_OP_RELEASE_INSTANCE);
    EXPECT_EQ(created, released);
}

// Opens and closes on one thread, starts and stops of both streams on another: every start finds a module
// open or none, never one half made or half released.
TEST_F(Concurrency, StartsAndStopsMeetOpensAndCloses) {
    ASSERT_EQ(QXSIM_PlaceModule(kSlot, QXSIM_E140, nullptr), 1);
    char name[32];
    unsigned char idx = 0;
    ASSERT_EQ(QX_OpenModule(name, &idx), 1);
    ASSERT_EQ(ConfigureAdcOfKind(QXSIM_E140, 1, 100.0), 1);
    constexpr int kCycles = 100;
    AtOnce(
        [&] {
            for (int i = 0; i < kCycles; ++i) {
                char n[32];
                unsigned char k = 0;
                QX_OpenModule(n, &k);
                if (i % 2) QX_CloseModule();
            }
            return 0;
        },
        [&] {
            for (int i = 0; i < kCycles; ++i) {
                QX_StartRealTimeAdcSampling(4096, kPacket);
                QX_StartRealTimeDacSampling(4096, kPacket);
                QX_StopRealTimeDacSampling();
                QX_StopRealTimeAdcSampling();
            }
            return 0;
        });
    QX_CloseModule();
    EXPECT_EQ(QXSIM_LiveObjects(), 0u);
    ExpectNoStreamLeft();
}

// A host thread waits in a data call while another one stops the stream or closes the module: the waiting
// call gives up with 0 soon after, and nothing of the released stream is touched.
struct WaitingCall {
    const char *what;
    bool adc;   // a waiting take from the ADC stream; else a write into the full DAC ring
    bool close; // the other thread closes the module; else it stops the stream
};

class AWaitingCall : public Concurrency, public ::testing::WithParamInterface<WaitingCall> {};

TEST_P(AWaitingCall, EndsWhenAnotherThreadStopsOrCloses) {
    const WaitingCall &c = GetParam();
    OpenBothWays();
    // The ADC module delivers nothing, the DAC module takes nothing: both calls wait without a limit
    // of their own that could end them.
    QXSIM_SetAdcStreamStalled(kSlot, 1);
    ASSERT_EQ(QXSIM_SetDacStreamMode(kSlot, QXSIM_DAC_STALLED), 1);
    for (int round = 0; round < 5; ++round) {
        if (c.close && round > 0)
            OpenBothWays(), QXSIM_SetAdcStreamStalled(kSlot, 1),
                QXSIM_SetDacStreamMode(kSlot, QXSIM_DAC_STALLED);
        if (c.adc) {
            ASSERT_EQ(QX_StartRealTimeAdcSampling(4096, kPacket), 1);
        } else {
            ASSERT_EQ(QX_StartRealTimeDacSampling(4096, kPacket), 1);
        }
        std::atomic<bool> inside{false}, done{false};
        int result = -1;
        std::thread host([&] {
            std::vector<short> data(8192, 3);
            std::uint32_t processed = 0, room = 0;
            inside = true;
            result = c.adc ? QX_GetRealTimeAdcData(data.data(), 4000, 0, 1, &processed, nullptr, nullptr)
                           : QX_WriteRealTimeData(data.data(), 8192, 0xFFFFFFFFu, &processed, &room, nullptr);
            done = true;
        });
        ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
        // Give the call time to settle into its wait; it is waiting or about to, either is fine.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 10));
        if (c.close) {
            QX_CloseModule();
        } else if (c.adc) {
            EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
        } else {
            EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
        }
        const bool ended = WaitUntil([&] { return done.load(); });
        if (!ended) {
            // Unblock it so that the test can end: a stalled stream only ends by a limit.
            QXSIM_SetAdcStreamStalled(kSlot, 0);
            QXSIM_SetDacStreamMode(kSlot, QXSIM_DAC_FAST);
        }
        host.join();
        EXPECT_TRUE(ended) << c.what << ", round " << round << ": the call went on waiting";
        EXPECT_EQ(result, 0) << c.what << ", round " << round;
    }
    QX_CloseModule();
    EXPECT_EQ(QXSIM_LiveObjects(), 0u);
    ExpectNoStreamLeft();
}

INSTANTIATE_TEST_SUITE_P(Calls, AWaitingCall,
                         ::testing::Values(WaitingCall{"take, stop", true, false},
                                           WaitingCall{"take, close", true, true},
                                           WaitingCall{"write, stop", false, false},
                                           WaitingCall{"write, close", false, true}),
                         [](const ::testing::TestParamInfo<WaitingCall> &test) {
                             return std::string(test.param.adc ? "Take" : "Write") +
                                    (test.param.close ? "MeetsClose" : "MeetsStop");
                         });

// A host thread is inside a call that reaches the open module, the simulator keeping it in one of the
// module's operations, while another thread opens or closes: the open or close waits until the call has
// ended, so that the call never goes on with a module released or replaced under it.
struct ModuleCall {
    const char *name;
    int kind;      // the kind open when the call is made
    int heldOp;    // the module's operation that the call is kept in
    int (*call)(); // the call; 1 when it did what it was asked
};

const ModuleCall kModuleCalls[] = {
    {"E154Parameters", QXSIM_E154, QXSIM_OP_QUERY_ADC_PARS,
     [] { return ConfigureAdcOfKind(QXSIM_E154, 1, 100.0); }},
    {"E140Parameters", QXSIM_E140, QXSIM_OP_QUERY_ADC_PARS,
     [] { return ConfigureAdcOfKind(QXSIM_E140, 1, 100.0); }},
    {"E440Parameters", QXSIM_E440, QXSIM_OP_QUERY_ADC_PARS,
     [] { return ConfigureAdcOfKind(QXSIM_E440, 1, 100.0); }},
    {"E2010Parameters", QXSIM_E2010, QXSIM_OP_QUERY_ADC_PARS,
     [] { return ConfigureAdcOfKind(QXSIM_E2010, 1, 100.0); }},
    {"SingleAdcSample", QXSIM_E440, QXSIM_OP_SAMPLE_ADC,
     [] {
         unsigned char taken = 0;
         QX_DoSingleAdcSample(QX_CreateAdcChannel(0, 0, 0), 1, &taken);
         return int{taken};
     }},
    {"DacVoltage", QXSIM_E440, QXSIM_OP_SAMPLE_DAC, [] { return QX_SetDacVoltage(1.0, 0, 1); }},
    {"E140DacParameters", QXSIM_E140, QXSIM_OP_QUERY_DAC_PARS,
     [] { return QX_E140_SetDacSyncParameters(100.0, 0, 0, nullptr); }},
    {"E440DacParameters", QXSIM_E440, QXSIM_OP_QUERY_DAC_PARS,
     [] { return QX_E440_SetDacSyncParameters(100.0, 1024, nullptr); }},
    {"InputState", QXSIM_E440, QXSIM_OP_READ_TTL_INPUTS,
     [] {
         unsigned char read = 0;
         QX_GetInputState(&read);
         return int{read};
     }},
    {"OutputState", QXSIM_E440, QXSIM_OP_ENABLE_TTL_OUTPUTS, [] { return QX_SetOutputState(0x00A5); }},
};

// A failure names the call, not the bytes of its row.
void PrintTo(const ModuleCall &c, std::ostream *os) {
    *os << c.name;
}

class AModuleCall : public Concurrency, public ::testing::WithParamInterface<std::tuple<ModuleCall, bool>> {};

TEST_P(AModuleCall, IsNotCutShortByAnOpenOrCloseOnAnotherThread) {
    const ModuleCall &c = std::get<0>(GetParam());
    const bool reopen = std::get<1>(GetParam());
    OpenModuleOfKind(c.kind);
    QXSIM_HoldCalls(c.kind, c.heldOp, 1);
    std::atomic<int> result{-1};
    std::thread host([&] { result = c.call(); });
    const bool held = WaitUntil([&] { return QXSIM_HeldCalls(c.kind, c.heldOp) == 1; });
    std::atomic<bool> rivalDone{false};
    std::thread rival([&] {
        char name[32];
        unsigned char idx = 0;
        if (reopen)
            QX_OpenModule(name, &idx);
        else
            QX_CloseModule();
        rivalDone = true;
    });
    // The rival's chance to release the module under the call, long enough for it to take it on any
    // machine; it must wait for the call instead.
    const bool released =
        WaitUntil([&] { return rivalDone.load() || QXSIM_CallCount(c.kind, QXSIM_OP_RELEASE_INSTANCE) != 0; },
                  std::chrono::milliseconds(100));
    QXSIM_HoldCalls(c.kind, c.heldOp, 0);
    host.join();
    rival.join();
    ASSERT_TRUE(held) << c.name << ": the call never reached the module";
    EXPECT_FALSE(released) << c.name << ": the module was released while the call was inside it";
    EXPECT_EQ(result.load(), 1) << c.name;
    EXPECT_EQ(QXSIM_CallCount(c.kind, QXSIM_OP_RELEASE_INSTANCE), 1u) << c.name;
    // After the close no module is open; after the open the same module is, as a new object.
    EXPECT_EQ(QXSIM_LiveObjects(), reopen ? 1u : 0u) << c.name;
    EXPECT_EQ(QX_SetOutputState(0), reopen ? 1 : 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Calls, AModuleCall,
                         ::testing::Combine(::testing::ValuesIn(kModuleCalls), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<ModuleCall, bool>> &test) {
                             return std::string(std::get<0>(test.param).name) +
                                    (std::get<1>(test.param) ? "MeetsOpen" : "MeetsClose");
                         });

} // namespace

namespace {

// With no module open, a close has nothing to do: it returns while another thread's call, here a query
// of a slot that holds the control locks, is kept inside the simulator.
TEST_F(Concurrency, ACloseWithNoModuleOpenReturnsAtOnce) {
    ASSERT_EQ(QXSIM_PlaceModule(0, QXSIM_E440, nullptr), 1);
    QXSIM_HoldCalls(QXSIM_PROBE, QXSIM_OP_QUERY_MODULE_NAME, 1);
    std::thread query([] {
        char name[QX_MODULE_NAME_SIZE];
        QX_QuerySlot(0, name);
    });
    const bool held = WaitUntil([] { return QXSIM_HeldCalls(QXSIM_PROBE, QXSIM_OP_QUERY_MODULE_NAME) == 1; });
    std::atomic<bool> closed{false};
    std::thread close([&] {
        QX_CloseModule();
        closed = true;
    });
    const bool returned = WaitUntil([&] { return closed.load(); });
    QXSIM_HoldCalls(QXSIM_PROBE, QXSIM_OP_QUERY_MODULE_NAME, 0);
    query.join();
    close.join();
    ASSERT_TRUE(held) << "the query never reached the module";
    EXPECT_TRUE(returned) << "the close waited for the query";
    EXPECT_EQ(QX_GetLastError(nullptr, 0), QX_ERR_NONE);
}

} // namespace

namespace {

// Conversions on one thread while another opens the module again and again: the kind they read is
// whole, one kind or the other (ThreadSanitizer sees the accesses).
TEST_F(Concurrency, ConversionsReadTheKindWhileAnOpenWritesIt) {
    OpenModuleOfKind(QXSIM_E440);
    std::atomic<bool> done{false};
    std::atomic<unsigned> converted{0};
    std::thread converter([&] {
        while (!done.load()) {
            double volts = 0;
            if (QX_ProcessSingleAdcSample(100, QX_CreateAdcChannel(0, 0, 0), 0, 0, &volts) == 1 &&
                volts == 100.0)
                converted.fetch_add(1);
            // Leaves the opens their turn also where threads run one at a time (valgrind).
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 20; ++i) {
        char name[QX_MODULE_NAME_SIZE];
        unsigned char idx = 0;
        ASSERT_EQ(QX_OpenModule(name, &idx), 1);
    }
    EXPECT_TRUE(WaitUntil([&] { return converted.load() > 0; }));
    done = true;
    converter.join();
}

} // namespace
