// DAC throughput. QX_ProcessDacData over 1,000,000 voltages of an E440, without and with calibration,
// against a bare loop that does the same arithmetic over the same arrays (multiply, truncate to 16 bits;
// with calibration add the channel's offset, multiply by its scale and truncate again), both built with
// the library's flags and timed in turns within each iteration (goal: at least 0.8 of the loop's
// throughput). Before timing, every code is checked against the formula and a sample of them against
// QX_SetDacVoltage's single conversion, as the module receives it; a difference fails the program. The
// DAC stream from host to simulated module, with the module taking packets as fast as they come, gives
// the sustained rate as a multiple of the E440's 125 kHz limit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "bench_support.h"
#include "quovex.h"
#include "qxsim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kVoltages = 1000000;
constexpr double kGoal = 0.8;
constexpr double kE440CodesPerVolt = 2047.0 / 5;
constexpr double kOffset[2] = {1.5, -2.0};
constexpr double kScale[2] = {1.002, 0.997};
// Every this many voltages, one is output singly and compared.
constexpr std::size_t kSingleStride = 97;

std::map<int, double> conversionRatio;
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

// The conversion as written down: truncation toward zero, the low 16 bits of the integer.
short FormulaLow16(double x) {
    return static_cast<short>(static_cast<std::int64_t>(std::trunc(x)) & 0xFFFF);
}

short FormulaCode(double volts, bool calibrated, std::size_t i) {
    const short code = FormulaLow16(volts * kE440CodesPerVolt);
    return calibrated ? FormulaLow16((code + kOffset[i % 2]) * kScale[i % 2]) : code;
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

// The bare loops: what the conversion computes, with nothing around it.
void Narrow(const double *v, std::size_t n, double factor, short *out) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<short>(static_cast<int>(v[i] * factor));
}

void NarrowCalibrated(const double *v, std::size_t n, double factor, const double *offset,
                      const double *scale, short *out) {
    for (std::size_t i = 0; i < n; ++i) {
        const short code = static_cast<short>(static_cast<int>(v[i] * factor));
        out[i] = static_cast<short>(static_cast<int>((code + offset[i & 1]) * scale[i & 1]));
    }
}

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
    bench::PairedTimer timer;
    for (auto _ : state) {
        timer.Baseline([&] {
            if (needCalibr)
                NarrowCalibrated(volts.data(), count, factor, offset, scale, bare.data());
            else
                Narrow(volts.data(), count, factor, bare.data());
            benchmark::ClobberMemory();
        });
        timer.Measured([&] {
            QX_ProcessDacData(volts.data(), static_cast<std::uint32_t>(count), needCalibr, codes.data());
            benchmark::ClobberMemory();
        });
    }
    if (bare != codes) {
        identical = false;
        return state.SkipWithError("the bare loop computed other codes");
    }
    state.counters["ratio"] = conversionRatio[needCalibr] = timer.Ratio();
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

} // namespace

int main(int argc, char **argv) {
    bench::TakeQuickFlag(&argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("ProcessDacData/needCalibr", BM_ProcessDacData)
        ->Arg(0)
        ->Arg(1)
        ->Iterations(bench::Runs(40, 5))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DacStreamEndToEnd", BM_DacStreamEndToEnd)
        ->Iterations(bench::Runs(1000, 50))
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nProcessDacData against a bare loop of the same arithmetic, goal >= %.2f\n", kGoal);
    for (const auto &[calibrated, ratio] : conversionRatio)
        std::printf("  %s: %.2f %s\n", calibrated ? "calibrated  " : "uncalibrated", ratio,
                    ratio >= kGoal ? "meets the goal" : "BELOW THE GOAL");
    std::printf("DAC stream, module taking packets at once: %.0f x 125 kHz\n", streamMultiple);
    std::printf("codes %s to the formula and the single conversion\n", identical ? "identical" : "DIFFERENT");
    return identical ? 0 : 1;
}
