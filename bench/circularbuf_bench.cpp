// The ring's run copies against plain memcpy of the same bytes: each iteration puts one packet into the
// ring and takes it out again, under the ring's lock as the streams use it, while the baseline copies the
// packet into a linear buffer and out again. Prints the ring's bandwidth as a fraction of memcpy's per
// packet size; the goal is at least 0.5.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include <benchmark/benchmark.h>

#include "circularbuf/circularbuf.h"
#include "platform/platform.h"

namespace {

constexpr CIRBUF_IndexType kRingSize = 1u << 18;
constexpr double kGoal = 0.5;

platform::CriticalSection ringLock;
void EnterRing() {
    platform::EnterCriticalSection(&ringLock);
}
void LeaveRing() {
    platform::LeaveCriticalSection(&ringLock);
}

std::map<std::int64_t, double> ringRate, memcpyRate;

void RingCopies(benchmark::State &state) {
    const auto packet = static_cast<CIRBUF_IndexType>(state.range(0));
    std::vector<std::int16_t> storage(kRingSize), src(packet, 7), dst(packet);
    CIRBUF_Param param{};
    CIRBUF_Init(kRingSize, &param);
    param.EnterCriticalSection = EnterRing;
    param.LeaveCriticalSection = LeaveRing;
    // Off the packet grid, so that runs regularly split at the end of the storage.
    param.head.store(1000);
    param.tail.store(1000);
    for (auto _ : state) {
        CIRBUF_PutRun(&param, storage.data(), src.data(), packet);
        benchmark::DoNotOptimize(CIRBUF_TakeRun(&param, storage.data(), dst.data(), packet));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * packet * 2 *
                            sizeof(std::int16_t));
}

void MemcpyCopies(benchmark::State &state) {
    const auto packet = static_cast<std::size_t>(state.range(0));
    std::vector<std::int16_t> linear(kRingSize), src(packet, 7), dst(packet);
    std::size_t offset = 1000;
    for (auto _ : state) {
        // The same walk over the same storage as the ring, without its books.
        if (offset + packet > kRingSize) offset = 0;
        std::memcpy(linear.data() + offset, src.data(), packet * sizeof(std::int16_t));
        std::memcpy(dst.data(), linear.data() + offset, packet * sizeof(std::int16_t));
        offset += packet;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * packet * 2 *
                            sizeof(std::int16_t));
}

BENCHMARK(RingCopies)->RangeMultiplier(2)->Range(1 << 10, 1 << 16);
BENCHMARK(MemcpyCopies)->RangeMultiplier(2)->Range(1 << 10, 1 << 16);

// Keeps each run's bandwidth by packet size, besides the usual console output.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            const std::string name = run.benchmark_name();
            const std::int64_t packet = std::stoll(name.substr(name.find('/') + 1));
            const double rate = run.counters.at("bytes_per_second");
            (name.rfind("Ring", 0) == 0 ? ringRate : memcpyRate)[packet] = rate;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv) {
    platform::InitCriticalSection(&ringLock);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool met = true;
    std::printf("\nring copies / memcpy, same bytes (goal >= %.2f)\n", kGoal);
    for (const auto &[packet, rate] : ringRate) {
        if (!memcpyRate.count(packet)) continue;
        const double ratio = rate / memcpyRate[packet];
        met = met && ratio >= kGoal;
        std::printf("  %6lld samples: %.2f\n", static_cast<long long>(packet), ratio);
    }
    std::printf("goal %s\n", met ? "met" : "NOT met");
    platform::DeleteCriticalSection(&ringLock);
    return 0;
}
