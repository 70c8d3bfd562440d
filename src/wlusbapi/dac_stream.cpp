// The DAC stream: the host's words go through the DAC ring to the module a packet at a time, in two write
// requests that alternate, so that the module plays one packet while the other is refilled. The host's
// threads run the three exported functions and are the ring's producer; the service thread is its
// consumer and alone calls the module while the stream runs. The ring is shared under wrCritSection, the
// four flags are atomic, and the ring and packet area are released only after the thread has ended.
#include "kinds.h"
#include "last_error.h"
#include "quovex.h"
#include "state.h"
#include "stream_common.h"

#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr unsigned kWriteRequests = QX_DAC_STREAM_REQUESTS;
// The requests' own time limit, for the vendor library. The thread's wait for a packet to be taken goes
// in slices of kStopCheckMs instead, so that a stop is noticed soon also when the module takes nothing.
constexpr std::uint32_t kWriteTimeOutMs = 2000;
constexpr std::uint32_t kStopCheckMs = 10;
constexpr std::uint32_t kWriteWaitStepMs = 10;
constexpr std::uint16_t kE440CodeMask = 0x0FFF;
constexpr unsigned kE440ChannelBit = 12;

// The zero words of the E440's DAC FIFO fill, as many as a FIFO length can ask for. The packet area may
// be shorter than the FIFO; this block never is. Nothing writes to it.
std::int16_t fifoZeros[65535];

// What the service thread takes from the host's settings, fixed by the start before the thread exists,
// so that settings changed while the stream runs do not reach it.
std::uint16_t dacFifoBase;
std::uint16_t dacFifoLength;

// Signalled by each write into the ring, so that a service thread waiting for a packet's worth of words
// wakes at once rather than spin or sleep past them. Created by the start, closed by the stop.
platform::EventHandle dacDataWritten;

// Set by the service thread when it could neither stop the module's DAC nor cancel its writes at the end.
bool writesMayBePending;

// Why the service thread ended, for the host call that sees its error flag.
ThreadFailure writeThreadFailure;

const StreamParts &Dac() {
    static const StreamParts parts{"DAC",
                                   dacControl,
                                   pDacBuf,
                                   pDacPacket,
                                   pDacBufParam,
                                   dacPacketSize,
                                   wrCritSection,
                                   f_WrEnterCritSect,
                                   f_WrLeaveCritSect,
                                   &dacDataWritten,
                                   hWriteThread,
                                   writeThreadId,
                                   dacStopped,
                                   isWriteThreadComplete,
                                   writeThreadErrDetect,
                                   writeThreadFailure,
                                   writesMayBePending,
                                   "StopDacStream failed in the vendor library",
                                   "the system refused to cancel the pending writes"};
    return parts;
}

// The service thread's records, alive for the whole run of the thread.
struct WriteRequests {
    platform::EventHandle writeEvent[kWriteRequests] = {};
    platform::Overlapped writeOv[kWriteRequests] = {};
    IO_REQUEST_LUSBAPI ioReq[kWriteRequests] = {};
};

bool CreateRequests(WriteRequests *r) {
    return PrepareTransfers(r->writeEvent, r->writeOv, r->ioReq, kWriteRequests, pDacPacket, dacPacketSize,
                            kWriteTimeOutMs);
}

bool FillDacFifo(IE140 *) {
    return true;
}

// The E440 plays from a FIFO in its processor's data memory, which must start out silent.
bool FillDacFifo(IE440 *m) {
    return m->WriteDspBlock(dacFifoBase, dacFifoLength, fifoZeros);
}

void MarkChannels(IE140 *, std::int16_t *) {}

// An E440 stream word carries its DAC channel in bit 12: even positions go to DAC 0, odd ones to DAC 1.
void MarkChannels(IE440 *, std::int16_t *packet) {
    for (std::uint32_t p = 0; p < dacPacketSize; ++p)
        packet[p] = static_cast<std::int16_t>((packet[p] & kE440CodeMask) | ((p & 1) << kE440ChannelBit));
}

// False only when the wait itself failed: the packet may still be in use then, and must not be refilled.
bool WaitTakenOrStopped(platform::EventHandle event) {
    return AwaitTransfer(event, kStopCheckMs, dacStopped) != Awaited::Failed;
}

