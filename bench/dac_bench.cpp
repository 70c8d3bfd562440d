// DAC throughput. QX_ProcessDacData over 1,000,000 voltages of an E440, without and with calibration,
// against a bare loop that narrows the same doubles to 16 bits over the same arrays (goal: at least 0.8
// of its throughput uncalibrated, 0.6 calibrated), beside memcpy of the same traffic (10 bytes read and
// written per voltage) and a loop of the same arithmetic (multiply, truncate to 16 bits; with calibration
// add the channel's offset, multiply by its scale and truncate again, each truncation saturating at the
// 16-bit codes), the loops built at -O3 (baselines.cpp) and all timed in turns within each iteration. Before
// timing, every code is checked against the formula and a sample of them against QX_SetDacVoltage's single
// conversion, as the module receives it; a difference fails the program. The DAC stream from host to
// simulated module, with the module taking packets as fast as they come, gives the sustained rate as a
// multiple of the E440's 125 kHz limit. An idle DAC stream, its ring empty between the host's bursts: the
// process's processor time per second of idling (goal: at most 0.02, a fiftieth of one core), and how long
// one packet written into the idle stream takes to reach the module (goal: a millisecond or two).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "baselines.h"
#include "bench_support.h"
#include "platform.h"
#include "quovex.h"
#include "qxsim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kVoltages = 1000000;
constexpr double kGoal = 0.8;
constexpr double kCalibratedGoal = 0.6;
// Bytes read and written per voltage: the double and its code.
constexpr double kTrafficPerVoltage = sizeof(double) + sizeof(short);
constexpr double kE440CodesPerVolt = 2047.0 / 5;
constexpr double kOffset[2] = {1.5, -2.0};
constexpr double kScale[2] = {1.002, 0.997};
// Every this many voltages, one is output singly and compared.
constexpr std::size_t kSingleStride = 97;

struct ConversionFigures {
    double converted, narrowed, likeForLike; // M voltages/s
    double narrowedGBs, memcpyGBs;           // GB/s read and written
    double ratio, ratioLikeForLike;
};
std::map<int, ConversionFigures> conversions;
double streamMultiple = -1;
bool identical = true;

bool OpenE440() {
    QX_CloseModule();
    QXSIM_Reset();
    QXSIM_PlaceModule(0, QXSIM_E440, nullptr);
    QXSIM_SetFirmwareRunning(0, 1);
    for (unsigned ch = 0; ch < 2; ++ch)
        QXSIM_SetDacCalibration(0, ch, kOffset[ch], kScale[ch]);
    char name[32];
    unsigned char idx = 0;
    return QX_OpenModule(name, &idx) == 1;
}

// Voltages across and beyond the DAC's range.
const std::vector<double> &Voltages() {
    static const std::vector<double> v = [] {
        std::vector<double> volts(kVoltages);
        std::uint32_t x = 12345;
        for (double &u : volts) {
            x = x * 1664525u + 1013904223u;
            u = (static_cast<double>(x >> 8) / (1u << 24) - 0.5) * 12.0;
        }
        return volts;
    }();
    return v;
}

// The conversion as written down: truncation toward zero, saturated to the 16-bit codes.
short FormulaSaturated(double x) {
    return static_cast<short>(std::fmax(-32768.0, std::fmin(32767.0, std::trunc(x))));
}

short FormulaCode(double volts, bool calibrated, std::size_t i) {
    const short code = FormulaSaturated(volts * kE440CodesPerVolt);
    return calibrated ? FormulaSaturated((code + kOffset[i % 2]) * kScale[i % 2]) : code;
}

bool MatchesFormulaAndSingleOutputs(const std::vector<short> &codes, unsigned char needCalibr) {
    for (std::size_t i = 0; i < kVoltages; ++i)
        if (codes[i] != FormulaCode(Voltages()[i], needCalibr != 0, i)) return false;
    for (std::size_t i = 0; i < kVoltages; i += kSingleStride) {
        const auto channel = static_cast<unsigned short>(i % 2);
        if (QX_SetDacVoltage(Voltages()[i], channel, needCalibr) == 0 ||
            QXSIM_LastDacCode(0, channel) != codes[i])
            return false;
    }
    return true;
}

// The value, which the compiler cannot know while it compiles the loops.
template <typename T> T AtRunTime(T value) {
    volatile T stored = value;
    return stored;
}

