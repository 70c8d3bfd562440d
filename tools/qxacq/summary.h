// The per-channel figures that qxacq prints after an acquisition, gathered as the frames pass.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "record.h"

namespace qxacq {

struct ChannelSummary {
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
    double rms = 0.0;
    std::uint64_t clipped = 0; // samples at the end of the range
};

// Gathers the figures of one channel value by value.
class SummaryBuilder {
  public:
    void Add(double v, bool clipped);
    // All zero for no values.
    ChannelSummary Result() const;

  private:
    std::uint64_t count_ = 0, clipped_ = 0;
    double min_ = 0.0, max_ = 0.0, sum_ = 0.0, sumOfSquares_ = 0.0;
};

// One line per channel: its label, min, max, mean and RMS in volts, and a line per channel that clipped.
void PrintSummary(std::FILE *out, const std::vector<RecordedChannel> &channels,
                  const std::vector<ChannelSummary> &figures);

} // namespace qxacq
