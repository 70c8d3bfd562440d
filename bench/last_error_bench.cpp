// What recording the calling thread's result costs a call: a cheap call that succeeds (and so clears the
// record), one that fails (and formats its message), and reading the reason back. CreateAdcChannel, which
// does not touch the record, is the baseline.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "quovex.h"

namespace {

void Baseline(benchmark::State &state) {
    unsigned short ch = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(QX_CreateAdcChannel(ch++, 1, 0));
}

void SucceedingCall(benchmark::State &state) {
    double result = 0;
    short code = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QX_ProcessSingleAdcSample(code++, 0x40, 0, 1, &result));
        benchmark::ClobberMemory();
    }
}

void FailingCall(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(QX_ProcessSingleAdcSample(1, 0x40, 0, 1, nullptr));
}

void FailingCallAndReason(benchmark::State &state) {
    char text[256];
    for (auto _ : state) {
        QX_ProcessSingleAdcSample(1, 0x40, 0, 1, nullptr);
        benchmark::DoNotOptimize(QX_GetLastError(text, sizeof text));
    }
}

} // namespace

BENCHMARK(Baseline);
BENCHMARK(SucceedingCall);
BENCHMARK(FailingCall);
BENCHMARK(FailingCallAndReason);

// The quick run is what the full one is: each of these takes well under a second.
int main(int argc, char **argv) {
    bench::TakeQuickFlag(&argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
