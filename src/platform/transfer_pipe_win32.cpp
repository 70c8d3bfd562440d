// Win32 implementation of the transfer pipes, over named pipes and overlapped I/O.
#include "transfer_pipe.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <new>

namespace platform {

struct TransferPipe {
    HANDLE device; // the client end, on which the device's transfers are queued
    HANDLE module; // the server end
    HANDLE host;   // a duplicate of the device end: the handle the host holds; null while revoked
    HANDLE hostValue;
    TransferPipe *prev; // the pipes open, for the unload to close
    TransferPipe *next;
};

struct PipeIo {
    OVERLAPPED ov;
    HANDLE file;
    HANDLE ownEvent;
};

namespace {

constexpr ULONG_PTR kStatusPending = 0x00000103;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;
// Enough tries to take back a freed handle value past the lower ones freed meanwhile.
constexpr int kHandleReclaimTries = 256;

HANDLE DuplicateOf(HANDLE h) {
    HANDLE copy = nullptr;
    const HANDLE self = GetCurrentProcess();
    return DuplicateHandle(self, h, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) ? copy : nullptr;
}

// The pipes open in this load of the module; the unload closes those still open, so that a pipe outlives
// neither the module nor its name.
SRWLOCK openPipesLock = SRWLOCK_INIT;
TransferPipe *openPipes = nullptr;

void NoteOpen(TransferPipe *p) {
    AcquireSRWLockExclusive(&openPipesLock);
    p->prev = nullptr;
    p->next = openPipes;
    if (openPipes) openPipes->prev = p;
    openPipes = p;
    ReleaseSRWLockExclusive(&openPipesLock);
}

void NoteClosed(TransferPipe *p) {
    AcquireSRWLockExclusive(&openPipesLock);
    if (p->prev) p->prev->next = p->next;
    if (p->next) p->next->prev = p->prev;
    if (openPipes == p) openPipes = p->next;
    ReleaseSRWLockExclusive(&openPipesLock);
}

// A stamp of this load of the module, in every pipe name it makes: a module unloaded and loaded again
// counts its pipes from 1 again, and must not meet the names of the first load.
LONGLONG LoadStamp() {
    static volatile LONGLONG stamp = 0;
    if (stamp == 0) {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        InterlockedCompareExchange64(&stamp, now.QuadPart | 1, 0);
    }
    return stamp;
}

// A unique name per pipe; the first instance flag keeps another process, or a name met by chance, from
// owning it first.
bool CreatePipeEnds(TransferPipe *p) {
    static LONG serial = 0;
    char name[96];
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\quovex-device-%lu-%llx-%ld",
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long long>(LoadStamp()),
                  static_cast<long>(InterlockedIncrement(&serial)));
    p->module =
        CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                         1, 0, 0, 0, nullptr);
    if (p->module == INVALID_HANDLE_VALUE) return false;
    p->device = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
    if (p->device == INVALID_HANDLE_VALUE) return false;
    DWORD mode = PIPE_READMODE_MESSAGE;
    return SetNamedPipeHandleState(p->device, &mode, nullptr, nullptr) != 0;
}

void CloseIfOpen(HANDLE h) {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

IoState StateOf(const OVERLAPPED &ov) {
    // The system writes the status when the transfer ends, from another thread.
    const ULONG_PTR status = *static_cast<const volatile ULONG_PTR *>(&ov.Internal);
    if (status == kStatusPending) return IoState::Pending;
    if (status == 0) return IoState::Done;
    return status == kStatusCancelled ? IoState::Cancelled : IoState::Failed;
}

} // namespace

TransferPipe *OpenTransferPipe() {
    auto *p = new (std::nothrow)
        TransferPipe{INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, nullptr, nullptr, nullptr, nullptr};
    if (!p) return nullptr;
    NoteOpen(p);
    if (!CreatePipeEnds(p) || !(p->host = DuplicateOf(p->device))) {
        CloseTransferPipe(p);
        return nullptr;
    }
    p->hostValue = p->host;
    return p;
}

void CloseTransferPipe(TransferPipe *pipe) {
    if (!pipe) return;
    NoteClosed(pipe);
    CloseIfOpen(pipe->host);
    CloseIfOpen(pipe->device);
    CloseIfOpen(pipe->module);
    delete pipe;
}

