// The DAC stream: the host's words go through the DAC ring to the module a packet at a time, in two write
// requests that alternate, so that the module plays one packet while the other is refilled. The host's
// threads run the three exported functions and are the ring's producer; the service thread is its
// consumer and alone calls the module while the stream runs. The ring is shared under wrCritSection, the
// four flags are atomic, and the ring and packet area are released only after the thread has ended.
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

// The host's stop and the stop inside QX_CloseModule may come from two threads at once; the second one
// to get here finds no stream.
std::mutex stopLock;

// Why the service thread ended, for the host call that sees its error flag.
ThreadFailure writeThreadFailure;

// A step of the service thread; a failure notes its cause.
bool Succeeds(bool ok, const char *cause) {
    if (!ok) NoteThreadFailure(writeThreadFailure, cause);
    return ok;
}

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
    return m->WriteDspBlock(e440DacParam.DacFifoBaseAddress, e440DacParam.DacFifoLength, fifoZeros);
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

// Moves the next whole packet from the ring into packet; false when a stop came first. The module runs
// dry meanwhile, so the ring is polled without a pause, but the processor is yielded on each turn so that
// a host thread on the same processor can fill the ring.
bool RefillPacket(std::int16_t *packet) {
    for (;;) {
        const CIRBUF_IndexType held = CIRBUF_GetDataSize(pDacBufParam);
        if (held >= dacPacketSize) {
            CIRBUF_TakeRun(pDacBufParam, pDacBuf, packet, dacPacketSize);
            dacBufUnderflow = 0;
            return true;
        }
        if (held == 0) dacBufUnderflow = 1;
        if (dacStopped.load()) return false;
        platform::YieldThread();
    }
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

// Every way out of a stream passes here: once the module's DAC is stopped and this thread's requests
// are cancelled, nothing reads the packet area any more, and the stop may release it.
template <typename Module> bool StopSequence(Module *m, WriteRequests *r) {
    bool ok = Succeeds(m->StopDacStream() != 0, "StopDacStream failed in the vendor library");
    ok = Succeeds(platform::CancelThreadIo(m->QueryHandle()),
                  "the system refused to cancel the pending writes") &&
         ok;
    CloseRequests(r);
    platform::SleepMs(kSettleMs);
    return ok;
}

template <typename Module> void RunDacStream(Module *m) {
    WriteRequests requests;
    bool ok = Succeeds(m->StopDacStream() != 0, "StopDacStream failed in the vendor library");
    if (ok) {
        std::memset(pDacPacket, 0, kWriteRequests * dacPacketSize * sizeof(std::int16_t));
        // The first packet goes out all zero, unmarked also on the E440.
        ok = Succeeds(FillDacFifo(m), "WriteDspBlock failed in the vendor library") &&
             Succeeds(CreateRequests(&requests), "the system could not create an event") &&
             Succeeds(m->SubmitWrite(&requests.ioReq[0]), "SubmitWrite failed in the vendor library") &&
             Succeeds(m->StartDacStream(), "StartDacStream failed in the vendor library") &&
             StreamUntilStopped(m, &requests);
    }
    if (!StopSequence(m, &requests)) ok = false;
    if (!ok) writeThreadErrDetect = 1;
}

std::uint32_t ServiceRealTimeWriteThread(void *) {
    switch (moduleId) {
    case kE140:
        RunDacStream(E140Module());
        break;
    case kE440:
        RunDacStream(E440Module());
        break;
    default:
        // The E154 and the E2010 have no DAC stream.
        Succeeds(false, moduleId == kE154 ? "the E154 has no DAC stream" : "the E2010 has no DAC stream");
        writeThreadErrDetect = 1;
        break;
    }
    isWriteThreadComplete = 1;
    return 0;
}

// A thread that failed drains the ring no more: that, not the host's pace, is then why the words did not fit.
int RefuseTimedOutWrite(std::uint32_t taken, std::uint32_t asked, std::uint32_t timeout) {
    if (writeThreadErrDetect.load()) return FailFromThread(writeThreadFailure, "QX_WriteRealTimeData");
    return Fail(QX_ERR_TIMEOUT, "QX_WriteRealTimeData", "%u of %u words went into the ring within %u ms",
                taken, asked, timeout);
}

StreamStorage DacStorage() {
    return {pDacBuf, pDacPacket, pDacBufParam, wrCritSection, f_WrEnterCritSect, f_WrLeaveCritSect};
}

} // namespace

