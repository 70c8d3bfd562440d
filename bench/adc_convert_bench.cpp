// QX_ProcessAdcArray over a million codes of an E140 (calibrated, in volts) against a bare loop that only
// widens the same codes to double into the same array, both built with the library's flags and timed in
// turns within each iteration (goal: at least 0.8 of the loop's throughput with 4 channels); and
// QX_DecimateArray against memcpy of the elements it keeps. Before timing it checks that the array
// conversion gives the bits of one single conversion per code, and fails if not.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "quovex.h"
#include "qxsim.h"

namespace {

constexpr std::uint32_t kCodes = 1000000;
constexpr double kGoal = 0.8;
const int kChannelCounts[] = {1, 4, 16};
const int kFactors[] = {1, 2, 4, 16};

std::map<int, double> conversionRatio;

std::vector<short> &Codes() {
    static std::vector<short> codes = [] {
        std::vector<short> c(kCodes);
        std::uint32_t x = 12345;
        for (auto &code : c) {
            x = x * 1664525u + 1013904223u;
            code = static_cast<short>(x >> 16);
        }
        return c;
    }();
    return codes;
}

std::vector<double> &Results() {
    static std::vector<double> out(kCodes);
    return out;
}

std::vector<unsigned short> ControlTable(unsigned channels) {
    std::vector<unsigned short> table(channels);
    for (unsigned j = 0; j < channels; ++j)
        table[j] = QX_CreateAdcChannel(static_cast<unsigned short>(j), static_cast<unsigned short>(j % 4), 0);
    return table;
}

// An E140 with a stored calibration that differs per gain index.
bool OpenModule() {
    QXSIM_Reset();
    if (!QXSIM_PlaceModule(0, QXSIM_E140, nullptr)) return false;
    for (unsigned g = 0; g < 4; ++g)
        QXSIM_SetAdcCalibration(0, g, -3.25 + g, 1.0 + 0.001 * (g + 1));
    char name[32];
    unsigned char idx;
    return QX_OpenModule(name, &idx) == 1;
}

bool Configure(unsigned channels) {
    const std::vector<unsigned short> table = ControlTable(channels);
    return E140_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, static_cast<unsigned short>(channels),
                                        table.data(), 100.0, 0.0, nullptr, nullptr, nullptr) == 1;
}

void WidenOnly(const short *codes, std::uint32_t count, double *out) {
    for (std::uint32_t i = 0; i < count; ++i)
        out[i] = codes[i];
}

void BM_ProcessAdcArray(benchmark::State &state) {
    const int channels = static_cast<int>(state.range(0));
    if (!Configure(static_cast<unsigned>(channels)))
        return state.SkipWithError("the module was not configured");
    // The count as the program learns it at run time, as a host's loop over its data has it.
    std::uint32_t count = kCodes;
    benchmark::DoNotOptimize(count);
    bench::PairedTimer timer;
    for (auto _ : state) {
        timer.Baseline([&] {
            WidenOnly(Codes().data(), count, Results().data());
            benchmark::ClobberMemory();
        });
        timer.Measured([&] {
            benchmark::DoNotOptimize(QX_ProcessAdcArray(Codes().data(), count, 1, 1, Results().data()));
            benchmark::ClobberMemory();
        });
    }
    state.counters["ratio"] = conversionRatio[channels] = timer.Ratio();
}

std::vector<double> &Source() {
    static std::vector<double> source(Codes().begin(), Codes().end());
    return source;
}

void BM_DecimateArray(benchmark::State &state) {
    const auto factor = static_cast<std::uint32_t>(state.range(0));
    const std::uint32_t kept = (kCodes + factor - 1) / factor;
    bench::PairedTimer timer;
    for (auto _ : state) {
        timer.Baseline([&] {
            std::memcpy(Results().data(), Source().data(), kept * sizeof(double));
            benchmark::ClobberMemory();
        });
        timer.Measured([&] {
            QX_DecimateArray(Source().data(), kCodes, factor, Results().data());
            benchmark::ClobberMemory();
        });
    }
    state.counters["ratio_memcpy"] = timer.Ratio();
}

void RegisterAll() {
    for (int n : kChannelCounts)
        benchmark::RegisterBenchmark("ProcessAdcArray/channels", BM_ProcessAdcArray)
            ->Arg(n)
            ->Iterations(bench::Runs(40, 5))
            ->Unit(benchmark::kMillisecond);
    for (int f : kFactors)
        benchmark::RegisterBenchmark("DecimateArray/factor", BM_DecimateArray)
            ->Arg(f)
            ->Iterations(bench::Runs(40, 5))
            ->Unit(benchmark::kMillisecond);
}

// The array conversion against one single conversion per code, walking the same control table.
bool BitIdentical(unsigned channels) {
    if (!Configure(channels)) return false;
    const std::vector<unsigned short> table = ControlTable(channels);
    if (!QX_ProcessAdcArray(Codes().data(), kCodes, 1, 1, Results().data())) return false;
    for (std::uint32_t i = 0; i < kCodes; ++i) {
        double single = 0.0;
        if (!QX_ProcessSingleAdcSample(Codes()[i], table[i % channels], 1, 1, &single)) return false;
        if (std::memcmp(&single, &Results()[i], sizeof single) != 0) return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    bench::TakeQuickFlag(&argc, argv);
    if (!OpenModule()) {
        std::fprintf(stderr, "no module could be opened\n");
        return 1;
    }
    bool identical = true;
    for (int n : kChannelCounts) {
        const bool same = BitIdentical(static_cast<unsigned>(n));
        std::printf("ProcessAdcArray, %2d channels: %s to single conversions\n", n,
                    same ? "bit-identical" : "DIFFERENT");
        identical = identical && same;
    }

    benchmark::Initialize(&argc, argv);
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nProcessAdcArray (calibrated volts) against a bare widening loop, goal >= %.2f\n", kGoal);
    for (const auto &[channels, ratio] : conversionRatio)
        std::printf("  %2d channels: %.2f %s\n", channels, ratio,
                    ratio >= kGoal ? "meets the goal" : "BELOW THE GOAL");
    QX_CloseModule();
    return identical ? 0 : 1;
}
