// A running ADC or DAC stream of the library, stopped once: by the command when it is done, or at
// destruction when the command ends early.
#pragma once

#include <cstdint>
#include <string>

#include "quovex.h"

namespace qxacq {

// What a wait on a stream allows beyond the data's own time, as the library's requests do.
constexpr std::uint32_t kStreamSlackMs = 2000;

// The smallest power of two from `lowest` on that is at least n, but no more than `highest`: the ring
// and packet sizes that the streams ask for.
std::uint32_t PowerOfTwoAtLeast(double n, std::uint32_t lowest, std::uint32_t highest);

// The frames that `seconds` of --duration take at `frameRateHz`, at least one; throws UsageError for more
// than can be counted, saying that --duration 0 `goesOn` ("records") until interrupted.
std::uint64_t FramesFor(double seconds, double frameRateHz, const char *goesOn);

class RunningStream {
  public:
    using StartFunction = int(QX_CALL *)(const std::uint32_t bufSize, const std::uint32_t packetSize);
    using StopFunction = int(QX_CALL *)(void);

    // Starts the stream; throws ToolError naming it (`what`) when it does not start.
    RunningStream(StartFunction start, StopFunction stop, std::uint32_t ringSize, std::uint32_t packetSize,
                  const std::string &what);
    ~RunningStream();
    RunningStream(const RunningStream &) = delete;
    RunningStream &operator=(const RunningStream &) = delete;

    // Stops the stream the first time; false when its service thread met an error.
    bool Stop();

  private:
    StopFunction stop_;
    bool running_ = true, result_ = true;
};

} // namespace qxacq
