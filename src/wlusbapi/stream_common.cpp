// What the ADC and DAC streams share: the start and stop around the service thread, the ring and its
// blocks, the transfer requests, and the rings' lock callbacks.
#include "stream_common.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

#include "last_error.h"
#include "quovex.h"
#include "state.h"

namespace {

constexpr std::uint32_t kMinRingSize = QX_STREAM_MIN_RING;
constexpr std::uint32_t kLargestRing = QX_STREAM_MAX_RING;
constexpr std::uint32_t kPacketGranule = QX_STREAM_PACKET_GRANULE;
constexpr std::uint32_t kStopPollMs = 20;
// The module is given this long after its stream was stopped, before anything else is asked of it.
constexpr std::uint32_t kSettleMs = 20;
// A user of a ring that a stop waits for is either copying or notices the stop within its own poll step.
constexpr std::uint32_t kUserPollMs = 1;

// The blocks kept for good, each in a node of its own, so that keeping one never moves the others nor
// fails: without memory for its node a block is still never freed, only no longer reachable.
struct KeptBlock {
    const void *block;
    KeptBlock *next;
};
std::atomic<KeptBlock *> keptBlocks{nullptr};

// Null when the samples' bytes do not fit the address space or the memory is not there. Zeroed, so that
// the system commits the pages now rather than while a service thread races the module.
std::unique_ptr<std::int16_t[]> AllocateSamples(std::uint64_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(std::int16_t)) return nullptr;
    return std::unique_ptr<std::int16_t[]>(new (std::nothrow)
                                               std::int16_t[static_cast<std::size_t>(count)]());
}

bool StreamSizes(std::uint32_t bufSizeRequest, std::uint32_t packetRequest, std::uint32_t *bufSize,
                 std::uint32_t *packetSize) {
    if (bufSizeRequest < kMinRingSize || bufSizeRequest % 2 != 0 || bufSizeRequest > kLargestRing)
        return false;
    std::uint32_t ring = 1;
    do {
        ring *= 2;
    } while (ring < bufSizeRequest);
    std::uint32_t packet = packetRequest > ring / 2 ? ring / 2 : packetRequest;
    if (packet < kPacketGranule) packet = kPacketGranule;
    packet = (packet + kPacketGranule - 1) / kPacketGranule * kPacketGranule;
    *bufSize = ring;
    *packetSize = packet;
    return true;
}

int RefuseRingSize(const char *function, std::uint32_t bufSizeRequest) {
    if (bufSizeRequest % 2 != 0) return Fail(QX_ERR_ARGUMENT, function, "_bufSize %u is odd", bufSizeRequest);
    if (bufSizeRequest < kMinRingSize)
        return Fail(QX_ERR_ARGUMENT, function, "_bufSize %u is below %u", bufSizeRequest, kMinRingSize);
    return Fail(QX_ERR_ARGUMENT, function, "_bufSize %u is above %u", bufSizeRequest, kLargestRing);
}

int RefuseStorage(const char *function, std::uint32_t ringSize, std::uint32_t packets,
                  std::uint32_t packetSize) {
    return Fail(QX_ERR_OUT_OF_MEMORY, function, "no memory for a ring of %u samples and %u packets of %u",
                ringSize, packets, packetSize);
}

// Initialises the ring and its lock and hands the blocks over to the stream's variables.
void InstallBlocks(const StreamParts &s, StreamBlocks &blocks) {
    CIRBUF_Init(blocks.ringSize, blocks.ringParam.get());
    platform::InitCriticalSection(&s.lock);
    blocks.ringParam->EnterCriticalSection = s.enterLock;
    blocks.ringParam->LeaveCriticalSection = s.leaveLock;
    s.ring = blocks.ring.release();
    s.packets = blocks.packets.release();
    s.ringParam = blocks.ringParam.release();
    s.packetSize = blocks.packetSize;
}

