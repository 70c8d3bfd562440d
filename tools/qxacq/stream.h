// A running ADC or DAC stream of the library, stopped once: by the command when it is done, or at
// destruction when the command ends early.
#pragma once

#include <cstdint>
#include <string>

#include "quovex.h"

namespace qxacq {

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
