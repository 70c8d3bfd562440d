// The part of Google Benchmark's interface that the benchmark programs use, for builds that have no
// Google Benchmark (the cross-compiled Windows build). It times each benchmark over a fixed number of
// iterations, or over enough iterations to fill a minimum time, and prints the time per iteration and
// the benchmark's counters. It measures; it makes no statistics.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace benchmark {

enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

class State {
  public:
    struct Iterator {
        State *state;
        std::int64_t left;
        bool operator!=(const Iterator &) const {
            if (left > 0 && !state->skipped_) return true;
            state->PauseTiming();
            return false;
        }
        void operator++() { --left; }
        // A value with a destructor of its own, so that the loop's unused variable is not warned about.
        struct Value {
            ~Value() {}
        };
        Value operator*() const { return Value{}; }
    };

    State(std::vector<std::int64_t> args, std::int64_t iterations)
        : args_(std::move(args)), iterations_(iterations) {}

    Iterator begin() {
        ResumeTiming();
        return Iterator{this, iterations_};
    }
    Iterator end() { return Iterator{this, 0}; }

    std::int64_t range(std::size_t i = 0) const { return i < args_.size() ? args_[i] : 0; }
    std::int64_t iterations() const { return iterations_; }
    void SkipWithError(const char *message) {
        skipped_ = true;
        error_ = message;
    }
    void PauseTiming();
    void ResumeTiming();
    void SetItemsProcessed(std::int64_t) {}
    void SetBytesProcessed(std::int64_t) {}

    std::map<std::string, double> counters;

    // For the runner.
    double seconds() const { return seconds_; }
    bool skipped() const { return skipped_; }
    const std::string &error() const { return error_; }

  private:
    std::vector<std::int64_t> args_;
    std::int64_t iterations_;
    bool skipped_ = false;
    bool timing_ = false;
    std::string error_;
    double seconds_ = 0;
    std::chrono::steady_clock::time_point started_{};
};

using Function = void (*)(State &);

class Benchmark {
  public:
    Benchmark(std::string name, Function f) : name_(std::move(name)), f_(f) {}
    Benchmark *Arg(std::int64_t a) {
        args_.push_back(a);
        return this;
    }
    Benchmark *ArgName(const char *) { return this; }
    Benchmark *Iterations(std::int64_t n) {
        iterations_ = n;
        return this;
    }
    Benchmark *UseRealTime() { return this; }
    Benchmark *Unit(TimeUnit u) {
        unit_ = u;
        return this;
    }

    void Run() const;

  private:
    void RunOne(const std::vector<std::int64_t> &args, const std::string &name) const;

    std::string name_;
    Function f_;
    std::vector<std::int64_t> args_;
    std::int64_t iterations_ = 0; // 0: enough to fill the minimum time
    TimeUnit unit_ = kNanosecond;
};

Benchmark *RegisterBenchmark(const char *name, Function f);

void Initialize(int *argc, char **argv);
std::size_t RunSpecifiedBenchmarks();
inline void Shutdown() {}

template <class T> inline void DoNotOptimize(T const &value) {
    asm volatile("" : : "m"(value) : "memory");
}
template <class T> inline void DoNotOptimize(T &value) {
    asm volatile("" : "+m"(value) : : "memory");
}
inline void ClobberMemory() {
    asm volatile("" : : : "memory");
}

} // namespace benchmark

#define QX_MINIBENCH_CONCAT2(a, b) a##b
#define QX_MINIBENCH_CONCAT(a, b) QX_MINIBENCH_CONCAT2(a, b)
#define BENCHMARK(f)                                                                                         \
    static ::benchmark::Benchmark *QX_MINIBENCH_CONCAT(qx_minibench_, __LINE__) =                            \
        ::benchmark::RegisterBenchmark(#f, f)
#define BENCHMARK_MAIN()                                                                                     \
    int main(int argc, char **argv) {                                                                        \
        ::benchmark::Initialize(&argc, argv);                                                                \
        ::benchmark::RunSpecifiedBenchmarks();                                                               \
        return 0;                                                                                            \
    }
