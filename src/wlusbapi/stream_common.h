// What the ADC and DAC streams share: their start and stop around the service thread, the sizing and
// the blocks of a ring and its packets, the transfer requests' set-up, wait and end, and the rings' lock
// callbacks. Each stream's own file keeps its copy loop and the steps only it has.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "circularbuf.h"
#include "last_error.h"
#include "lusbapi.h"
#include "platform.h"
#include "state.h"
#include "thread_annotations.h"

// The stops, for a caller that holds the stream's control lock (the closing steps hold both).
int StopAdcStreamLocked() QX_REQUIRES(adcStream.control.lock);
int StopDacStreamLocked() QX_REQUIRES(dacStream.control.lock);

// One stream as the library-wide variables of its direction hold it: its control, its blocks and ring
// lock, its service thread and the flags that thread shares with the host's calls. The functions below
// that need s.control.lock held are called only from the direction's own functions, which state it for
// the compiler: the analysis cannot follow s to the stream it names.
struct StreamParts {
    const char *direction; // "ADC" or "DAC", for messages
    StreamControl &control;
    std::int16_t *&ring;
    std::int16_t *&packets;
    CIRBUF_Param *&ringParam;
    std::uint32_t &packetSize;
    platform::CriticalSection &lock;
    void (*enterLock)();
    void (*leaveLock)();
    // Signalled by each host write into the ring, for a stream whose thread waits for the host; else null.
    platform::EventHandle *dataWritten;
    std::atomic<platform::ThreadHandle> &thread;
    std::uint32_t &threadId;
    std::atomic<std::int32_t> &stopRequest;
    std::atomic<std::int32_t> &complete;
    std::atomic<std::int32_t> &errDetect;
    ThreadFailure &failure;
    // Set by the service thread when it could neither stop the module's stream nor cancel its transfers:
    // the packet area and the requests may still be used, and are kept rather than released.
    bool &transfersMayBePending;
    const char *moduleStopFailed; // the cause when the module's stream could not be stopped
    const char *cancelFailed;     // the cause when the thread's transfers could not be cancelled
};

// A stream's ring, its packet area and the ring's record, sized and cleared by its start before it takes
// moduleLock, so that a large ring keeps no module call waiting; released on their own unless the start
// installs them.
struct StreamBlocks {
    std::uint32_t ringSize = 0;
    std::uint32_t packetSize = 0;
    std::unique_ptr<std::int16_t[]> ring;
    std::unique_ptr<std::int16_t[]> packets;
    std::unique_ptr<CIRBUF_Param> ringParam;
};

// The steps of a start before it takes moduleLock, for a caller that holds the stream's control lock:
// refuses a start with no module open or with the stream running, then sizes and allocates the blocks, so
// that a large ring keeps no module call waiting. 1, or 0 with the reason recorded and nothing allocated.
int PrepareStart(const StreamParts &s, const char *function, unsigned requests, std::uint32_t bufSizeRequest,
                 std::uint32_t packetRequest, StreamBlocks *blocks) QX_EXCLUDES(moduleLock);

// The steps of a start from its blocks to the service thread, for a caller that holds the stream's control
// lock and has found no stream running: clears the flags of the last run, installs the blocks and starts
// serviceThread. 1, or 0 with the reason recorded, the blocks then left to their owner.
int StartStream(const StreamParts &s, const char *function, StreamBlocks &blocks,
                std::uint32_t (*serviceThread)(void *));

// The steps of a stop, for a caller that holds the stream's control lock: ends the service thread, waits
// for the host calls that use the ring, releases the blocks. 1, or 0 when the thread had failed.
int StopStreamLocked(const StreamParts &s, const char *function);

// A step of the service thread failed: the cause is kept for the host call that observes the error flag,
// which is set at once.
void ServiceThreadFailed(const StreamParts &s, const char *cause);

// The body of a service thread: its transfer records on the heap, since a request the module may still
// complete must outlive the thread's stack; run(records) runs the stream; then the records are released,
// unless the thread's transfers may still be pending, and the thread says it has finished.
template <typename Records, typename Run> std::uint32_t ServeStream(const StreamParts &s, Run run) {
    auto *records = new (std::nothrow) Records{};
    if (records)
        run(records);
    else
        ServiceThreadFailed(s, kThreadOutOfMemory);
    if (!s.transfersMayBePending) delete records;
    s.complete.store(1);
    return 0;
}

// Gives each of count requests its own new event and overlapped record and packet i of the packet area;
// false when an event could not be made.
bool PrepareTransfers(platform::EventHandle *events, platform::Overlapped *overlapped,
                      IO_REQUEST_LUSBAPI *requests, unsigned count, std::int16_t *packets,
                      std::uint32_t packetSize, std::uint32_t timeOutMs);
void CloseTransferEvents(platform::EventHandle *events, unsigned count);

enum class Awaited { Completed, StopAsked, Failed };
// Waits for a request's event in slices of sliceMs, so that a stop is noticed soon also when nothing
// completes. Failed: the request's state is unknown, its packet may be in use and it may still be queued.
Awaited AwaitTransfer(platform::EventHandle event, std::uint32_t sliceMs,
                      const std::atomic<std::int32_t> &stopRequest);

// The service thread's last step once a transfer may have been queued: moduleStopped and cancelled say
// whether the module's stream was stopped and the thread's transfers cancelled. When either succeeded
// nothing uses the packet area any more and the events are closed; when neither did, the request records
// (at records) are kept alive for good, and so is the packet area. Then a pause lets the module settle.
void EndTransfers(const StreamParts &s, bool moduleStopped, bool cancelled, const void *records,
                  platform::EventHandle *events, unsigned count);

// Keeps a block for the rest of the process, reachable: a transfer that the service thread could
// neither stop nor cancel may still complete into it. At most one set of blocks per such stream.
void KeepForever(const void *block);

// A host call that uses a stream's ring while it exists: it comes in under the stream's control lock,
// when no start or stop is under way, and counts itself as a user; the stop, which holds that lock,
// releases the ring only once no user is left. A user that waits gives up once the stop is asked for.
class RingUse {
  public:
    RingUse(StreamControl &control, CIRBUF_Param *const &ringParam);
    ~RingUse();
    RingUse(const RingUse &) = delete;
    RingUse &operator=(const RingUse &) = delete;
    // False when there was no ring to use.
    explicit operator bool() const { return inUse_; }

  private:
    StreamControl &control_;
    bool inUse_;
};

// The next sleep of a data call that waits in steps of stepMs for at most limitMs: a step, or what is left
// of the limit when that is less; 0 once the limit has passed, after which the call looks a last time and
// gives up.
std::uint32_t NextWaitMs(std::uint64_t limitMs, std::uint64_t waitedMs, std::uint32_t stepMs);

// The lock callbacks of the ADC ring (rdCritSection) and of the DAC ring (wrCritSection).
void f_RdEnterCritSect();
void f_RdLeaveCritSect();
void f_WrEnterCritSect();
void f_WrLeaveCritSect();
