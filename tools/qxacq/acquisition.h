// `qxacq acquire`: configures the module's ADC, streams for a time, a number of frames or until
// interrupted, writes the frames to disk as they arrive (CSV or .npy, with a JSON file of the settings),
// and ends with a picture and a summary per channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data_writer.h"
#include "generation.h"

namespace qxacq {

struct TriggerOptions {
    unsigned channel = 0; // a recorded channel's number
    double levelV = 0.0;
    double thresholdV = 0.0;
    bool rising = true;
    double timeoutS = 10.0; // of signal searched before giving up
};

struct AcquireOptions {
    std::vector<unsigned> channels{0, 1, 2, 3};
    std::vector<unsigned> gains{0}; // one for all channels, or one per channel
    bool differential = false;
    std::optional<double> adcRateKhz; // the kind's default
    double frameDelayMs = 0.0;
    std::optional<double> durationS; // 0.1 s unless frames are given; 0: until interrupted
    std::optional<std::uint64_t> frames;
    bool calibrate = true;
    std::optional<TriggerOptions> trigger;
    unsigned decimation = 1;
    std::string output = "record"; // writes output.csv (or .npy), output.json and output.svg
    DataFormat format = DataFormat::Csv;
    bool data = true, svg = true, rawCodes = false;
    std::optional<SignalOptions> generate; // put out while recording
    std::vector<std::string> commandLine;  // as the settings file records it
};

// Records as the options say, prepared, recorded and reported in turn; gives the exit status.
int RunAcquire(const AcquireOptions &options);

} // namespace qxacq
