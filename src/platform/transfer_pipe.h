// Transfer pipes: the kernel objects on which the simulator's devices carry their transfers. Only the
// simulated vendor library links this part of the platform layer (qx_transfer_pipe): the library itself
// needs none of it, nor the system services it calls.
#pragma once

#include <cstdint>
#include <vector>

#include "platform.h"

namespace platform {

// --- Transfer pipes -------------------------------------------------------------------------------------

// A kernel object on which a simulated device's transfers are real overlapped I/O, as a driver's are. On
// Windows it is a message-mode pipe without a buffer: one end is the device, whose handle the host holds
// and on which its requests are queued (CancelIo on it, and the end of the thread that queued them, cancel
// them); the other end is the module's, which answers each request with one message. A request completes
// only once the other end has taken or given its message. POSIX has no such object: OpenTransferPipe
// gives null there, and a device keeps its in-process model.
struct TransferPipe;
// One overlapped transfer on one end of a pipe; the system writes its state until it is no longer
// pending, so the record lives until then.
struct PipeIo;
enum class PipeEnd { Device, Module };
enum class IoState { Pending, Done, Cancelled, Failed };

TransferPipe *OpenTransferPipe();
// Cancels and waits for nothing: the transfers on the pipe must be over.
void CloseTransferPipe(TransferPipe *pipe);
// The device end's handle, as the host holds it.
DeviceHandle TransferPipeHandle(TransferPipe *pipe);
// Closes the host's handle, so that a cancellation on it fails as on a handle gone bad; the pipe's own
// transfers go on. Restoring gives the host its handle back, under the value it had where the system
// allows, and says whether it does.
void RevokeTransferPipeHandle(TransferPipe *pipe);
bool RestoreTransferPipeHandle(TransferPipe *pipe);

// Queues a read into buffer, or a write from it, of bytes on the end, as the calling thread's I/O. The
// system signals event when the transfer is over; with event null the record's own event. Null on
// failure.
PipeIo *StartPipeIo(TransferPipe *pipe, PipeEnd end, bool write, void *buffer, std::uint32_t bytes,
                    EventHandle event);
IoState PipeIoState(const PipeIo *io);
// Waits up to timeoutMs for a transfer with its own event to end; its state then.
IoState WaitPipeIo(PipeIo *io, std::uint32_t timeoutMs);
// Cancels the transfer, from any thread, and returns once the system is done with it.
IoState CancelPipeIo(PipeIo *io);
// Asks the system to cancel the transfer and returns at once: cancelling many, then waiting for each,
// waits once.
void BeginPipeIoCancel(PipeIo *io);
// Releases the record, cancelling the transfer first if it is still pending.
void FreePipeIo(PipeIo *io);
// Releases the transfers of the list that are over and keeps the others; with wait, waits for them all.
void ReleaseSettledPipeIo(std::vector<PipeIo *> &ios, bool wait);
// Copies up to bytes of the oldest message waiting at the module end without taking it; bytes copied,
// 0 when none waits.
std::uint32_t PeekPipe(TransferPipe *pipe, void *buffer, std::uint32_t bytes);

} // namespace platform
