// What an acquisition took: the channels of the frame, and per channel the values of the frames kept,
// which the writers and the summary read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qxacq {

struct RecordedChannel {
    unsigned number;   // the module's channel number
    unsigned gain;     // gain index (E2010: input range index)
    double rangeVolts; // the input range that gain selects
    std::string label; // column and legend name, unique within the record
};

struct Record {
    std::string title;                      // module and settings, for the picture
    std::vector<RecordedChannel> channels;  // in control-table order
    double secondsPerFrame = 0.0;           // between two kept frames, decimation included
    std::vector<std::vector<double>> volts; // [channel][frame]
    std::vector<std::vector<double>> codes; // [channel][frame], the raw ADC codes; empty unless asked for

    std::size_t frames() const { return volts.empty() ? 0 : volts[0].size(); }
    double TimeOf(std::size_t frame) const { return static_cast<double>(frame) * secondsPerFrame; }
};

} // namespace qxacq
