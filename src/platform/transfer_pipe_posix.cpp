// POSIX has no kernel object that carries a simulated device's transfers.
#include "transfer_pipe.h"

namespace platform {

// No kernel object carries a device's transfers here: devices are in-process drivers. Nothing can
// hand out a pipe, so the calls on one are never made.
TransferPipe *OpenTransferPipe() {
    return nullptr;
}
void CloseTransferPipe(TransferPipe *) {}
DeviceHandle TransferPipeHandle(TransferPipe *) {
    return nullptr;
}
void RevokeTransferPipeHandle(TransferPipe *) {}
bool RestoreTransferPipeHandle(TransferPipe *) {
    return false;
}
PipeIo *StartPipeIo(TransferPipe *, PipeEnd, bool, void *, std::uint32_t, EventHandle) {
    return nullptr;
}
IoState PipeIoState(const PipeIo *) {
    return IoState::Failed;
}
IoState WaitPipeIo(PipeIo *, std::uint32_t) {
    return IoState::Failed;
}
IoState CancelPipeIo(PipeIo *) {
    return IoState::Failed;
}
void BeginPipeIoCancel(PipeIo *) {}
void FreePipeIo(PipeIo *) {}
void ReleaseSettledPipeIo(std::vector<PipeIo *> &, bool) {}
std::uint32_t PeekPipe(TransferPipe *, void *, std::uint32_t) {
    return 0;
}

} // namespace platform
