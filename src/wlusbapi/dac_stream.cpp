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

namespace {

constexpr unsigned kWriteRequests = QX_DAC_STREAM_REQUESTS;
// The requests' own time limit, for the vendor library. The thread's wait for a packet to be taken goes
// in slices of kStopCheckMs instead, so that a stop is noticed soon also when the module takes nothing.
constexpr std::uint32_t kWriteTimeOutMs = 2000;
constexpr std::uint32_t kStopCheckMs = 10;
constexpr std::uint32_t kSettleMs = 20;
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

// Set by the service thread when it could neither stop the module's DAC nor cancel its writes at the
// end: the requests and the packet area may still be read and signalled, and are kept rather than
// released. The stop reads it after the thread has ended.
bool writesMayBePending;

// The service thread's records, alive for the whole run of the thread.
struct WriteRequests {
    platform::EventHandle writeEvent[kWriteRequests] = {};
    platform::Overlapped writeOv[kWriteRequests] = {};
    IO_REQUEST_LUSBAPI ioReq[kWriteRequests] = {};
};

bool CreateRequests(WriteRequests *r) {
    for (unsigned i = 0; i < kWriteRequests; ++i) {
        r->writeEvent[i] = platform::CreateAutoEvent();
        if (!r->writeEvent[i]) return false;
        r->writeOv[i] = platform::Overlapped{};
        r->writeOv[i].hEvent = r->writeEvent[i];
        r->ioReq[i].Buffer = pDacPacket + i * dacPacketSize;
        r->ioReq[i].NumberOfWordsToPass = dacPacketSize;
        r->ioReq[i].NumberOfWordsPassed = 0;
        r->ioReq[i].Overlapped = &r->writeOv[i];
        r->ioReq[i].TimeOut = kWriteTimeOutMs;
    }
    return true;
}

void CloseRequests(WriteRequests *r) {
    for (platform::EventHandle &event : r->writeEvent) {
        platform::CloseEvent(event);
        event = nullptr;
    }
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
    while (!dacStopped.load()) {
        switch (platform::WaitEvent(event, kStopCheckMs)) {
        case platform::WaitResult::Signalled:
            return true;
        case platform::WaitResult::Failed:
            return false;
        case platform::WaitResult::TimedOut:
            break;
        }
    }
    return true;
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

// Why the service thread ended, for the host call that sees its error flag.
ThreadFailure writeThreadFailure;

// A step of the service thread; a failure notes its cause.
bool Succeeds(bool ok, const char *cause) {
    if (!ok) NoteThreadFailure(writeThreadFailure, cause);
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

void WriteThreadFailed() {
    writeThreadErrDetect.store(1);
}

// Every way out once a request was queued passes here: once the module's DAC is stopped or this
// thread's requests are cancelled, nothing reads the packet area any more, and the stop may release it.
// When neither succeeds, the requests' records and events stay alive for good (KeepForever), and so does
// the packet area.
template <typename Module> void StopSequence(Module *m, WriteRequests *r) {
    const bool stopped = m->StopDacStream() != 0;
    const bool cancelled = platform::CancelThreadIo(m->QueryHandle());
    Succeeds(stopped, "StopDacStream failed in the vendor library");
    Succeeds(cancelled, "the system refused to cancel the pending writes");
    if (!stopped || !cancelled) WriteThreadFailed();
    writesMayBePending = !stopped && !cancelled;
    if (writesMayBePending)
        KeepForever(r);
    else
        CloseRequests(r);
    platform::SleepMs(kSettleMs);
}

// From the module's first stop to the host's stop; false on a failure, which the caller flags before the
// stop sequence, so that a start still running sees it.
template <typename Module> bool Stream(Module *m, WriteRequests *r) {
    if (!Succeeds(m->StopDacStream(), "StopDacStream failed in the vendor library")) return false;
    std::memset(pDacPacket, 0, kWriteRequests * dacPacketSize * sizeof(std::int16_t));
    // The first packet goes out all zero, unmarked also on the E440.
    return Succeeds(FillDacFifo(m), "WriteDspBlock failed in the vendor library") &&
           Succeeds(CreateRequests(r), "the system could not create an event") &&
           Succeeds(m->SubmitWrite(&r->ioReq[0]), "SubmitWrite failed in the vendor library") &&
           Succeeds(m->StartDacStream(), "StartDacStream failed in the vendor library") &&
           StreamUntilStopped(m, r);
}

template <typename Module> void RunDacStream(Module *m, WriteRequests *r) {
    if (!Stream(m, r)) WriteThreadFailed();
    StopSequence(m, r);
}

std::uint32_t ServiceRealTimeWriteThread(void *) {
    // On the heap: a request the module may still take must outlive this thread's stack.
    auto *requests = new WriteRequests;
    WithOpenKind([requests](auto kind) {
        if constexpr (decltype(kind)::kId == kE140 || decltype(kind)::kId == kE440) {
            RunDacStream(kind.Module(), requests);
        } else {
            // The E154 and the E2010 have no DAC stream.
            Succeeds(false, kind.kId == kE154 ? "the E154 has no DAC stream" : "the E2010 has no DAC stream");
            WriteThreadFailed();
        }
    });
    if (!writesMayBePending) delete requests;
    isWriteThreadComplete.store(1);
    return 0;
}

StreamStorage DacStorage() {
    return {pDacBuf, pDacPacket, pDacBufParam, wrCritSection, f_WrEnterCritSect, f_WrLeaveCritSect};
}

void TearDownDacStorage(bool packetsMayBeInUse) {
    TearDownStreamStorage(DacStorage(), packetsMayBeInUse);
    platform::CloseEvent(dacDataWritten);
    dacDataWritten = nullptr;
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
    if (!pModule) return Fail(QX_ERR_NO_MODULE, kStart, "no module is open");
    // A stream that exists keeps its ring, its lock and its thread.
    if (hWriteThread.load()) return Fail(QX_ERR_STREAM_RUNNING, kStart, "the DAC stream is already running");
    std::uint32_t bufSize = 0;
    std::uint32_t packetSize = 0;
    if (!StreamSizes(bufSizeRequest, packetRequest, &bufSize, &packetSize))
        return RefuseRingSize(kStart, bufSizeRequest);
    dacStopped.store(0);
    isWriteThreadComplete.store(0);
    writeThreadErrDetect.store(0);
    writesMayBePending = false;
    ForgetThreadFailure(writeThreadFailure);

    if (!SetUpStreamStorage(DacStorage(), bufSize, std::uint64_t{kWriteRequests} * packetSize))
        return RefuseStorage(kStart, bufSize, kWriteRequests, packetSize);
    dacDataWritten = platform::CreateAutoEvent();
    if (!dacDataWritten) {
        TearDownDacStorage(false);
        return Fail(QX_ERR_SYSTEM, kStart, "the system could not create an event");
    }
    // In place before the thread exists: the thread reads them first thing.
    dacPacketSize = packetSize;
    dacFifoBase = e440DacParam.DacFifoBaseAddress;
    dacFifoLength = e440DacParam.DacFifoLength;

    platform::ThreadHandle thread = platform::CreateThread(ServiceRealTimeWriteThread, nullptr,
                                                           platform::kServiceThreadStack, &writeThreadId);
    if (!thread) {
        TearDownDacStorage(false);
        return Fail(QX_ERR_SYSTEM, kStart, "the system could not create the service thread");
    }
    hWriteThread.store(thread);
    return writeThreadErrDetect.load() ? FailFromThread(writeThreadFailure, kStart) : 1;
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
        // The test comes before the sleep: a limit of 0 does not wait at all.
        timePassed += kWriteWaitStepMs;
        // Once a stop is asked for (from another host thread), the ring is about to go.
        if (timePassed > _timeout || dacStopped.load())
            return RefuseTimedOutWrite(*_pointProcessed, _pointQnt, _timeout);
        platform::SleepMs(kWriteWaitStepMs);
    }
}

int StopDacStreamLocked() {
    platform::ThreadHandle thread = hWriteThread.load();
    if (!thread) return 1;
    StopServiceThread(thread, dacStopped, isWriteThreadComplete);
    // A host thread may still be inside QX_WriteRealTimeData; seeing dacStopped, it leaves soon.
    AwaitNoRingUsers(dacControl);
    TearDownDacStorage(writesMayBePending);
    // Last: while the handle is set, a concurrent close still counts the stream as existing.
    hWriteThread.store(nullptr);
    return writeThreadErrDetect.load() ? FailFromThread(writeThreadFailure, "QX_StopRealTimeDacSampling") : 1;
}

QX_EXPORT int QX_CALL QX_StopRealTimeDacSampling(void) {
    ClearLastError();
    std::lock_guard<std::mutex> guard(dacControl.lock);
    return StopDacStreamLocked();
}
