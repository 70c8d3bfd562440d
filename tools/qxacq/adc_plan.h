// The module's ADC as a run or the panel sets it: the control table planned from the channels and gains
// asked for, the module configured, each channel's conversion measured, and the stream sized for the rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "acquisition.h"
#include "module.h"
#include "record.h"

namespace qxacq {

// The control table and settings for the module's kind; throws UsageError for what the kind cannot do.
struct AdcPlan {
    std::vector<RecordedChannel> channels;
    std::vector<unsigned short> controlTable; // channel words (E2010: channel numbers)
    unsigned short inputRange[4] = {};        // E2010: range index per physical channel
    double adcRateKhz = 0.0;
    double frameDelayMs = 0.0;
};
AdcPlan PlanAdc(ModuleKind kind, const AcquireOptions &options);

// The rates the module set.
struct AdcRates {
    double adcKhz, frameKhz, frameDelayMs;
};
// Configures the module's ADC as planned, free-running on its internal clock; throws ToolError with the
// library's reason when it refuses.
AdcRates Configure(ModuleKind kind, const AdcPlan &plan);

// The conversion factors, the range in effect and the full-scale code of each channel, as the library
// converts. The full-scale code comes from a channel whose range is known: on an E2010 channel 0, whose
// range the library always sets; a channel whose range the library left as the module had it gets the
// range its conversion shows.
void MeasureChannels(ModuleKind kind, AdcPlan &plan, bool calibrate);

// Ring, packet and block sizes for the rate the module set.
struct StreamSizes {
    std::uint32_t ring, packet, blockFrames, timeoutMs;
    std::size_t queue;
};
StreamSizes SizesFor(const AdcRates &rates, std::size_t channels);

} // namespace qxacq
