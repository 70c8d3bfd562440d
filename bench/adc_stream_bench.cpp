// The ADC stream end to end, library and simulator together, with an E2010 sending counting data and a
// host taking 64 K samples per call and checking every code:
// - as fast as possible: unpaced, the simulator fills each request as soon as it is queued and the host
//   races it, as a multiple of the E2010's 10 MS/s (goal >= 50); then the module's clock is run ever
//   faster than real time, and the fastest pace at which the host loses nothing is the sustained rate;
// - paced at 10 MS/s for 10 s (1 s in the quick run): no loss, and the process's CPU time at most 15% of
//   one core;
// - a stalled module: how long a stop takes (goal < 50 ms).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "platform.h"
#include "quovex.h"
#include "qxsim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kSlot = 0;
constexpr double kE2010RateKhz = 10000.0;
constexpr double kE2010Rate = kE2010RateKhz * 1000.0;
constexpr std::uint32_t kHostTake = 64 * 1024;
constexpr std::uint32_t kFastRing = 1u << 24;
constexpr std::uint32_t kFastPacket = 1u << 15;
constexpr double kFastSeconds = 0.5;
constexpr double kUnpacedGoal = 50.0;
constexpr double kCpuGoal = 0.15;
constexpr double kStopGoalMs = 50.0;

struct Figures {
    double unpacedMultiple = -1;
    bool unpacedLossless = false;
    double fastMultiple = -1;
    double pacedCpuShare = -1;
    bool pacedLossless = false;
    double stopWorstMs = -1;
} figures;

bool OpenE2010(bool unpaced, bool stalled) {
    QXSIM_Reset();
    QXSIM_PlaceModule(kSlot, QXSIM_E2010, nullptr);
    QXSIM_SetFirmwareRunning(kSlot, 1);
    QXSIM_SetAdcStreamCounting(kSlot, 1, 0);
    QXSIM_SetAdcStreamUnpaced(kSlot, unpaced);
    QXSIM_SetAdcStreamStalled(kSlot, stalled);
    char name[32];
    unsigned char idx = 0;
    if (QX_OpenModule(name, &idx) != 1) return false;
    const unsigned short table[1] = {0}, ranges[1] = {0}, switches[1] = {0};
    double kadr = 0, rate = 0, delay = 0;
    return E2010_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, table, ranges, switches,
                                         kE2010RateKhz, 0.0, nullptr, nullptr, &kadr, &rate, &delay) == 1;
}

// The host's side: takes up to 64 K samples per call and checks that the codes count on without a gap.
struct CountingHost {
    std::vector<short> data = std::vector<short>(kHostTake);
    std::uint16_t next = 0;
    std::uint64_t received = 0;
    bool lossless = true;

    // One call; waiting asks for a full 64 K, otherwise whatever is there. Returns the samples taken.
    std::uint32_t Take(bool wait) {
        std::uint32_t processed = 0;
        unsigned char overflow = 0;
        int ok =
            QX_GetRealTimeAdcData(data.data(), kHostTake, 0, wait ? 1 : 0, &processed, nullptr, &overflow);
        unsigned mismatch = 0;
        for (std::uint32_t i = 0; i < processed; ++i)
            mismatch |= static_cast<unsigned>(static_cast<std::uint16_t>(data[i]) ^
                                              static_cast<std::uint16_t>(next + i));
        lossless = lossless && ok == 1 && overflow == 0 && mismatch == 0;
        next = static_cast<std::uint16_t>(next + processed);
        received += processed;
        return processed;
    }
};

void Finish(CountingHost &host, bool *lossless) {
    *lossless = host.lossless && QX_StopRealTimeAdcSampling() == 1 && QXSIM_AdcSamplesDropped(kSlot) == 0;
    QX_CloseModule();
}

// Streams at the given speed-up of the module's clock (0: unpaced) until the host has taken `samples` or
// lost one; returns the host's rate in samples per second, and whether nothing was lost.
double RunFast(double speedup, std::uint64_t samples, bool *lossless) {
    CountingHost host;
    if (!OpenE2010(speedup == 0, false) || (speedup > 0 && QXSIM_SetAdcStreamSpeedup(kSlot, speedup) != 1) ||
        QX_StartRealTimeAdcSampling(kFastRing, kFastPacket) != 1) {
        *lossless = false;
        return 0;
    }
    const Clock::time_point start = Clock::now();
    while (host.received < samples && host.lossless)
        if (host.Take(false) == 0) std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Finish(host, lossless);
    return static_cast<double>(host.received) / seconds;
}

