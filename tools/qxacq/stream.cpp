// Starting and stopping the library's streams.
#include "stream.h"

#include <algorithm>
#include <cmath>

#include "errors.h"
#include "module.h"
#include "text.h"

namespace qxacq {

// Sizes stream buffers, turns a duration into a frame count and ties a library stream to an
// object's lifetime. The constructor starts the stream or throws; Stop calls the library's stop
// function the first time and afterwards repeats the stored result, so the destructor can call it
// again without effect.
std::uint32_t PowerOfTwoAtLeast(double n, std::uint32_t lowest, std::uint32_t highest) {
    std::uint32_t p = lowest;
    while (p < n && p < highest)
        p *= 2;
    return p;
}

std::uint64_t FramesFor(double seconds, double frameRateHz, const char *goesOn) {
    const double frames = std::max(1.0, std::round(seconds * frameRateHz));
    // The limit is 2^64, the first double past the 64-bit count; casting it or an infinite value
    // would be undefined.
    if (!(frames < 18446744073709551616.0))
        throw UsageError(Format("--duration: %g s at %g frames a second is more frames than can be counted; "
                                "--duration 0 %s until interrupted",
                                seconds, frameRateHz, goesOn));
    return static_cast<std::uint64_t>(frames);
}

RunningStream::RunningStream(StartFunction start, StopFunction stop, std::uint32_t ringSize,
                             std::uint32_t packetSize, const std::string &what)
    : stop_(stop) {
    if (!start(ringSize, packetSize)) {
        // Read before Stop, so that the message tells of the failed start and not of the stop
        // call.
        const std::string reason = LibraryReason();
        // A stream whose service thread failed at once exists until it is stopped.
        Stop();
        // A constructor that throws gets no destructor call, hence the explicit Stop before this.
        throw ToolError("the " + what + " did not start: " + reason);
    }
}

RunningStream::~RunningStream() {
    Stop();
}

bool RunningStream::Stop() {
    if (running_) {
        result_ = stop_() != 0;
        running_ = false;
    }
    return result_;
}

} // namespace qxacq