DeviceHandle TransferPipeHandle(TransferPipe *pipe) {
    return pipe->hostValue;
}

void RevokeTransferPipeHandle(TransferPipe *pipe) {
    CloseIfOpen(pipe->host);
    pipe->host = nullptr;
}

// The system hands out the lowest free value (Wine) or the last one freed (Windows): duplicating until
// the old value comes back, and dropping the others, gives the host's handle back as it knew it.
bool RestoreTransferPipeHandle(TransferPipe *pipe) {
    if (pipe->host) return true;
    HANDLE others[kHandleReclaimTries];
    int held = 0;
    HANDLE h = nullptr;
    while (held < kHandleReclaimTries && (h = DuplicateOf(pipe->device)) && h != pipe->hostValue)
        others[held++] = h;
    for (int i = 0; i < held; ++i)
        CloseHandle(others[i]);
    pipe->host = h == pipe->hostValue ? h : nullptr;
    if (!pipe->host) {
        CloseIfOpen(h);
        pipe->host = DuplicateOf(pipe->device);
        pipe->hostValue = pipe->host;
        return false;
    }
    return true;
}

PipeIo *StartPipeIo(TransferPipe *pipe, PipeEnd end, bool write, void *buffer, std::uint32_t bytes,
                    EventHandle event) {
    auto *io = new (std::nothrow) PipeIo{};
    if (!io) return nullptr;
    io->file = end == PipeEnd::Device ? pipe->device : pipe->module;
    if (!event) io->ownEvent = event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    io->ov.hEvent = event;
    const BOOL started = event && (write ? WriteFile(io->file, buffer, bytes, nullptr, &io->ov)
                                         : ReadFile(io->file, buffer, bytes, nullptr, &io->ov));
    if (!started && (!event || GetLastError() != ERROR_IO_PENDING)) {
        CloseIfOpen(io->ownEvent);
        delete io;
        return nullptr;
    }
    return io;
}

IoState PipeIoState(const PipeIo *io) {
    return StateOf(io->ov);
}

IoState WaitPipeIo(PipeIo *io, std::uint32_t timeoutMs) {
    if (StateOf(io->ov) == IoState::Pending && io->ownEvent) WaitForSingleObject(io->ownEvent, timeoutMs);
    return StateOf(io->ov);
}

void BeginPipeIoCancel(PipeIo *io) {
    if (io && StateOf(io->ov) == IoState::Pending) CancelIoEx(io->file, &io->ov);
}

IoState CancelPipeIo(PipeIo *io) {
    if (StateOf(io->ov) != IoState::Pending) return StateOf(io->ov);
    CancelIoEx(io->file, &io->ov);
    // Polled: the event may be the host's auto-reset one, whose signal is not this thread's to take.
    while (StateOf(io->ov) == IoState::Pending)
        ::Sleep(1);
    return StateOf(io->ov);
}

void FreePipeIo(PipeIo *io) {
    if (!io) return;
    CancelPipeIo(io);
    CloseIfOpen(io->ownEvent);
    delete io;
}

void ReleaseSettledPipeIo(std::vector<PipeIo *> &ios, bool wait) {
    std::size_t kept = 0;
    for (PipeIo *io : ios) {
        if (wait)
            while (StateOf(io->ov) == IoState::Pending)
                ::Sleep(1);
        if (StateOf(io->ov) == IoState::Pending)
            ios[kept++] = io;
        else
            FreePipeIo(io);
    }
    ios.resize(kept);
}

std::uint32_t PeekPipe(TransferPipe *pipe, void *buffer, std::uint32_t bytes) {
    DWORD copied = 0;
    return PeekNamedPipe(pipe->module, buffer, bytes, &copied, nullptr, nullptr) ? copied : 0;
}

namespace {

struct OpenPipesRelease {
    OpenPipesRelease() = default;
    OpenPipesRelease(const OpenPipesRelease &) = delete;
    OpenPipesRelease &operator=(const OpenPipesRelease &) = delete;
    ~OpenPipesRelease() {
        while (TransferPipe *p = openPipes)
            CloseTransferPipe(p);
    }
} openPipesRelease;

} // namespace

} // namespace platform
