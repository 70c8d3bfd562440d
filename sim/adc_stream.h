// The ADC stream engine of a virtual module: queued read requests filled at the applied rate.
//
// One engine thread per module, started with the module's first stream. The host's threads queue requests
// (SubmitRead) and start, stop or cancel; the engine thread fills the oldest queued request once the
// module has converted a packet's worth of samples by the monotonic clock, then signals the request's
// event. Everything below is guarded by the stream's mutex, except the contents of the buffer being
// filled, which only the engine touches while `filling` is set.
//
// Where the module has a transfer pipe (Windows), each request is a real overlapped read on its device
// end, queued on the submitting thread: the engine fills a packet of its own and hands it to the oldest
// pending read as one message, and the system copies it into the host's buffer and signals the host's
// event. The host's cancellation, and the end of the thread that queued a read, cancel it in the system;
// the engine learns of it from the read's state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "adc_model.h"
#include "lusbapi.h"
#include "transfer_pipe.h"

namespace sim {

struct Module;

// A queued request as the module's driver took it at submission.
struct AdcRead {
    IO_REQUEST_LUSBAPI *request;
    std::int16_t *buffer;
    std::uint32_t words;
    platform::EventHandle event;
    std::uint64_t threadId; // the submitting thread, whose cancellation retires it
    platform::PipeIo *io;   // the read in the system, where transfers go through the pipe
};

struct AdcStream {
    std::mutex mutex;
    std::condition_variable wake;     // the engine waits for work, a start, a stop or the next packet's time
    std::condition_variable fillDone; // stop and cancellation wait until the packet being filled is done
    std::thread engine;
    bool shutdown = false;

    std::deque<AdcRead> pending;
    AdcRead current{}; // the request being filled while `filling` is set
    bool filling = false;
    bool currentRetired = false;
    std::vector<std::int16_t> packet; // the engine's own copy of the packet it hands to the pipe
    // Reads whose packet the system has taken and is still completing; released once it is done.
    std::vector<platform::PipeIo *> settling;

    // Modes set through the control API.
    bool counting = false;
    std::uint32_t firstSampleNumber = 0;
    bool stalled = false;
    bool unpaced = false;
    double speedup = 1.0; // the module's clock against real time
    bool failCancel = false;

    // The acquisition since the last start.
    bool running = false;
    AdcSettings settings{};
    double samplesPerSecond = 0.0;
    std::chrono::steady_clock::time_point startTime{};
    std::uint64_t converted = 0; // samples converted since the start: delivered or dropped

    // Observation.
    std::uint64_t packetsCompleted = 0;
    std::uint64_t readsRetired = 0;
    std::uint64_t samplesDropped = 0;
    std::uint32_t lastWordsToPass = 0;
    std::uint32_t lastTimeOut = 0;
    bool anySubmitted = false;
};

bool StartAdcStream(Module &m);
// Ends the acquisition and retires every queued request; no buffer is written once it returns.
bool StopAdcStream(Module &m);
bool SubmitRead(Module &m, IO_REQUEST_LUSBAPI *request);
// Retires the requests that thread threadId queued; they are never written again. Fails, retiring
// nothing, while the control API makes cancellation fail.
bool CancelAdcIo(Module &m, std::uint64_t threadId);
// Ends the engine for good, before the module goes away.
void ShutdownAdcStream(Module &m);

} // namespace sim
