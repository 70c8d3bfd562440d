// What the benchmark programs share: the quick mode that CI runs them in, and the timing of a measured
// run against its baseline within the same iterations.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstddef>
#include <limits>
#include <vector>

namespace bench {

// "--quick" (taken out of the arguments before the benchmark library sees them) runs every benchmark
// briefly: enough to show that it runs and roughly what it gives, not to measure it.
inline bool &Quick() {
    static bool quick = false;
    return quick;
}

inline void TakeQuickFlag(int *argc, char **argv) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            Quick() = true;
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
}

// A count for a full run, or for a quick one.
inline long Runs(long full, long quick) {
    return Quick() ? quick : full;
}

// The measured code and its baseline take turns within each iteration, so that both meet the machine
// in the same state; the best time of each counts, which is the least disturbed by other work.
class PairedTimer {
  public:
    template <typename F> void Baseline(F f) { Time(f, &baseline_); }
    template <typename F> void Measured(F f) { Time(f, &measured_); }
    // The measured code's throughput as a share of the baseline's.
    double Ratio() const { return baseline_ / measured_; }

  private:
    template <typename F> static void Time(F f, double *best) {
        const auto start = std::chrono::steady_clock::now();
        f();
        *best =
            std::min(*best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }

    double baseline_ = std::numeric_limits<double>::infinity();
    double measured_ = std::numeric_limits<double>::infinity();
};

// Several contenders (a measured conversion, its baselines, memcpy of the same traffic) timed in turns
// within each iteration. A throughput counts the best time of each; a ratio is the median over the
// iterations of the two contenders' times within the same iteration, so that a burst of other work on a
// shared machine, which slows whatever runs then, moves neither much.
class TurnTimer {
  public:
    explicit TurnTimer(std::size_t contenders) : times_(contenders) {}
    template <typename F> void Time(std::size_t contender, F f) {
        const auto start = std::chrono::steady_clock::now();
        f();
        times_[contender].push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    double Best(std::size_t contender) const {
        return *std::min_element(times_[contender].begin(), times_[contender].end());
    }
    // The throughput of one contender as a share of another's.
    double Ratio(std::size_t contender, std::size_t of) const {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < times_[contender].size() && i < times_[of].size(); ++i)
            ratios.push_back(times_[of][i] / times_[contender][i]);
        std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2),
                         ratios.end());
        return ratios[ratios.size() / 2];
    }

  private:
    std::vector<std::vector<double>> times_;
};

// Throughputs: count elements, or bytes read and written, in seconds.
inline double MillionsPerSecond(double count, double seconds) {
    return count / seconds * 1e-6;
}
inline double GigabytesPerSecond(double bytes, double seconds) {
    return bytes / seconds * 1e-9;
}

} // namespace bench