void FastStream(benchmark::State &state) {
    for (auto _ : state) {
        // Unpaced, the module and the host race; a host that falls behind loses data, as it would behind
        // any producer faster than itself.
        bool unpacedLossless = false;
        const double unpacedSamples = kFastSeconds * kE2010Rate * static_cast<double>(bench::Runs(64, 16));
        figures.unpacedMultiple =
            RunFast(0, static_cast<std::uint64_t>(unpacedSamples), &unpacedLossless) / kE2010Rate;
        figures.unpacedLossless = unpacedLossless;
        // The sustained rate: the fastest clock of the module at which the host loses nothing.
        figures.fastMultiple = 0;
        for (double multiple : {5.0, 10.0, 20.0, 30.0, 40.0, 60.0, 80.0, 120.0, 160.0}) {
            if (bench::Quick() && multiple > 20.0) break;
            bool lossless = false;
            RunFast(multiple, static_cast<std::uint64_t>(kFastSeconds * kE2010Rate * multiple), &lossless);
            if (!lossless) break;
            figures.fastMultiple = multiple;
        }
    }
    state.counters["unpaced_x10MSps"] = figures.unpacedMultiple;
    state.counters["sustained_x10MSps"] = figures.fastMultiple;
}

void PacedStream(benchmark::State &state) {
    CountingHost host;
    for (auto _ : state) {
        if (!OpenE2010(false, false) || QX_StartRealTimeAdcSampling(1u << 21, 1u << 15) != 1) {
            state.SkipWithError("the stream did not start");
            return;
        }
        const double cpuStart = platform::ProcessCpuSeconds();
        const Clock::time_point start = Clock::now();
        const std::uint64_t samples =
            static_cast<std::uint64_t>(kE2010Rate) * static_cast<std::uint64_t>(bench::Runs(10, 1));
        while (host.received < samples && host.lossless)
            host.Take(true);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        figures.pacedCpuShare = (platform::ProcessCpuSeconds() - cpuStart) / wall;
        Finish(host, &figures.pacedLossless);
    }
    state.counters["cpu_share"] = figures.pacedCpuShare;
    state.counters["lossless"] = figures.pacedLossless;
}

void StopStalled(benchmark::State &state) {
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bool started = OpenE2010(false, true) && QX_StartRealTimeAdcSampling(1u << 20, 1u << 19) == 1;
        while (started && QXSIM_AdcPendingReads(kSlot) < 8)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A stop arriving at any moment of the thread's wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * (state.iterations() % 5)));
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        QX_StopRealTimeAdcSampling();
        worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        state.PauseTiming();
        QX_CloseModule();
        state.ResumeTiming();
    }
    figures.stopWorstMs = worst;
    state.counters["worst_ms"] = worst;
}

} // namespace

int main(int argc, char **argv) {
    bench::TakeQuickFlag(&argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("FastStream", FastStream)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PacedStream", PacedStream)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("StopStalled", StopStalled)
        ->Iterations(bench::Runs(20, 5))
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QXSIM_Reset();

    std::printf("\nunpaced: the host took %.1f x 10 MS/s (goal >= %.0f x), lossless: %s\n",
                figures.unpacedMultiple, kUnpacedGoal, figures.unpacedLossless ? "yes" : "no");
    std::printf("sustained without loss: %.0f x 10 MS/s\n", figures.fastMultiple);
    std::printf("paced 10 MS/s: CPU %.1f%% of one core, lossless: %s (goal <= %.0f%%, lossless)\n",
                figures.pacedCpuShare * 100.0, figures.pacedLossless ? "yes" : "NO", kCpuGoal * 100.0);
    std::printf("stop of a stalled stream: worst %.1f ms (goal < %.0f ms)\n", figures.stopWorstMs,
                kStopGoalMs);
    const bool met = figures.unpacedMultiple >= kUnpacedGoal && figures.pacedLossless &&
                     figures.pacedCpuShare <= kCpuGoal && figures.stopWorstMs >= 0 &&
                     figures.stopWorstMs < kStopGoalMs;
    std::printf("goals %s\n", met ? "met" : "NOT met");
    return 0;
}
