// Per-channel min, max, mean and RMS.
#include "summary.h"

#include <algorithm>
#include <cmath>

namespace qxacq {

ChannelSummary Summarize(const std::vector<double> &values) {
    ChannelSummary s;
    if (values.empty()) return s;
    s.min = s.max = values[0];
    double sum = 0.0, sumOfSquares = 0.0;
    for (double v : values) {
        s.min = std::min(s.min, v);
        s.max = std::max(s.max, v);
        sum += v;
        sumOfSquares += v * v;
    }
    double n = static_cast<double>(values.size());
    s.mean = sum / n;
    s.rms = std::sqrt(sumOfSquares / n);
    return s;
}

void PrintSummary(std::FILE *out, const Record &record) {
    std::fprintf(out, "%-8s %12s %12s %12s %12s\n", "channel", "min (V)", "max (V)", "mean (V)", "RMS (V)");
    for (std::size_t c = 0; c < record.channels.size(); ++c) {
        ChannelSummary s = Summarize(record.volts[c]);
        std::fprintf(out, "%-8s %12.6f %12.6f %12.6f %12.6f\n", record.channels[c].label.c_str(), s.min,
                     s.max, s.mean, s.rms);
    }
}

} // namespace qxacq