// Releases what InstallBlocks and the start made; only once no thread uses them any more. A packet area
// that transfers may still be pending on is kept for the life of the process instead.
void TearDownStorage(const StreamParts &s, bool packetsMayBeInUse) {
    platform::DeleteCriticalSection(&s.lock);
    delete[] s.ring;
    if (packetsMayBeInUse)
        KeepForever(s.packets);
    else
        delete[] s.packets;
    delete s.ringParam;
    s.ring = nullptr;
    s.packets = nullptr;
    s.ringParam = nullptr;
    if (s.dataWritten) {
        platform::CloseEvent(*s.dataWritten);
        *s.dataWritten = nullptr;
    }
}

// Returns once no host call uses the stream's ring; the caller holds the control lock.
void AwaitNoRingUsers(StreamControl &control) {
    while (control.ringUsers.load() != 0)
        platform::SleepMs(kUserPollMs);
}

// Asks a service thread to stop and returns once it has finished its last step and ended.
void StopServiceThread(platform::ThreadHandle thread, std::atomic<std::int32_t> &stopRequest,
                       const std::atomic<std::int32_t> &complete) {
    stopRequest.store(1);
    while (!complete.load())
        platform::SleepMs(kStopPollMs);
    platform::JoinThread(thread);
}

void ClearFlags(const StreamParts &s) {
    s.stopRequest.store(0);
    s.complete.store(0);
    s.errDetect.store(0);
    s.transfersMayBePending = false;
    ForgetThreadFailure(s.failure);
}

// Refuses a start while the stream exists; returns 0.
int RefuseRunningStream(const StreamParts &s, const char *function) {
    return Fail(QX_ERR_STREAM_RUNNING, function, "the %s stream is already running", s.direction);
}

// Sizes the ring and packets of a start's requests and allocates them for `requests` transfers; 1, or 0
// with the reason recorded and nothing allocated.
int AllocateStreamBlocks(const char *function, unsigned requests, std::uint32_t bufSizeRequest,
                         std::uint32_t packetRequest, StreamBlocks *blocks) {
    if (!StreamSizes(bufSizeRequest, packetRequest, &blocks->ringSize, &blocks->packetSize))
        return RefuseRingSize(function, bufSizeRequest);
    blocks->ring = AllocateSamples(blocks->ringSize);
    blocks->packets = AllocateSamples(std::uint64_t{requests} * blocks->packetSize);
    blocks->ringParam.reset(new (std::nothrow) CIRBUF_Param{});
    if (blocks->ring && blocks->packets && blocks->ringParam) return 1;
    const std::uint32_t ringSize = blocks->ringSize, packetSize = blocks->packetSize;
    *blocks = StreamBlocks{};
    return RefuseStorage(function, ringSize, requests, packetSize);
}

} // namespace

int PrepareStart(const StreamParts &s, const char *function, unsigned requests, std::uint32_t bufSizeRequest,
                 std::uint32_t packetRequest, StreamBlocks *blocks) {
    // Opens and closes hold the control lock too, so the module stays as it is seen here.
    if (!pModule) return Fail(QX_ERR_NO_MODULE, function, "no module is open");
    // A stream that exists keeps its ring, its lock, its thread and the settings that thread took.
    if (s.thread.load()) return RefuseRunningStream(s, function);
    return AllocateStreamBlocks(function, requests, bufSizeRequest, packetRequest, blocks);
}

int StartStream(const StreamParts &s, const char *function, StreamBlocks &blocks,
                std::uint32_t (*serviceThread)(void *)) {
    ClearFlags(s);
    if (s.dataWritten) {
        *s.dataWritten = platform::CreateAutoEvent();
        if (!*s.dataWritten) return Fail(QX_ERR_SYSTEM, function, "the system could not create an event");
    }
    // In place before the thread exists: the thread reads them first thing.
    InstallBlocks(s, blocks);
    platform::ThreadHandle thread =
        platform::CreateThread(serviceThread, nullptr, platform::kServiceThreadStack, &s.threadId);
    if (!thread) {
        TearDownStorage(s, false);
        return Fail(QX_ERR_SYSTEM, function, "the system could not create the service thread");
    }
    s.thread.store(thread);
    return s.errDetect.load() ? FailFromThread(s.failure, function) : 1;
}

