// `qxacq dac` and `qxacq ttl`: one voltage on one DAC channel, and the module's digital lines.
#pragma once

#include <optional>

namespace qxacq {

struct DacOptions {
    unsigned channel = 0;
    double voltage = 0.0;
    bool calibrate = true;
};

struct TtlOptions {
    std::optional<unsigned> outputs; // the word to set, before the inputs are read
};

// The voltage that a single output of `volts` puts out on a kind whose DAC reaches full scale at
// `maxCode`: that of the code the library sends, the voltage's share of full scale truncated toward 0.
double DacVoltsPutOut(double volts, unsigned maxCode);

int RunDac(const DacOptions &options);
int RunTtl(const TtlOptions &options);

} // namespace qxacq