enum Contender : std::size_t { kConversion, kNarrowing, kLikeForLike, kMemcpy, kContenders };

void BM_ProcessDacData(benchmark::State &state) {
    const auto needCalibr = static_cast<unsigned char>(state.range(0));
    if (!OpenE440()) return state.SkipWithError("no module");
    const std::vector<double> &volts = Voltages();
    std::vector<short> codes(kVoltages), bare(kVoltages);
    QX_ProcessDacData(volts.data(), kVoltages, needCalibr, codes.data());
    if (!MatchesFormulaAndSingleOutputs(codes, needCalibr)) {
        identical = false;
        return state.SkipWithError("not the single conversion");
    }
    // The count and factors as the program learns them at run time, as a host's loop has them.
    const std::size_t count = AtRunTime(volts.size());
    const double factor = AtRunTime(kE440CodesPerVolt);
    const double offset[2] = {AtRunTime(kOffset[0]), AtRunTime(kOffset[1])};
    const double scale[2] = {AtRunTime(kScale[0]), AtRunTime(kScale[1])};
    std::vector<short> narrowed(kVoltages);
    std::vector<char> copySource(static_cast<std::size_t>(kVoltages * kTrafficPerVoltage / 2), 1),
        copyTarget(copySource.size());
    bench::TurnTimer timer(kContenders);
    for (auto _ : state) {
        timer.Time(kNarrowing, [&] {
            bench::NarrowDoubles(volts.data(), count, narrowed.data());
            benchmark::ClobberMemory();
        });
        timer.Time(kConversion, [&] {
            QX_ProcessDacData(volts.data(), static_cast<std::uint32_t>(count), needCalibr, codes.data());
            benchmark::ClobberMemory();
        });
        timer.Time(kLikeForLike, [&] {
            if (needCalibr)
                bench::NarrowSaturatedCalibrated(volts.data(), count, factor, offset, scale, bare.data());
            else
                bench::NarrowSaturated(volts.data(), count, factor, bare.data());
            benchmark::ClobberMemory();
        });
        timer.Time(kMemcpy, [&] {
            std::memcpy(copyTarget.data(), copySource.data(), copySource.size());
            benchmark::ClobberMemory();
        });
    }
    if (bare != codes) {
        identical = false;
        return state.SkipWithError("the bare loop computed other codes");
    }
    ConversionFigures &f = conversions[needCalibr];
    f.converted = bench::MillionsPerSecond(kVoltages, timer.Best(kConversion));
    f.narrowed = bench::MillionsPerSecond(kVoltages, timer.Best(kNarrowing));
    f.likeForLike = bench::MillionsPerSecond(kVoltages, timer.Best(kLikeForLike));
    f.narrowedGBs = bench::GigabytesPerSecond(kVoltages * kTrafficPerVoltage, timer.Best(kNarrowing));
    f.memcpyGBs =
        bench::GigabytesPerSecond(2.0 * static_cast<double>(copySource.size()), timer.Best(kMemcpy));
    state.counters["ratio"] = f.ratio = timer.Ratio(kConversion, kNarrowing);
    f.ratioLikeForLike = timer.Ratio(kConversion, kLikeForLike);
    QX_CloseModule();
}

void BM_DacStreamEndToEnd(benchmark::State &state) {
    constexpr std::uint32_t kRing = 1u << 20;
    constexpr std::uint32_t kPacket = 1u << 15;
    constexpr std::uint32_t kChunk = 1u << 16;
    if (!OpenE440() || QX_E440_SetDacSyncParameters(125.0, 256, nullptr) != 1 ||
        QXSIM_SetDacStreamMode(0, QXSIM_DAC_FAST) != 1 || QX_StartRealTimeDacSampling(kRing, kPacket) != 1)
        return state.SkipWithError("no stream");
    const std::vector<short> chunk(kChunk, 0x0123);
    std::uint32_t processed = 0, room = 0;

    const unsigned playedBefore = QXSIM_DacWordsPlayed(0);
    const auto start = Clock::now();
    for (auto _ : state)
        if (QX_WriteRealTimeData(chunk.data(), kChunk, 10000, &processed, &room, nullptr) != 1)
            return state.SkipWithError("the module stopped taking words");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double played = QXSIM_DacWordsPlayed(0) - playedBefore;
    const bool stopped = QX_StopRealTimeDacSampling() == 1;
    QX_CloseModule();
    if (!stopped) return state.SkipWithError("the stream reported an error");
    state.counters["x125kHz"] = streamMultiple = played / seconds / 125000.0;
}

