// Per-channel min, max, mean and RMS.
#include "summary.h"

#include <algorithm>
#include <cmath>

namespace qxacq {

// Reduces a channel's samples to running totals, so that no sample needs to be kept, and prints
// the results as a table. Add folds in one value at a time, Result derives the mean and RMS from
// the sums, and PrintSummary pairs channels and figures by index, so it needs a figure for each
// channel in the same order.
void SummaryBuilder::Add(double v, bool clipped) {
    min_ = count_ == 0 ? v : std::min(min_, v);
    max_ = count_ == 0 ? v : std::max(max_, v);
    sum_ += v;
    sumOfSquares_ += v * v;
    ++count_;
    clipped_ += clipped ? 1 : 0;
}

ChannelSummary SummaryBuilder::Result() const {
    ChannelSummary s;
    // Without this, 0 / 0 would make the mean and RMS NaN.
    if (count_ == 0) return s;
    const double n = static_cast<double>(count_);
    s.min = min_;
    s.max = max_;
    s.mean = sum_ / n;
    // Measured from 0 V, so a constant offset counts: 3 V and 4 V give sqrt(25 / 2), about 3.54 V.
    s.rms = std::sqrt(sumOfSquares_ / n);
    s.clipped = clipped_;
    return s;
}

void PrintSummary(std::FILE *out, const std::vector<RecordedChannel> &channels,
                  const std::vector<ChannelSummary> &figures) {
    std::fprintf(out, "%-8s %12s %12s %12s %12s\n", "channel", "min (V)", "max (V)", "mean (V)", "RMS (V)");
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const ChannelSummary &s = figures[c];
        std::fprintf(out, "%-8s %12.6f %12.6f %12.6f %12.6f\n", channels[c].label.c_str(), s.min, s.max,
                     s.mean, s.rms);
    }
    for (std::size_t c = 0; c < channels.size(); ++c)
        if (figures[c].clipped != 0)
            std::fprintf(out, "%-8s %llu sample(s) at the end of the +/-%g V range: clipped\n",
                         channels[c].label.c_str(), static_cast<unsigned long long>(figures[c].clipped),
                         channels[c].rangeVolts);
}

} // namespace qxacq
