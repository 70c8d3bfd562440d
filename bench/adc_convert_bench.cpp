// QX_ProcessAdcArray over a million codes, calibrated and in volts, against a loop that only widens the same
// codes to double into the same array; and QX_DecimateArray against memcpy of the elements it keeps. After
// the runs it prints each ratio of throughputs; it fails when the array conversion is not bit-identical to
// converting sample by sample.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "quovex.h"
#include "qxsim.h"

namespace {

constexpr std::uint32_t kCodes = 1000000;
const int kChannelCounts[] = {1, 4, 16};
const int kFactors[] = {1, 2, 4, 16};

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

void BM_ProcessAdcArray(benchmark::State &state) {
    if (!Configure(static_cast<unsigned>(state.range(0))))
        state.SkipWithError("the module was not configured");
    for (auto _ : state) {
        benchmark::DoNotOptimize(QX_ProcessAdcArray(Codes().data(), kCodes, 1, 1, Results().data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCodes);
}

void BM_WidenOnly(benchmark::State &state) {
    const short *codes = Codes().data();
    double *out = Results().data();
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kCodes; ++i)
            out[i] = codes[i];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCodes);
}

std::vector<double> &Source() {
    static std::vector<double> source(Codes().begin(), Codes().end());
    return source;
}

std::uint32_t Kept(std::uint32_t factor) {
    return (kCodes + factor - 1) / factor;
}

void BM_DecimateArray(benchmark::State &state) {
    const auto factor = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        QX_DecimateArray(Source().data(), kCodes, factor, Results().data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Kept(factor));
}

void BM_MemcpyKept(benchmark::State &state) {
    const auto factor = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        std::memcpy(Results().data(), Source().data(), Kept(factor) * sizeof(double));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Kept(factor));
}

void RegisterAll() {
    for (int n : kChannelCounts) {
        benchmark::RegisterBenchmark("ProcessAdcArray/channels", BM_ProcessAdcArray)->Arg(n);
        benchmark::RegisterBenchmark("WidenOnly/channels", BM_WidenOnly)->Arg(n);
    }
    for (int f : kFactors) {
        benchmark::RegisterBenchmark("DecimateArray/factor", BM_DecimateArray)->Arg(f);
        benchmark::RegisterBenchmark("MemcpyKept/factor", BM_MemcpyKept)->Arg(f);
    }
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

// Keeps each run's time per iteration, to print the ratios once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // Throughput of `measured` as a share of `baseline`'s: the inverse ratio of their times.
    double Ratio(const std::string &measured, const std::string &baseline) const {
        auto m = seconds_.find(measured), b = seconds_.find(baseline);
        return m == seconds_.end() || b == seconds_.end() ? 0.0 : b->second / m->second;
    }

  private:
    std::map<std::string, double> seconds_;
};

} // namespace

int main(int argc, char **argv) {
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
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nThroughput as a share of the baseline (goal for ProcessAdcArray: at least 0.50)\n");
    for (int n : kChannelCounts) {
        const std::string arg = "/" + std::to_string(n);
        const double r = reporter.Ratio("ProcessAdcArray/channels" + arg, "WidenOnly/channels" + arg);
        std::printf("  ProcessAdcArray, %2d channels, vs widening only: %.2f %s\n", n, r,
                    r >= 0.5 ? "meets the goal" : "BELOW THE GOAL");
    }
    for (int f : kFactors) {
        const std::string arg = "/" + std::to_string(f);
        std::printf("  DecimateArray, factor %2d, vs memcpy of the kept elements: %.2f\n", f,
                    reporter.Ratio("DecimateArray/factor" + arg, "MemcpyKept/factor" + arg));
    }
    benchmark::Shutdown();
    QX_CloseModule();
    return identical ? 0 : 1;
}