QX_EXPORT int QX_CALL QX_StartRealTimeDacSampling(const uint32_t _bufSize, const uint32_t _packetSize) {
    static const char kFunction[] = "QX_StartRealTimeDacSampling";
    ClearLastError();
    if (!pModule) return Fail(QX_ERR_NO_MODULE, kFunction, "no module is open");
    // A stream that exists keeps its ring, its lock and its thread.
    if (hWriteThread.load())
        return Fail(QX_ERR_STREAM_RUNNING, kFunction, "the DAC stream is already running");
    std::uint32_t bufSize = 0;
    std::uint32_t packetSize = 0;
    if (!StreamSizes(_bufSize, _packetSize, &bufSize, &packetSize))
        return RefuseRingSize(kFunction, _bufSize);
    dacStopped = 0;
    isWriteThreadComplete = 0;
    writeThreadErrDetect = 0;
    ForgetThreadFailure(writeThreadFailure);

    if (!SetUpStreamStorage(DacStorage(), bufSize, std::uint64_t{kWriteRequests} * packetSize))
        return RefuseStorage(kFunction, bufSize, kWriteRequests, packetSize);
    // In place before the thread exists: the thread reads it first thing.
    dacPacketSize = packetSize;

    platform::ThreadHandle thread = platform::CreateThread(ServiceRealTimeWriteThread, nullptr,
                                                           platform::kServiceThreadStack, &writeThreadId);
    if (!thread) {
        TearDownStreamStorage(DacStorage());
        return Fail(QX_ERR_SYSTEM, kFunction, "the system could not create the service thread");
    }
    hWriteThread = thread;
    return writeThreadErrDetect.load() ? FailFromThread(writeThreadFailure, kFunction) : 1;
}

QX_EXPORT int QX_CALL QX_WriteRealTimeData(const short *_pData, const uint32_t _pointQnt,
                                           const uint32_t _timeout, uint32_t *_pointProcessed,
                                           uint32_t *_pointFreeQnt, unsigned char *_underflow) {
    static const char kFunction[] = "QX_WriteRealTimeData";
    ClearLastError();
    if (!pDacBufParam) return Fail(QX_ERR_NO_STREAM, kFunction, "no DAC stream is running");
    if (!_pData || !_pointProcessed || !_pointFreeQnt)
        return Fail(QX_ERR_ARGUMENT, kFunction, "%s is null",
                    !_pData            ? "_pData"
                    : !_pointProcessed ? "_pointProcessed"
                                       : "_pointFreeQnt");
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
        if (n > 0) CIRBUF_PutRun(pDacBufParam, pDacBuf, _pData + *_pointProcessed, n);
        *_pointProcessed += n;
        *_pointFreeQnt -= n;
        if (*_pointProcessed == _pointQnt) return 1;
        // The test comes before the sleep: a limit of 0 does not wait at all.
        timePassed += kWriteWaitStepMs;
        if (timePassed > _timeout) return RefuseTimedOutWrite(*_pointProcessed, _pointQnt, _timeout);
        platform::SleepMs(kWriteWaitStepMs);
    }
}

QX_EXPORT int QX_CALL QX_StopRealTimeDacSampling(void) {
    ClearLastError();
    std::lock_guard<std::mutex> serial(stopLock);
    platform::ThreadHandle thread = hWriteThread.load();
    if (!thread) return 1;
    StopServiceThread(thread, dacStopped, isWriteThreadComplete);
    TearDownStreamStorage(DacStorage());
    // Last: while the handle is set, a concurrent close still counts the stream as existing.
    hWriteThread = nullptr;
    return writeThreadErrDetect.load() ? FailFromThread(writeThreadFailure, "QX_StopRealTimeDacSampling") : 1;
}
