// The minimal timer behind benchmark/benchmark.h: see there.
#include "benchmark/benchmark.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace benchmark {
namespace {

// Least timed seconds for a benchmark without a fixed iteration count; Initialize can replace it
// before the runs.
double minSeconds = 0.5;

// The local static is built on first use, so BENCHMARK's static initializers can register from any
// source file in any order. Holding pointers keeps each Benchmark's address valid as the vector
// grows.
std::vector<std::unique_ptr<Benchmark>> &Registered() {
    static std::vector<std::unique_ptr<Benchmark>> benchmarks;
    return benchmarks;
}

double PerUnit(TimeUnit u) {
    switch (u) {
    case kNanosecond:
        return 1e9;
    case kMicrosecond:
        return 1e6;
    case kMillisecond:
        return 1e3;
    default:
        return 1;
    }
}

const char *UnitName(TimeUnit u) {
    static const char *const names[] = {"ns", "us", "ms", "s"};
    return names[u];
}

} // namespace

void State::PauseTiming() {
    // The loop's end pauses too, so a body that already paused must not have its interval added
    // twice.
    if (!timing_) return;
    seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    timing_ = false;
}

void State::ResumeTiming() {
    if (timing_) return;
    started_ = std::chrono::steady_clock::now();
    timing_ = true;
}

void Benchmark::RunOne(const std::vector<std::int64_t> &args, const std::string &name) const {
    std::int64_t n = iterations_ > 0 ? iterations_ : 1;
    for (;;) {
        State state(args, n);
        f_(state);
        // Without a fixed count, n runs 1, 10, 100 and so on; 10^9 is still below 2^30, so 10^10
        // is the last size tried.
        const bool enough = iterations_ > 0 || state.seconds() >= minSeconds || n >= (std::int64_t{1} << 30);
        // Tested before the time, since a skipped loop may never fill the minimum and would be
        // retried at larger n.
        if (state.skipped()) {
            std::printf("%-40s ERROR: %s\n", name.c_str(), state.error().c_str());
            return;
        }
        if (enough) {
            // For example, 0.5 s over 10^7 iterations prints as 50 ns.
            std::printf("%-40s %12.3f %s %10lld", name.c_str(),
                        state.seconds() / static_cast<double>(n) * PerUnit(unit_), UnitName(unit_),
                        static_cast<long long>(n));
            for (const auto &c : state.counters)
                std::printf(" %s=%g", c.first.c_str(), c.second);
            std::printf("\n");
            std::fflush(stdout);
            return;
        }
        n *= 10;
    }
}

void Benchmark::Run() const {
    if (args_.empty()) return RunOne({}, name_);
    for (std::int64_t a : args_)
        RunOne({a}, name_ + "/" + std::to_string(a));
}

Benchmark *RegisterBenchmark(const char *name, Function f) {
    Registered().push_back(std::make_unique<Benchmark>(name, f));
    return Registered().back().get();
}

void Initialize(int *argc, char **argv) {
    const char prefix[] = "--benchmark_min_time=";
    // Arguments stay in argv; the last match wins, and text that is no number gives 0, which ends
    // each unfixed benchmark after one iteration.
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp(argv[i], prefix, sizeof prefix - 1) == 0)
            minSeconds = std::atof(argv[i] + sizeof prefix - 1);
}

std::size_t RunSpecifiedBenchmarks() {
    std::printf("%-40s %15s %10s\n", "Benchmark", "Time", "Iterations");
    for (const auto &b : Registered())
        b->Run();
    return Registered().size();
}

} // namespace benchmark
