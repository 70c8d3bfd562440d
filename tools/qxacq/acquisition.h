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
#include "module.h"
#include "record.h"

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

// How a stream ended. An overrun does not end it: the gap is marked and the stream goes on.
enum class StreamEnd { Complete, ThreadError, TimedOut, Interrupted, NoTrigger, WriteFailed };

// What the user reads when a stream ended early; empty for Complete.
std::string Explain(StreamEnd end);

// Picks the frames to keep from blocks of whole frames: waits for the trigger when one is set, then keeps
// every decimation-th frame until the wanted number of frames (counted before decimation) is reached.
class RecordBuilder {
  public:
    struct Trigger {
        std::size_t channelIndex; // position in the frame
        double levelV, thresholdV;
        bool rising;
    };
    // `framesWanted` 0: no end.
    RecordBuilder(std::size_t channels, std::uint64_t framesWanted, unsigned decimation,
                  std::optional<Trigger> trigger);

    // Takes `frames` frames of interleaved codes, and appends the codes of the frames kept to `kept`. The
    // volts of the codes are needed only while the trigger is searched for (may be null otherwise).
    // Returns the block's index of the first frame kept (`frames` when none was).
    std::size_t Take(const short *codes, const double *volts, std::size_t frames, std::vector<short> &kept);

    bool Triggered() const { return !trigger_; }
    bool Complete() const { return wanted_ != 0 && taken_ >= wanted_; }
    std::uint64_t framesTaken() const { return taken_; }
    std::uint64_t framesSearched() const { return searched_; }

  private:
    // The first frame of the block at or after the trigger crossing, or none.
    std::optional<std::size_t> FindTrigger(const std::vector<double> &column);
    void AdvancePhase(std::size_t count);

    std::size_t channels_;
    std::uint64_t wanted_;
    unsigned decimation_;
    std::optional<Trigger> trigger_;
    std::optional<double> lastSearched_; // the trigger channel's last value before this block
    std::uint64_t taken_ = 0, searched_ = 0;
    std::size_t phase_ = 0; // the position of the next kept frame in the next block
};

int RunAcquire(const AcquireOptions &options);

} // namespace qxacq
