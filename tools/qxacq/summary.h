// The per-channel figures that qxacq prints after an acquisition.
#pragma once

#include <cstdio>
#include <vector>

#include "record.h"

namespace qxacq {

struct ChannelSummary {
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
    double rms = 0.0;
};

// The figures of a channel's values; all zero for no values.
ChannelSummary Summarize(const std::vector<double> &values);

// One line per channel: its label, min, max, mean and RMS in volts.
void PrintSummary(std::FILE *out, const Record &record);

} // namespace qxacq
