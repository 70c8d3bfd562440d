// The module behind the panel: its ADC streamed into the trace window by a reader thread, its DAC
// outputs, waveforms and digital lines set on request. The server's thread makes every call here; the
// reader thread touches only the window, the counts and the stream's end, under the lock.
//
// What the panel sets holds while it runs. At the end the DAC outputs that it set go back to 0 V, and
// the digital outputs, when it set them, back to 0: the module's output lines cannot be read, and the
// library enables them only at the first write, so the panel leaves alone what it never touched.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adc_plan.h"
#include "generation.h"
#include "module.h"
#include "stream.h"
#include "trace_window.h"

namespace qxacq::panel {

// What the page picks for the ADC.
struct AdcChoice {
    std::vector<unsigned> channels{0, 1, 2, 3};
    std::vector<unsigned> gains{0}; // one for all channels or one per channel
    bool differential = false;
    std::optional<double> rateKhz; // the kind's default
    double windowS = 0.1;          // the span of the traces
};

constexpr double kShortestWindowS = 0.001, kLongestWindowS = 10.0;

class LiveModule {
  public:
    // Opens the module and starts its ADC with the default choice; throws ToolError when the module
    // cannot be had.
    LiveModule();
    ~LiveModule();
    LiveModule(const LiveModule &) = delete;
    LiveModule &operator=(const LiveModule &) = delete;

    // The controls. Each throws UsageError or ToolError with the reason for a refusal; the library's
    // reasons come word for word.
    void Configure(const AdcChoice &choice);
    void Start();
    void Stop();
    void SetDacVoltage(unsigned dac, double volts);
    void StartWaveforms(const SignalOptions &signal);
    void StopWaveforms();
    void SetOutputs(unsigned word);

    // The identity, the kind's choices and the settings in effect, as JSON.
    std::string SettingsJson() const;
    // The stream's state, its counts, the statistics, the digital lines and the outputs, as JSON; reads
    // the digital inputs.
    std::string StatusJson();
    // Appends the trace window's frame when a column came since the last one taken; false otherwise.
    bool TakeTraceFrame(std::string &out);

    // Puts back the outputs that the panel set, as the header says, once; returns what it did, in words.
    // The destructor does it when nobody did.
    std::string RestoreOutputs();

    // The processor time that the reader thread has used, in seconds.
    double ReaderCpuSeconds() const;

  private:
    void ReadStream();
    void StopReader();
    void StartReader();
    // Ends the stream from the reader thread, with the message the page shows.
    void EndStream(const std::string &message);

    ModuleConnection module_;
    int slot_;
    mutable std::mutex lock_; // the window, the counts and the stream's message
    AdcChoice choice_;
    AdcPlan plan_;
    AdcRates rates_{};
    StreamSizes sizes_{};
    std::vector<int> fullScale_;
    std::uint32_t generation_ = 0;
    std::unique_ptr<TraceWindow> window_;
    std::uint64_t columnsSent_ = 0;
    std::uint64_t frames_ = 0;
    unsigned overruns_ = 0;
    bool running_ = false;
    std::string streamMessage_;

    std::optional<RunningStream> stream_; // the reader thread's while it runs
    std::thread reader_;
    std::atomic<bool> stopReading_{false};

    std::vector<std::optional<double>> dacVolts_; // what the panel set on each DAC, confirmed
    std::optional<SignalOptions> waveforms_;
    std::unique_ptr<DacOutput> dacOutput_;
    std::unique_ptr<BackgroundGeneration> waveformFeed_;
    std::vector<bool> dacTouched_;    // by a voltage or a waveform
    std::optional<unsigned> outputs_; // the word the module took last
    bool restored_ = false;
    double readerCpuSeconds_ = 0.0; // of the reader threads that have ended
};

// A JSON string literal of the text.
std::string JsonString(const std::string &text);

} // namespace qxacq::panel
