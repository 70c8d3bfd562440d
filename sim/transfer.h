// What the ADC and DAC stream engines share about a host's request on its way through the module: the
// checks a request passes to be queued, its transfer in the system where the module has a transfer pipe,
// the transfers the system is still completing after the engine has handed them over, and the engine's
// thread.
#pragma once

#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lusbapi.h"
#include "transfer_pipe.h"
#include "module.h"

namespace sim {

// A request the module's driver takes: a buffer of at least one word and an overlapped record.
bool Queueable(const IO_REQUEST_LUSBAPI *request);

// Which way a request carries the host's words: the ADC's reads fill its buffer, the DAC's writes empty it.
enum class HostTransfer { Read, Write };

// Where the module has a transfer pipe, queues the request's transfer in the system as the calling
// thread's I/O, signalling the request's event; false when the system refuses it. Without a pipe nothing
// is queued and *io is null.
bool QueueInSystem(Module &m, IO_REQUEST_LUSBAPI *request, HostTransfer transfer, platform::PipeIo **io);

// True once the system has ended a queued transfer on its own (the host's cancellation, the end of the
// thread that queued it) or completed it; never for a request without a transfer in the system.
bool EndedInSystem(const platform::PipeIo *io);

// After the engine's side of a transfer: one whose message the system took is being completed on the
// host's side and stays in settling until it is over; one the system did not take is released now. Those
// in settling that are over meanwhile are released.
void Settle(std::vector<platform::PipeIo *> &settling, platform::PipeIo *io, bool taken);

// Retires every queued transfer and waits for those the system is still completing. The cancellations are
// all begun before the first is waited for, so the stop waits once.
template <typename Queue> void RetireAll(Queue &queue, std::vector<platform::PipeIo *> &settling) {
    for (const auto &transfer : queue)
        platform::BeginPipeIoCancel(transfer.io);
    for (const auto &transfer : queue)
        platform::FreePipeIo(transfer.io);
    queue.clear();
    platform::ReleaseSettledPipeIo(settling, true);
}

// Starts the engine's thread; false, with thread left as it was, when the system has none to give.
template <typename... Args> bool StartEngineThread(std::thread &thread, Args &&...args) {
    try {
        thread = std::thread(std::forward<Args>(args)...);
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

} // namespace sim
