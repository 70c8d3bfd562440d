// Putting waveforms out through the DAC stream of an E140 or E440: on its own (`qxacq generate`), or
// in the background while `qxacq acquire` records, so that a signal wired from a DAC output to an ADC
// input shows up in the record.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "module.h"
#include "stream.h"
#include "waveform.h"

namespace qxacq {

struct SignalOptions {
    Waveform dac[2];               // DAC channels 0 and 1
    std::optional<double> rateKhz; // words per millisecond, both channels together; the kind's default
    bool calibrate = true;         // apply the module's stored DAC calibration
};

struct GenerateOptions {
    SignalOptions signal;
    double durationS = 5.0; // 0: until interrupted
};

// The module's DAC stream, configured and running, fed from the two channels' waveforms. The host
// thread that writes is the ring's one producer.
class DacOutput {
  public:
    // Sets the DAC rate, checks the waveforms against the rate the module set and the DAC's range, and
    // the frames of `durationS` (when given and not 0) that the rate makes, and starts the stream. Throws
    // UsageError or ToolError.
    DacOutput(const ModuleConnection &module, const SignalOptions &options,
              std::optional<double> durationS = std::nullopt);
    DacOutput(const DacOutput &) = delete;
    DacOutput &operator=(const DacOutput &) = delete;

    double frameRateHz() const { return frameRateHz_; }
    // The frames of the duration given, 0 for none.
    std::uint64_t framesWanted() const { return framesWanted_; }
    std::uint64_t framesWritten() const { return framesWritten_; }
    // Frames that have left the ring for the module.
    std::uint64_t framesPlayed() const {
        return framesWritten_ - std::min<std::uint64_t>(framesWritten_, queuedWords_ / 2);
    }
    unsigned underflows() const { return underflows_; }
    // Whether the words written are being played: the stream sends two packets of silence first, so the
    // first words play once a second packet of them has left the ring. Safe from any thread.
    bool Playing() const { return wordsSent_.load() >= 2 * std::uint64_t{packetWords_}; }

    // Writes the next block, waiting for room in the ring; false when the ring took no room in time,
    // that is, the stream has stopped taking data.
    bool WriteBlock();
    // Until the words play, writes a block only while the ring holds less than a few packets, and
    // otherwise looks how far the stream got, so that Playing() turns true within a millisecond or so.
    bool WriteBlockOrWatchStart();
    // Waits until the module has taken everything written.
    void Drain();
    // Stops the stream; false when its service thread met an error.
    bool Stop() { return stream_.Stop(); }

  private:
    bool Write(const std::vector<double> &volts);
    // Reads how many words the ring holds, writing none.
    void Look();
    // How long a write of that many words may wait for room.
    std::uint32_t WriteTimeoutMs(std::uint32_t words) const;

    bool calibrate_;
    double frameRateHz_;
    std::uint32_t ringWords_, packetWords_, blockFrames_;
    TwoChannelSignal signal_;
    std::uint64_t framesWanted_; // checked before the stream starts
    RunningStream stream_;
    std::uint64_t framesWritten_ = 0;
    std::uint32_t queuedWords_ = 0;           // in the ring after the last write
    std::atomic<std::uint64_t> wordsSent_{0}; // that have left the ring for the module
    std::uint64_t wordsSeenSent_ = 0;         // when the start was last watched
    std::chrono::steady_clock::time_point lastSent_ = std::chrono::steady_clock::now();
    unsigned underflows_ = 0;
    bool underflowSeen_ = false;
};

// Feeds a DacOutput from a thread of its own until told to finish. The thread alone touches the
// output until then.
class BackgroundGeneration {
  public:
    explicit BackgroundGeneration(DacOutput &output);
    ~BackgroundGeneration();
    BackgroundGeneration(const BackgroundGeneration &) = delete;
    BackgroundGeneration &operator=(const BackgroundGeneration &) = delete;

    // Ends the feeding and stops the output; says in words what went wrong, "" when nothing did.
    std::string Finish();

  private:
    DacOutput &output_;
    std::atomic<bool> finish_{false};
    bool stalled_ = false; // written by the thread, read after it has ended
    std::string failure_;  // likewise
    std::string problem_;
    std::thread thread_;
};

// Stops the output, and says in words what went wrong while it ran, "" when nothing did; `fed` tells
// whether the stream took every block the host wrote.
std::string StopAndExplain(DacOutput &output, bool fed);

// Prints the DAC rates and waveforms.
void PrintSignal(const DacOutput &output, const SignalOptions &options);

int RunGenerate(const GenerateOptions &options);

} // namespace qxacq
