// The DAC stream: the host's words go through the DAC ring to the module a packet at a time, in two write
// requests that alternate, so that the module plays one packet while the other is refilled. The host's
// threads run the three exported functions and are the ring's producer; the service thread is its
// consumer and alone calls the module while the stream runs. The ring is shared under wrCritSection, the
// four flags are atomic, and the ring and packet area are released only after the thread has ended.
// The stream's whole state is in state.h: its library-wide variables and, beside them, dacStream.
#include "kinds.h"
#include "last_error.h"
#include "quovex.h"
#include "state.h"
#include "stream_common.h"

#include <cstring>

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

const StreamParts &Dac() {
    static const StreamParts parts{"DAC",
                                   dacStream.control,
                                   pDacBuf,
                                   pDacPacket,
                                   pDacBufParam,
                                   dacPacketSize,
                                   wrCritSection,
                                   f_WrEnterCritSect,
                                   f_WrLeaveCritSect,
                                   &dacStream.dataWritten,
                                   hWriteThread,
                                   writeThreadId,
                                   dacStopped,
                                   isWriteThreadComplete,
                                   writeThreadErrDetect,
                                   dacStream.failure,
                                   dacStream.writesMayBePending,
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

// A kind whose DAC plays from a FIFO in its processor's data memory starts it out silent.
template <typename Kind> bool FillDacFifo() {
    if constexpr (Kind::kDacFifo)
        return Kind::Module()->WriteDspBlock(dacStream.fifoBase, dacStream.fifoLength, fifoZeros);
    return true;
}

// Such a kind's stream word carries its DAC channel in bit 12: even positions go to DAC 0, odd ones to
// DAC 1.
template <typename Kind> void MarkChannels(std::int16_t *packet) {
    if constexpr (Kind::kDacFifo) {
        for (std::uint32_t p = 0; p < dacPacketSize; ++p)
            packet[p] = static_cast<std::int16_t>((packet[p] & kE440CodeMask) | ((p & 1) << kE440ChannelBit));
    }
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
        platform::WaitEvent(dacStream.dataWritten, kStopCheckMs);
    }
}

// The cause for a kind without a DAC stream, whose thread ends at once; the thread formats nothing.
constexpr const char *kNoDacStream[] = {"the E154 has no DAC stream", "the E140 has no DAC stream",
                                        "the E440 has no DAC stream", "the E2010 has no DAC stream"};

// A step of the service thread; a failure is flagged with its cause at once.
bool Succeeds(bool ok, const char *cause) {
    if (!ok) ServiceThreadFailed(Dac(), cause);
    return ok;
}

template <typename Kind> bool SubmitWrite(IO_REQUEST_LUSBAPI *request) {
    return Succeeds(Kind::Module()->SubmitWrite(request), "SubmitWrite failed in the vendor library");
}

// Keeps one request queued while the other is refilled, until a stop or a failure.
template <typename Kind> void StreamUntilStopped(WriteRequests *r) {
    unsigned requestNum = 0;
    for (;;) {
        requestNum ^= 1;
        const unsigned other = requestNum ^ 1;
        MarkChannels<Kind>(r->ioReq[requestNum].Buffer);
        if (!SubmitWrite<Kind>(&r->ioReq[requestNum])) return;
        if (!Succeeds(WaitTakenOrStopped(r->writeEvent[other]), "waiting for a write request failed")) return;
        if (dacStopped.load() || !RefillPacket(r->ioReq[other].Buffer) || dacStopped.load()) return;
    }
}

// Every way out once a request was queued passes here: once the module's DAC is stopped or this
// thread's requests are cancelled, nothing reads the packet area any more, and the stop may release it.
// The handle whose writes are cancelled is the one the module's object gives now, the one its writes
// went to; it is the handle the open stored (the ADC thread cancels on that), as nothing changes it
// while a stream runs.
template <typename Kind> void StopSequence(WriteRequests *r) {
    typename Kind::Interface *m = Kind::Module();
    const bool stopped = m->StopDacStream() != 0;
    const bool cancelled = platform::CancelThreadIo(m->QueryHandle());
    EndTransfers(Dac(), stopped, cancelled, r, r->writeEvent, kWriteRequests);
}

// The steps before the first request is queued; false on a failure, flagged where it happened. Nothing
// is queued then, and the events made are closed.
template <typename Kind> bool QueueFirstRequest(WriteRequests *r) {
    if (!Succeeds(Kind::Module()->StopDacStream(), Dac().moduleStopFailed)) return false;
    std::memset(pDacPacket, 0, kWriteRequests * dacPacketSize * sizeof(std::int16_t));
    // The first packet goes out all zero, unmarked also on the E440.
    const bool queued = Succeeds(FillDacFifo<Kind>(), "WriteDspBlock failed in the vendor library") &&
                        Succeeds(CreateRequests(r), "the system could not create an event") &&
                        SubmitWrite<Kind>(&r->ioReq[0]);
    if (!queued) CloseTransferEvents(r->writeEvent, kWriteRequests);
    return queued;
}

// Once the first request is queued, every way out goes through the stop sequence.
template <typename Kind> void RunDacStream(WriteRequests *r) {
    if constexpr (Kind::kStreamsDac) {
        if (!QueueFirstRequest<Kind>(r)) return;
        if (Succeeds(Kind::Module()->StartDacStream(), "StartDacStream failed in the vendor library"))
            StreamUntilStopped<Kind>(r);
        StopSequence<Kind>(r);
    } else {
        Succeeds(false, kNoDacStream[Kind::kId]);
    }
}

std::uint32_t ServiceRealTimeWriteThread(void *) {
    return ServeStream<WriteRequests>(
        Dac(), [](WriteRequests *r) { WithOpenKind([r](auto kind) { RunDacStream<decltype(kind)>(r); }); });
}

constexpr char kStart[] = "QX_StartRealTimeDacSampling";

// A thread that failed drains the ring no more: that, not the host's pace, is then why the words did not fit.
int RefuseTimedOutWrite(std::uint32_t taken, std::uint32_t asked, std::uint32_t timeout) {
    if (writeThreadErrDetect.load()) return FailFromThread(dacStream.failure, "QX_WriteRealTimeData");
    if (dacStopped.load())
        return Fail(QX_ERR_NO_STREAM, "QX_WriteRealTimeData", "the DAC stream is being stopped");
    return Fail(QX_ERR_TIMEOUT, "QX_WriteRealTimeData", "%u of %u words went into the ring within %u ms",
                taken, asked, timeout);
}

int StartLocked(std::uint32_t bufSizeRequest, std::uint32_t packetRequest)
    QX_REQUIRES(dacStream.control.lock) {
    // Released after moduleLock, should the start fail.
    StreamBlocks blocks;
    if (!PrepareStart(Dac(), kStart, kWriteRequests, bufSizeRequest, packetRequest, &blocks)) return 0;
    // The E440's DAC record is read here, and its parameter call writes it under moduleLock.
    const platform::MutexLock onModule(moduleLock);
    dacStream.fifoBase = e440DacParam.DacFifoBaseAddress;
    dacStream.fifoLength = e440DacParam.DacFifoLength;
    return StartStream(Dac(), kStart, blocks, ServiceRealTimeWriteThread);
}

} // namespace

QX_EXPORT int QX_CALL QX_StartRealTimeDacSampling(const uint32_t _bufSize, const uint32_t _packetSize) {
    ClearLastError();
    const platform::MutexLock guard(dacStream.control.lock);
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
    const RingUse use(dacStream.control, pDacBufParam);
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
            platform::SetEvent(dacStream.dataWritten);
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
    const platform::MutexLock guard(dacStream.control.lock);
    return StopDacStreamLocked();
}