// Moves the next whole packet from the ring into packet; false when a stop came first. While the ring
// holds less than a packet, the module is running out of data: that is an underflow, and the thread
// sleeps until the host's next write (or, to notice a stop, a short slice) instead of spinning.
bool RefillPacket(std::int16_t *packet) {
    for (;;) {
        const CIRBUF_IndexType held = CIRBUF_GetDataSize(pDacBufParam);
        if (held >= dacPacketSize) {
            CIRBUF_TakeRun(pDacBufParam, pDacBuf, packet, dacPacketSize);
            dacBufUnderflow.store(0);
            return true;
        }
        dacBufUnderflow.store(1);
        if (dacStopped.load()) return false;
        platform::WaitEvent(dacDataWritten, kStopCheckMs);
    }
}

// A step of the service thread; a failure is flagged with its cause at once.
bool Succeeds(bool ok, const char *cause) {
    if (!ok) ServiceThreadFailed(Dac(), cause);
    return ok;
}

// Keeps one request queued while the other is refilled, until a stop; false on an error.
template <typename Module> bool StreamUntilStopped(Module *m, WriteRequests *r) {
    unsigned requestNum = 0;
    for (;;) {
        requestNum ^= 1;
        const unsigned other = requestNum ^ 1;
        MarkChannels(m, r->ioReq[requestNum].Buffer);
        if (!Succeeds(m->SubmitWrite(&r->ioReq[requestNum]), "SubmitWrite failed in the vendor library"))
            return false;
        if (!Succeeds(WaitTakenOrStopped(r->writeEvent[other]), "waiting for a write request failed"))
            return false;
        if (dacStopped.load() || !RefillPacket(r->ioReq[other].Buffer) || dacStopped.load()) return true;
    }
}

// Every way out once a request was queued passes here: once the module's DAC is stopped or this
// thread's requests are cancelled, nothing reads the packet area any more, and the stop may release it.
template <typename Module> void StopSequence(Module *m, WriteRequests *r) {
    const bool stopped = m->StopDacStream() != 0;
    const bool cancelled = platform::CancelThreadIo(m->QueryHandle());
    EndTransfers(Dac(), stopped, cancelled, r, r->writeEvent, kWriteRequests);
}

// The steps before the first request is queued; false on a failure, flagged where it happened. Nothing
// is queued then, and the events made are closed.
template <typename Module> bool QueueFirstRequest(Module *m, WriteRequests *r) {
    if (!Succeeds(m->StopDacStream(), Dac().moduleStopFailed)) return false;
    std::memset(pDacPacket, 0, kWriteRequests * dacPacketSize * sizeof(std::int16_t));
    // The first packet goes out all zero, unmarked also on the E440.
    const bool queued = Succeeds(FillDacFifo(m), "WriteDspBlock failed in the vendor library") &&
                        Succeeds(CreateRequests(r), "the system could not create an event") &&
                        Succeeds(m->SubmitWrite(&r->ioReq[0]), "SubmitWrite failed in the vendor library");
    if (!queued) CloseTransferEvents(r->writeEvent, kWriteRequests);
    return queued;
}

// Once the first request is queued, every way out goes through the stop sequence.
template <typename Module> void RunDacStream(Module *m, WriteRequests *r) {
    if (!QueueFirstRequest(m, r)) return;
    if (Succeeds(m->StartDacStream(), "StartDacStream failed in the vendor library"))
        StreamUntilStopped(m, r);
    StopSequence(m, r);
}

std::uint32_t ServiceRealTimeWriteThread(void *) {
    // On the heap: a request the module may still take must outlive this thread's stack.
    auto *requests = new (std::nothrow) WriteRequests;
    if (!requests) {
        ServiceThreadFailed(Dac(), kThreadOutOfMemory);
        isWriteThreadComplete.store(1);
        return 0;
    }
    WithOpenKind([requests](auto kind) {
        if constexpr (decltype(kind)::kId == kE140 || decltype(kind)::kId == kE440) {
            RunDacStream(kind.Module(), requests);
        } else {
            // The E154 and the E2010 have no DAC stream.
            Succeeds(false, kind.kId == kE154 ? "the E154 has no DAC stream" : "the E2010 has no DAC stream");
        }
    });
    if (!writesMayBePending) delete requests;
    isWriteThreadComplete.store(1);
    return 0;
}

constexpr char kStart[] = "QX_StartRealTimeDacSampling";

