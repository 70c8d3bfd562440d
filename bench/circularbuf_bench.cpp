// The ring's run copies against plain memcpy of the same bytes: each round puts a run of packets into
// the ring and takes them out again, under the ring's lock as the streams use it, while the baseline
// copies the same packets into a linear buffer of the ring's size and out again, the two timed in turns
// within each iteration. The goal is at least 0.8 of memcpy's throughput at every packet size.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "circularbuf/circularbuf.h"
#include "platform/platform.h"

namespace {

constexpr CIRBUF_IndexType kRingSize = 1u << 18;
// Bytes moved per timed round, so that small packets are timed over many copies.
constexpr std::size_t kRoundSamples = 1u << 20;
constexpr double kGoal = 0.8;

platform::CriticalSection ringLock;
void EnterRing() {
    platform::EnterCriticalSection(&ringLock);
}
void LeaveRing() {
    platform::LeaveCriticalSection(&ringLock);
}

std::map<std::int64_t, double> ratios;

void BM_RingCopies(benchmark::State &state) {
    const auto packet = static_cast<CIRBUF_IndexType>(state.range(0));
    const std::size_t rounds = kRoundSamples / packet;
    std::vector<std::int16_t> storage(kRingSize), linear(kRingSize), src(packet, 7), dst(packet);
    CIRBUF_Param param{};
    CIRBUF_Init(kRingSize, &param);
    param.EnterCriticalSection = EnterRing;
    param.LeaveCriticalSection = LeaveRing;
    // Off the packet grid, so that runs regularly split at the end of the storage.
    param.head.store(1000);
    param.tail.store(1000);
    std::size_t offset = 1000;
    bench::PairedTimer timer;
    for (auto _ : state) {
        timer.Baseline([&] {
            for (std::size_t r = 0; r < rounds; ++r) {
                // The same walk over storage of the same size, without the ring's books.
                if (offset + packet > kRingSize) offset = 0;
                std::memcpy(linear.data() + offset, src.data(), packet * sizeof(std::int16_t));
                std::memcpy(dst.data(), linear.data() + offset, packet * sizeof(std::int16_t));
                offset += packet;
                benchmark::ClobberMemory();
            }
        });
        timer.Measured([&] {
            for (std::size_t r = 0; r < rounds; ++r) {
                CIRBUF_PutRun(&param, storage.data(), src.data(), packet);
                benchmark::DoNotOptimize(CIRBUF_TakeRun(&param, storage.data(), dst.data(), packet));
                benchmark::ClobberMemory();
            }
        });
    }
    state.counters["ratio_memcpy"] = ratios[packet] = timer.Ratio();
}

} // namespace

int main(int argc, char **argv) {
    bench::TakeQuickFlag(&argc, argv);
    platform::InitCriticalSection(&ringLock);
    benchmark::Initialize(&argc, argv);
    auto *b = benchmark::RegisterBenchmark("RingCopies/samples", BM_RingCopies);
    for (std::int64_t packet = 1 << 10; packet <= 1 << 16; packet *= 2)
        b->Arg(packet);
    b->Iterations(bench::Runs(200, 5))->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bool met = true;
    std::printf("\nring copies / memcpy, same bytes (goal >= %.2f)\n", kGoal);
    for (const auto &[packet, ratio] : ratios) {
        met = met && ratio >= kGoal;
        std::printf("  %6lld samples: %.2f\n", static_cast<long long>(packet), ratio);
    }
    std::printf("goal %s\n", met ? "met" : "NOT met");
    platform::DeleteCriticalSection(&ringLock);
    return 0;
}
