// The parts of a request's way through the module that both stream engines take.
#include "transfer.h"

namespace sim {

bool Queueable(const IO_REQUEST_LUSBAPI *request) {
    // The null test comes first because the rest reads through request. QueueInSystem uses Buffer
    // and Overlapped->hEvent unchecked, so where there is a pipe a request must have passed here
    // before.
    return request && request->Buffer && request->NumberOfWordsToPass != 0 && request->Overlapped;
}

bool QueueInSystem(Module &m, IO_REQUEST_LUSBAPI *request, HostTransfer transfer, platform::PipeIo **io) {
    *io = nullptr;
    // Success with a null *io: EndedInSystem then answers false for this request.
    if (!m.pipe) return true;
    *io = platform::StartPipeIo(m.pipe, platform::PipeEnd::Device, transfer == HostTransfer::Write,
                                request->Buffer, request->NumberOfWordsToPass * sizeof(std::int16_t),
                                request->Overlapped->hEvent);
    return *io != nullptr;
}

bool EndedInSystem(const platform::PipeIo *io) {
    return io && platform::PipeIoState(io) != platform::IoState::Pending;
}

void Settle(std::vector<platform::PipeIo *> &settling, platform::PipeIo *io, bool taken) {
    if (taken)
        settling.push_back(io);
    else
        platform::FreePipeIo(io);
    // Runs in both cases; false sweeps without waiting, where RetireAll passes true.
    platform::ReleaseSettledPipeIo(settling, false);
}

} // namespace sim