// A thread that failed drains the ring no more: that, not the host's pace, is then why the words did not fit.
int RefuseTimedOutWrite(std::uint32_t taken, std::uint32_t asked, std::uint32_t timeout) {
    if (writeThreadErrDetect.load()) return FailFromThread(writeThreadFailure, "QX_WriteRealTimeData");
    if (dacStopped.load())
        return Fail(QX_ERR_NO_STREAM, "QX_WriteRealTimeData", "the DAC stream is being stopped");
    return Fail(QX_ERR_TIMEOUT, "QX_WriteRealTimeData", "%u of %u words went into the ring within %u ms",
                taken, asked, timeout);
}

int StartLocked(std::uint32_t bufSizeRequest, std::uint32_t packetRequest) {
    // Opens and closes hold the control lock too, so the module stays as it is seen here.
    if (!pModule) return Fail(QX_ERR_NO_MODULE, kStart, "no module is open");
    // A stream that exists keeps its ring, its lock, its thread and the settings that thread took.
    if (hWriteThread.load()) return RefuseRunningStream(Dac(), kStart);
    // Released after moduleLock, should the start fail.
    StreamBlocks blocks;
    if (!AllocateStreamBlocks(kStart, kWriteRequests, bufSizeRequest, packetRequest, &blocks)) return 0;
    // The E440's DAC record is read here, and its parameter call writes it under moduleLock.
    const std::lock_guard<std::mutex> onModule(moduleLock);
    dacFifoBase = e440DacParam.DacFifoBaseAddress;
    dacFifoLength = e440DacParam.DacFifoLength;
    return StartStream(Dac(), kStart, blocks, ServiceRealTimeWriteThread);
}

} // namespace

QX_EXPORT int QX_CALL QX_StartRealTimeDacSampling(const uint32_t _bufSize, const uint32_t _packetSize) {
    ClearLastError();
    std::lock_guard<std::mutex> guard(dacControl.lock);
    return StartLocked(_bufSize, _packetSize);
}

QX_EXPORT int QX_CALL QX_WriteRealTimeData(const short *_pData, const uint32_t _pointQnt,
                                           const uint32_t _timeout, uint32_t *_pointProcessed,
                                           uint32_t *_pointFreeQnt, unsigned char *_underflow) {
    static const char kFunction[] = "QX_WriteRealTimeData";
    ClearLastError();
    if (!_pData || !_pointProcessed || !_pointFreeQnt)
        return Fail(QX_ERR_ARGUMENT, kFunction, "%s is null",
                    !_pData            ? "_pData"
                    : !_pointProcessed ? "_pointProcessed"
                                       : "_pointFreeQnt");
    const RingUse use(dacControl, pDacBufParam);
    if (!use) return Fail(QX_ERR_NO_STREAM, kFunction, "no DAC stream is running");
    *_pointProcessed = 0;
    // As it stood when the call began, not what the words of this call cause.
    if (_underflow) *_underflow = static_cast<unsigned char>(dacBufUnderflow.load());
    // Counts the nominal steps, as wide as a 32-bit limit plus one step needs.
    std::uint64_t timePassed = 0;
    for (;;) {
        *_pointFreeQnt = CIRBUF_GetEmptySize(pDacBufParam);
        const std::uint32_t rest = _pointQnt - *_pointProcessed;
        if (rest == 0) return 1;
        // Never more than the room: unread words are not overwritten, the writer waits instead.
        const std::uint32_t n = rest < *_pointFreeQnt ? rest : *_pointFreeQnt;
        if (n > 0) {
            CIRBUF_PutRun(pDacBufParam, pDacBuf, _pData + *_pointProcessed, n);
            platform::SetEvent(dacDataWritten);
        }
        *_pointProcessed += n;
        *_pointFreeQnt -= n;
        if (*_pointProcessed == _pointQnt) return 1;
        // Once a stop is asked for (from another host thread), the ring is about to go. A limit of 0 does
        // not wait at all; any other waits that long, then looks a last time.
        const std::uint32_t sleepMs = NextWaitMs(_timeout, timePassed, kWriteWaitStepMs);
        if (sleepMs == 0 || dacStopped.load())
            return RefuseTimedOutWrite(*_pointProcessed, _pointQnt, _timeout);
        platform::SleepMs(sleepMs);
        timePassed += sleepMs;
    }
}

int StopDacStreamLocked() {
    return StopStreamLocked(Dac(), "QX_StopRealTimeDacSampling");
}

QX_EXPORT int QX_CALL QX_StopRealTimeDacSampling(void) {
    ClearLastError();
    std::lock_guard<std::mutex> guard(dacControl.lock);
    return StopDacStreamLocked();
}