double idleCpuShare = -1;
double latencyMedianMs = -1;
double latencyMaxMs = -1;

void BM_DacIdleStream(benchmark::State &state) {
    constexpr std::uint32_t kPacket = 256;
    const int bursts = static_cast<int>(bench::Runs(200, 20));
    if (!OpenE440() || QX_E440_SetDacSyncParameters(125.0, 256, nullptr) != 1 ||
        QXSIM_SetDacStreamMode(0, QXSIM_DAC_FAST) != 1 || QX_StartRealTimeDacSampling(1u << 16, kPacket) != 1)
        return state.SkipWithError("no stream");
    const std::vector<short> packet(kPacket, 0x0123);
    std::uint32_t processed = 0, room = 0;
    double idleCpu = 0, idleSeconds = 0;
    std::vector<double> latencies;
    for (auto _ : state) {
        // Idle: the zero packets, or the last burst, have played and the ring is empty.
        while (QXSIM_DacWordsPlayed(0) < 2 * kPacket)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double cpu0 = platform::ProcessCpuSeconds();
        const auto wall0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(bench::Runs(1000, 200)));
        idleCpu += platform::ProcessCpuSeconds() - cpu0;
        idleSeconds += std::chrono::duration<double>(Clock::now() - wall0).count();

        // Bursts of one packet, each into an idle stream, a few milliseconds apart.
        for (int b = 0; b < bursts; ++b) {
            const unsigned before = QXSIM_DacWordsPlayed(0);
            const auto t0 = Clock::now();
            if (QX_WriteRealTimeData(packet.data(), kPacket, 1000, &processed, &room, nullptr) != 1)
                return state.SkipWithError("the ring took nothing");
            while (QXSIM_DacWordsPlayed(0) < before + kPacket) {
                if (Clock::now() - t0 > std::chrono::seconds(5)) return state.SkipWithError("never played");
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    const bool stopped = QX_StopRealTimeDacSampling() == 1;
    QX_CloseModule();
    if (!stopped) return state.SkipWithError("the stream reported an error");
    std::sort(latencies.begin(), latencies.end());
    state.counters["idleCpu"] = idleCpuShare = idleCpu / idleSeconds;
    state.counters["latencyMedianMs"] = latencyMedianMs = latencies[latencies.size() / 2];
    state.counters["latencyMaxMs"] = latencyMaxMs = latencies.back();
}

} // namespace

int main(int argc, char **argv) {
    bench::TakeQuickFlag(&argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("ProcessDacData/needCalibr", BM_ProcessDacData)
        ->Arg(0)
        ->Arg(1)
        ->Iterations(bench::Runs(100, 5))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DacStreamEndToEnd", BM_DacStreamEndToEnd)
        ->Iterations(bench::Runs(1000, 50))
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("DacIdleStream", BM_DacIdleStream)
        ->Iterations(bench::Runs(3, 1))
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bool met = true;
    std::printf("\nProcessDacData (E440), best of the runs, each loop built at -O3\n");
    std::printf("  calibrated  conversion  narrowing loop          memcpy    same arithmetic  / narrowing  "
                "/ same arithmetic  goal\n");
    for (const auto &[calibrated, f] : conversions) {
        const double goal = calibrated ? kCalibratedGoal : kGoal;
        met = met && f.ratio >= goal;
        std::printf(
            "  %-10s  %6.0f M/s  %6.0f M/s (%5.1f GB/s)  %5.1f GB/s  %6.0f M/s        %5.2f        %5.2f"
            "        >= %.2f\n",
            calibrated ? "yes" : "no", f.converted, f.narrowed, f.narrowedGBs, f.memcpyGBs, f.likeForLike,
            f.ratio, f.ratioLikeForLike, goal);
    }
    std::printf("conversion goals %s\n", met ? "met" : "NOT met");
    std::printf("DAC stream, module taking packets at once: %.0f x 125 kHz\n", streamMultiple);
    std::printf("idle DAC stream: %.3f of a core (goal <= 0.02); a packet reaches the module in %.2f ms "
                "(median), %.2f ms at most\n",
                idleCpuShare, latencyMedianMs, latencyMaxMs);
    std::printf("codes %s to the formula and the single conversion\n", identical ? "identical" : "DIFFERENT");
    return identical ? 0 : 1;
}