int StopStreamLocked(const StreamParts &s, const char *function) {
    platform::ThreadHandle thread = s.thread.load();
    if (!thread) return 1;
    StopServiceThread(thread, s.stopRequest, s.complete);
    // A host thread may still be inside the stream's data call; seeing the stop request, it leaves soon.
    AwaitNoRingUsers(s.control);
    TearDownStorage(s, s.transfersMayBePending);
    // Last: while the handle is set, a concurrent close still counts the stream as existing.
    s.thread.store(nullptr);
    return s.errDetect.load() ? FailFromThread(s.failure, function) : 1;
}

void ServiceThreadFailed(const StreamParts &s, const char *cause) {
    NoteThreadFailure(s.failure, cause);
    s.errDetect.store(1);
}

bool PrepareTransfers(platform::EventHandle *events, platform::Overlapped *overlapped,
                      IO_REQUEST_LUSBAPI *requests, unsigned count, std::int16_t *packets,
                      std::uint32_t packetSize, std::uint32_t timeOutMs) {
    for (unsigned i = 0; i < count; ++i) {
        events[i] = platform::CreateAutoEvent();
        if (!events[i]) return false;
        overlapped[i] = platform::Overlapped{};
        overlapped[i].hEvent = events[i];
        requests[i].Buffer = packets + static_cast<std::size_t>(i) * packetSize;
        requests[i].NumberOfWordsToPass = packetSize;
        requests[i].NumberOfWordsPassed = 0;
        requests[i].Overlapped = &overlapped[i];
        requests[i].TimeOut = timeOutMs;
    }
    return true;
}

void CloseTransferEvents(platform::EventHandle *events, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        platform::CloseEvent(events[i]);
        events[i] = nullptr;
    }
}

Awaited AwaitTransfer(platform::EventHandle event, std::uint32_t sliceMs,
                      const std::atomic<std::int32_t> &stopRequest) {
    while (!stopRequest.load()) {
        switch (platform::WaitEvent(event, sliceMs)) {
        case platform::WaitResult::Signalled:
            return Awaited::Completed;
        case platform::WaitResult::TimedOut:
            continue;
        case platform::WaitResult::Failed:
            return Awaited::Failed;
        }
    }
    return Awaited::StopAsked;
}

void EndTransfers(const StreamParts &s, bool moduleStopped, bool cancelled, const void *records,
                  platform::EventHandle *events, unsigned count) {
    if (!moduleStopped) ServiceThreadFailed(s, s.moduleStopFailed);
    if (!cancelled) ServiceThreadFailed(s, s.cancelFailed);
    s.transfersMayBePending = !moduleStopped && !cancelled;
    if (s.transfersMayBePending)
        KeepForever(records);
    else
        CloseTransferEvents(events, count);
    platform::SleepMs(kSettleMs);
}

void KeepForever(const void *block) {
    auto *node = new (std::nothrow) KeptBlock{block, keptBlocks.load()};
    if (!node) return;
    while (!keptBlocks.compare_exchange_weak(node->next, node)) {
    }
}

RingUse::RingUse(StreamControl &control, CIRBUF_Param *const &ringParam) : control_(control) {
    const platform::MutexLock guard(control.lock);
    inUse_ = ringParam != nullptr;
    if (inUse_) control.ringUsers.fetch_add(1);
}

RingUse::~RingUse() {
    if (inUse_) control_.ringUsers.fetch_sub(1);
}

std::uint32_t NextWaitMs(std::uint64_t limitMs, std::uint64_t waitedMs, std::uint32_t stepMs) {
    if (waitedMs >= limitMs) return 0;
    return limitMs - waitedMs < stepMs ? static_cast<std::uint32_t>(limitMs - waitedMs) : stepMs;
}

void f_RdEnterCritSect() {
    platform::EnterCriticalSection(&rdCritSection);
}
void f_RdLeaveCritSect() {
    platform::LeaveCriticalSection(&rdCritSection);
}
void f_WrEnterCritSect() {
    platform::EnterCriticalSection(&wrCritSection);
}
void f_WrLeaveCritSect() {
    platform::LeaveCriticalSection(&wrCritSection);
}
