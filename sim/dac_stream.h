// The DAC stream engine of a virtual module. Write requests queue in the order they were submitted; once
// the stream is started, a player thread takes them one after the other, each at the pace of the DAC rate
// (a packet of n words takes n / rate by the monotonic clock), records the words in the capture and
// signals the request's event. Every read of a request's buffer happens under the engine's lock while the
// request is still queued, so once a stop or a cancellation has retired a request, its buffer is never
// read again. A packet goes into the output history as it begins to play, each word at its instant; what
// a stop, a stall or a cancellation keeps from playing is taken out again.
//
// Where the module has a transfer pipe (Windows), each request is a real overlapped write on its device
// end, queued on the submitting thread: the player reads the packet's words from the pipe as it begins to
// play (without taking them) and takes the message when it has played, which completes the host's write
// and signals its event. The host's cancellation, and the end of the thread that queued a write, cancel
// it in the system, and its message with it; the player learns of it from the write's state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "dac_history.h"
#include "lusbapi.h"
#include "transfer_pipe.h"

namespace sim {

struct Module;

// The capture keeps the first words played, or those played since the control API last discarded the
// oldest; what finds it full is only counted.
constexpr std::uint32_t kDacCaptureWords = 1u << 20;

struct PendingWrite {
    std::uint64_t serial; // tells a re-submitted request from its earlier round
    IO_REQUEST_LUSBAPI *request;
    std::uint64_t threadId; // of the submitter, for cancellation
    std::chrono::steady_clock::time_point queued;
    platform::PipeIo *io; // the write in the system, where transfers go through the pipe
};

struct DacStream {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<PendingWrite> queue;
    std::uint64_t nextSerial = 0;
    bool running = false;
    bool shutdown = false; // the module is going away: the stream does not start again
    int mode = 0;          // QXSIM_DAC_PACED, QXSIM_DAC_FAST or QXSIM_DAC_STALLED
    double wordsPerSecond = 0.0;
    std::thread player;
    std::vector<std::int16_t> capture;
    std::uint32_t played = 0;
    std::uint32_t dropped = 0;
    std::uint64_t position = 0; // of the next word to play, counted from the start (E140: its DAC channel)
    DacHistory history;
    std::vector<std::int16_t> front; // through the pipe: the words of the front request
    // Writes whose message the player has taken and the system is still completing; released once done.
    std::vector<platform::PipeIo *> settling;
};

bool StartDacStream(Module &m);
// Stops the player and retires every queued request, whichever thread queued it.
bool StopDacStream(Module &m);
bool SubmitWrite(Module &m, IO_REQUEST_LUSBAPI *request);
// Retires the requests that thread threadId queued; they are never read again.
bool CancelDacIo(Module &m, std::uint64_t threadId);
// Ends the engine for good, before the module goes away.
void ShutdownDacStream(Module &m);

// A single output on the DAC channel, now; while a stream plays, the stream's words rule the output.
void NoteSingleDacOutput(Module &m, unsigned dacChannel, std::int16_t code);
// The code the DAC channel put out at the module tick; 0 before any. Safe from any thread, lock-free.
std::int16_t DacOutputAt(Module &m, unsigned dacChannel, std::int64_t tick);

} // namespace sim
