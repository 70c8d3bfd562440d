// QX_ProcessAdcArray over a million codes of an E140 (calibrated, in volts) against a bare loop that only
// widens the same codes to double into the same array (goal: at least 0.8 of its throughput with 1, 4 and
// 16 channels), beside a loop of the same arithmetic and memcpy of the same traffic (10 bytes read and
// written per code), the loops built at -O3 (baselines.cpp) and all timed in turns within each
// iteration; and QX_DecimateArray against memcpy of the elements it keeps. Before timing it checks that the
// array conversion gives the bits of one single conversion per code, and fails if not.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include <benchmark/benchmark.h>

#include "baselines.h"
#include "bench_support.h"
#include "quovex.h"
#include "qxsim.h"

namespace {

constexpr std::uint32_t kCodes = 1000000;
constexpr double kGoal = 0.8;
const int kChannelCounts[] = {1, 4, 16};
const int kFactors[] = {1, 2, 4, 16};

// Bytes read and written per code: the code and its double.
constexpr double kTrafficPerCode = sizeof(short) + sizeof(double);

struct Figures {
    double converted, widened, likeForLike; // M codes/s
    double widenedGBs, memcpyGBs;           // GB/s read and written
    double ratio, ratioLikeForLike;
};
std::map<int, Figures> figures;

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

// memcpy of as many bytes read and written as the conversion's.
std::vector<char> &CopySource() {
    static std::vector<char> bytes(static_cast<std::size_t>(kCodes * kTrafficPerCode / 2), 1);
    return bytes;
}
std::vector<char> &CopyTarget() {
    static std::vector<char> bytes(CopySource().size());
    return bytes;
}

std::vector<double> ChannelFactors(unsigned channels, bool offsets) {
    std::vector<double> f(channels);
    for (unsigned j = 0; j < channels; ++j)
        f[j] = offsets ? -3.25 + j % 4 : (1.0 + 0.001 * (j % 4 + 1)) * 0.00125;
    return f;
}

enum Contender : std::size_t { kConversion, kWidening, kLikeForLike, kMemcpy, kContenders };

void BM_ProcessAdcArray(benchmark::State &state) {
    const int channels = static_cast<int>(state.range(0));
    if (!Configure(static_cast<unsigned>(channels)))
        return state.SkipWithError("the module was not configured");
    // The count as the program learns it at run time, as a host's loop over its data has it.
    std::uint32_t count = kCodes;
    benchmark::DoNotOptimize(count);
    const std::vector<double> offsets = ChannelFactors(static_cast<unsigned>(channels), true);
    const std::vector<double> scales = ChannelFactors(static_cast<unsigned>(channels), false);
    bench::TurnTimer timer(kContenders);
    for (auto _ : state) {
        timer.Time(kWidening, [&] {
            bench::WidenCodes(Codes().data(), count, Results().data());
            benchmark::ClobberMemory();
        });
        timer.Time(kConversion, [&] {
            benchmark::DoNotOptimize(QX_ProcessAdcArray(Codes().data(), count, 1, 1, Results().data()));
            benchmark::ClobberMemory();
        });
        timer.Time(kLikeForLike, [&] {
            bench::OffsetAndScaleCodes(Codes().data(), count, offsets.data(), scales.data(), scales.size(),
                                       Results().data());
            benchmark::ClobberMemory();
        });
        timer.Time(kMemcpy, [&] {
            std::memcpy(CopyTarget().data(), CopySource().data(), CopySource().size());
            benchmark::ClobberMemory();
        });
    }
    Figures &f = figures[channels];
    f.converted = bench::MillionsPerSecond(kCodes, timer.Best(kConversion));
    f.widened = bench::MillionsPerSecond(kCodes, timer.Best(kWidening));
    f.likeForLike = bench::MillionsPerSecond(kCodes, timer.Best(kLikeForLike));
    f.widenedGBs = bench::GigabytesPerSecond(kCodes * kTrafficPerCode, timer.Best(kWidening));
    f.memcpyGBs =
        bench::GigabytesPerSecond(2.0 * static_cast<double>(CopySource().size()), timer.Best(kMemcpy));
    state.counters["ratio"] = f.ratio = timer.Ratio(kConversion, kWidening);
    f.ratioLikeForLike = timer.Ratio(kConversion, kLikeForLike);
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
            ->Iterations(bench::Runs(100, 5))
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

    bool met = true;
    std::printf("\nProcessAdcArray (calibrated volts), best of the runs, each loop built at -O3\n");
    std::printf("  channels  conversion  widening loop           memcpy    same arithmetic  / widening  "
                "/ same arithmetic\n");
    for (const auto &[channels, f] : figures) {
        met = met && f.ratio >= kGoal;
        std::printf(
            "  %8d  %6.0f M/s  %6.0f M/s (%5.1f GB/s)  %5.1f GB/s  %6.0f M/s       %5.2f       %5.2f\n",
            channels, f.converted, f.widened, f.widenedGBs, f.memcpyGBs, f.likeForLike, f.ratio,
            f.ratioLikeForLike);
    }
    std::printf("goal (>= %.2f of the widening loop at every channel count) %s\n", kGoal,
                met ? "met" : "NOT met");
    QX_CloseModule();
    return identical ? 0 : 1;
}
