// The real-time ADC stream: the start and stop on the host's threads, the host's taking of codes from the
// ADC ring, and the service thread that keeps eight read requests queued with the module and copies each
// completed packet into the ring. The ring is shared under rdCritSection through its lock callbacks; the
// four stream flags are atomics; the ring, the packet area and the lock live from a start to its stop,
// which releases them only once the service thread has ended.
// The stream's whole state is in state.h: its library-wide variables and, beside them, adcStream.
#include "kinds.h"
#include "last_error.h"
#include "quovex.h"
#include "state.h"
#include "stream_common.h"

#include <cstdint>

namespace {

constexpr unsigned kReadRequests = QX_ADC_STREAM_REQUESTS;
constexpr std::uint32_t kTimeOutMarginMs = 2000;
// The longest finite time-out a request can carry; all bits set would mean no limit at all.
constexpr std::uint32_t kLongestTimeOutMs = 0xFFFFFFFEu;
// A stop must be noticed even when no packet comes, so the thread waits on its request in slices this
// short; a slice that ends without a packet only repeats the wait.
constexpr std::uint32_t kWaitSliceMs = 10;
constexpr std::uint32_t kGetPollMs = 10;

const StreamParts &Adc() {
    static const StreamParts parts{"ADC",
                                   adcStream.control,
                                   pAdcBuf,
                                   pAdcPacket,
                                   pAdcBufParam,
                                   adcPacketSize,
                                   rdCritSection,
                                   f_RdEnterCritSect,
                                   f_RdLeaveCritSect,
                                   nullptr,
                                   hReadThread,
                                   readThreadId,
                                   adcStopped,
                                   isReadThreadComplete,
                                   readThreadErrDetect,
                                   adcStream.failure,
                                   adcStream.readsMayBePending,
                                   "StopAdcStream failed in the vendor library",
                                   "the system refused to cancel the pending reads"};
    return parts;
}

// One packet's duration plus a margin. A rate that is not positive, or a quotient past 32 bits, gets the
// longest finite time-out rather than an undefined conversion.
std::uint32_t RequestTimeOut(std::uint32_t packetSize, double rateKhz) {
    if (!(rateKhz > 0.0)) return kLongestTimeOutMs;
    const double ms = packetSize / rateKhz + kTimeOutMarginMs;
    return ms < kLongestTimeOutMs ? static_cast<std::uint32_t>(ms) : kLongestTimeOutMs;
}

// --- The service thread --------------------------------------------------------------------------------

struct ReadRequests {
    platform::EventHandle readEvent[kReadRequests];
    platform::Overlapped readOv[kReadRequests];
    IO_REQUEST_LUSBAPI ioReq[kReadRequests];
};

// A step of the service thread; a failure is flagged with its cause at once.
bool Succeeds(bool ok, const char *cause) {
    if (!ok) ServiceThreadFailed(Adc(), cause);
    return ok;
}

template <typename Kind> bool SubmitRead(IO_REQUEST_LUSBAPI *request) {
    return Kind::Module()->SubmitRead(request) != 0;
}

// The count of requests queued, all of them unless a submission failed.
template <typename Kind> unsigned SubmitRequests(ReadRequests *r) {
    unsigned queued = 0;
    while (queued < kReadRequests && SubmitRead<Kind>(&r->ioReq[queued]))
        ++queued;
    return queued;
}

Awaited AwaitPacket(ReadRequests *r, unsigned n) {
    const std::uint32_t slice = r->ioReq[n].TimeOut < kWaitSliceMs ? r->ioReq[n].TimeOut : kWaitSliceMs;
    return AwaitTransfer(r->readEvent[n], slice, adcStopped);
}

// Copies the packets in turn into the ring and queues each request again, until a stop or a failure.
template <typename Kind> void CopyPacketsUntilStopped(ReadRequests *r) {
    unsigned requestNumber = 0;
    for (;;) {
        const Awaited awaited = AwaitPacket(r, requestNumber);
        if (awaited == Awaited::StopAsked) return;
        if (!Succeeds(awaited != Awaited::Failed, "waiting for a read request failed")) return;
        adcStream.acquired.store(adcStream.acquired.load(std::memory_order_relaxed) + adcPacketSize);
        // Decided under the ring's lock by the put itself: a host taking data meanwhile cannot hide it.
        if (CIRBUF_PutRun(pAdcBufParam, pAdcBuf, r->ioReq[requestNumber].Buffer, adcPacketSize) ==
            CIRBUF_DATA_LOST)
            adcBufOverflow.store(1);
        if (!Succeeds(SubmitRead<Kind>(&r->ioReq[requestNumber]), "SubmitRead failed in the vendor library"))
            return;
        requestNumber = (requestNumber + 1) % kReadRequests;
    }
}

// Every way out once a request was queued passes here: once the module's ADC is stopped or this thread's
// requests are cancelled, nothing completes into the packet area after the stop frees it. The requests
// went to the device handle that the open stored from QueryHandle, and the close, which would change it,
// stops this thread first: the cancellation names that stored handle (the DAC thread asks its module).
template <typename Kind> void StopSequence(ReadRequests *r) {
    const bool stopped = Kind::Module()->StopAdcStream() != 0;
    const bool cancelled = platform::CancelThreadIo(moduleHandle);
    EndTransfers(Adc(), stopped, cancelled, r, r->readEvent, kReadRequests);
}

enum class Queued { None, Some, All };

// The steps before the packets flow, a failure flagged where it happened. With none queued, the events
// made are closed and no stop sequence is needed; with only some queued, that is a failure too, and the
// stop sequence follows.
template <typename Kind> Queued QueueRequests(ReadRequests *r) {
    if (!Succeeds(Kind::Module()->StopAdcStream(), Adc().moduleStopFailed)) return Queued::None;
    const bool prepared =
        Succeeds(PrepareTransfers(r->readEvent, r->readOv, r->ioReq, kReadRequests, pAdcPacket, adcPacketSize,
                                  RequestTimeOut(adcPacketSize, adcStream.adcRate)),
                 "the system could not create an event");
    const unsigned queued = prepared ? SubmitRequests<Kind>(r) : 0;
    if (prepared) Succeeds(queued == kReadRequests, "SubmitRead failed in the vendor library");
    if (queued == 0) {
        CloseTransferEvents(r->readEvent, kReadRequests);
        return Queued::None;
    }
    return queued == kReadRequests ? Queued::All : Queued::Some;
}

// Once a request is queued, every way out goes through the stop sequence.
template <typename Kind> void RunAdcStream(ReadRequests *r) {
    const Queued queued = QueueRequests<Kind>(r);
    if (queued == Queued::None) return;
    if (queued == Queued::All &&
        Succeeds(Kind::Module()->StartAdcStream(), "StartAdcStream failed in the vendor library"))
        CopyPacketsUntilStopped<Kind>(r);
    StopSequence<Kind>(r);
}

std::uint32_t ServiceRealTimeReadThread(void *) {
    return ServeStream<ReadRequests>(
        Adc(), [](ReadRequests *r) { WithOpenKind([r](auto kind) { RunAdcStream<decltype(kind)>(r); }); });
}

// --- Start and stop --------------------------------------------------------------------------------------

constexpr char kStart[] = "QX_StartRealTimeAdcSampling";

// The steps that read the kind's parameter record, for a caller that also holds moduleLock.
int StartOnModuleLocked(StreamBlocks &blocks) QX_REQUIRES(adcStream.control.lock, moduleLock) {
    const std::uint16_t channels =
        WithOpenKind([](auto kind) -> std::uint16_t { return kind.AdcParam().ChannelsQuantity; });
    if (channels == 0)
        return Fail(QX_ERR_NO_PARAMETERS, kStart, "the %s's ADC has no channels configured",
                    moduleNames[moduleId]);
    // An overrun belongs to the stream in which it happened, and so do the counts.
    adcBufOverflow.store(0);
    adcStream.acquired.store(0);
    adcStream.delivered.store(0);
    adcStream.lost.store(0);
    adcStream.adcRate = WithOpenKind([](auto kind) -> double { return kind.AdcParam().AdcRate; });
    adcStream.frameLength = channels;
    return StartStream(Adc(), kStart, blocks, ServiceRealTimeReadThread);
}

int StartLocked(std::uint32_t bufSizeRequest, std::uint32_t packetRequest)
    QX_REQUIRES(adcStream.control.lock) {
    // Released after moduleLock, should the start fail.
    StreamBlocks blocks;
    if (!PrepareStart(Adc(), kStart, kReadRequests, bufSizeRequest, packetRequest, &blocks)) return 0;
    // The kind's parameter record is read from here on, and a parameter call writes it under moduleLock.
    const platform::MutexLock onModule(moduleLock);
    return StartOnModuleLocked(blocks);
}

} // namespace

int StopAdcStreamLocked() {
    return StopStreamLocked(Adc(), "QX_StopRealTimeAdcSampling");
}

namespace {

constexpr char kGet[] = "QX_GetRealTimeAdcData";
// A read's limit of 0 means none.
constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

void StoreIfGiven(std::uint32_t *out, std::uint32_t value) {
    if (out) *out = value;
}

void StoreOverflowIfGiven(unsigned char *overflow) {
    if (overflow) *overflow = static_cast<unsigned char>(adcBufOverflow.load());
}

std::uint64_t StreamPositionAtHead() {
    return adcStream.delivered.load() + adcStream.lost.load();
}

// The ring sees how far its consumer is behind only modulo 2^32 of its counters. A host that has not read
// for 2^31 samples (three and a half minutes at 10 MS/s) passes over whole frames by the stream's own
// counts first, down to a ring and a packet behind, which the ring's own loss rule then handles.
void CatchUpFromFarBehind() {
    const std::uint64_t position = StreamPositionAtHead();
    // May count one packet that is not in the ring yet: the service thread counts before it puts.
    const std::uint64_t unread = adcStream.acquired.load() - position;
    const std::uint64_t keep = std::uint64_t{pAdcBufParam->sizeMask} + 1 + adcPacketSize;
    if (unread < (std::uint64_t{1} << 31) || unread <= keep) return;
    std::uint64_t skip = unread - keep;
    skip -= skip % adcStream.frameLength;
    CIRBUF_Skip(pAdcBufParam, skip);
    adcStream.lost.fetch_add(skip);
    adcBufOverflow.store(1);
}

// Takes up to count samples from the ring. After a loss, a read's first take passes over whole frames to
// the oldest sample held, so that a gap always lies before a read's first sample; a later take of the same
// read takes nothing then, and the next read passes over it.
std::uint32_t TakeSamples(short *dst, std::uint32_t count, bool firstTake) {
    CIRBUF_IndexType skipped = 0;
    const CIRBUF_IndexType taken = CIRBUF_TakeRun(pAdcBufParam, pAdcBuf, dst, count,
                                                  firstTake ? &skipped : nullptr, adcStream.frameLength);
    if (skipped != 0) {
        adcStream.lost.fetch_add(skipped);
        // Samples from after a loss go out with the loss reported, even before the service thread, which
        // saw it first, has recorded it.
        adcBufOverflow.store(1);
    }
    adcStream.delivered.fetch_add(taken);
    return taken;
}

// 1 while a waiting read may wait on; else 0, with the reason why it gives up before its samples came.
int MayWaitOn(std::uint32_t wanted, std::uint32_t ringSize) {
    if (readThreadErrDetect.load()) return FailFromThread(adcStream.failure, kGet);
    // Once a stop is asked for (from another host thread), the ring is about to go.
    if (adcStopped.load()) return Fail(QX_ERR_NO_STREAM, kGet, "the ADC stream is being stopped");
    // The ring never announces more than its size, so such a wait could only end by its limit.
    if (wanted > ringSize)
        return Fail(QX_ERR_ARGUMENT, kGet, "%u samples exceed the ring's %u", wanted, ringSize);
    return 1;
}

} // namespace

QX_EXPORT int QX_CALL QX_StartRealTimeAdcSampling(const uint32_t _bufSize, const uint32_t _packetSize) {
    ClearLastError();
    const platform::MutexLock guard(adcStream.control.lock);
    return StartLocked(_bufSize, _packetSize);
}

QX_EXPORT int QX_CALL QX_StopRealTimeAdcSampling(void) {
    ClearLastError();
    const platform::MutexLock guard(adcStream.control.lock);
    return StopAdcStreamLocked();
}

QX_EXPORT int QX_CALL QX_GetAdcStreamCounts(uint64_t *_acquired, uint64_t *_delivered, uint64_t *_lost) {
    // It cannot fail, and leaves the reason of the host's last failed call for it to read.
    // The host's two counts first: the module's count never falls behind their sum.
    const std::uint64_t delivered = adcStream.delivered.load();
    const std::uint64_t lost = adcStream.lost.load();
    const std::uint64_t acquired = adcStream.acquired.load();
    if (_acquired) *_acquired = acquired;
    if (_delivered) *_delivered = delivered;
    if (_lost) *_lost = lost;
    return 1;
}

QX_EXPORT int QX_CALL QX_GetRealTimeAdcData(short *_pData, const uint32_t _sampleQnt,
                                            const uint32_t _timeoutMs, const unsigned char _waitToComplete,
                                            uint32_t *_pProcessedSampleQnt, uint32_t *_restSampleQnt,
                                            unsigned char *_overflow) {
    ClearLastError();
    if (!_pData) return Fail(QX_ERR_ARGUMENT, kGet, "_pData is null");
    const RingUse use(adcStream.control, pAdcBufParam);
    if (!use) return Fail(QX_ERR_NO_STREAM, kGet, "no ADC stream is running");
    StoreIfGiven(_pProcessedSampleQnt, 0);
    const std::uint32_t ringSize = pAdcBufParam->sizeMask + 1;
    std::uint64_t waited = 0;
    std::uint32_t taken = 0;
    for (;;) {
        if (taken == 0) CatchUpFromFarBehind();
        const std::uint32_t ready = CIRBUF_GetDataSize(pAdcBufParam);
        const std::uint32_t wanted = _sampleQnt - taken;
        StoreIfGiven(_restSampleQnt, ready);
        if (wanted <= ready || !_waitToComplete) {
            const std::uint32_t n = wanted <= ready ? wanted : ready;
            const std::uint32_t got = n != 0 ? TakeSamples(_pData + taken, n, taken == 0) : 0;
            // What the look saw, less what this read took.
            StoreIfGiven(_restSampleQnt, ready - got);
            if (taken != 0 && got == 0) break; // a loss after this read's samples: they go out as they are
            taken += got;
            StoreIfGiven(_pProcessedSampleQnt, taken);
            // A loss between the look and the first take leaves less than was ready: the rest follows.
            if (taken == _sampleQnt || !_waitToComplete) break;
            continue;
        }
        if (!MayWaitOn(wanted, ringSize)) {
            StoreOverflowIfGiven(_overflow);
            return 0;
        }
        const std::uint32_t sleepMs = NextWaitMs(_timeoutMs != 0 ? _timeoutMs : kNoLimit, waited, kGetPollMs);
        if (sleepMs == 0) {
            StoreOverflowIfGiven(_overflow);
            return Fail(QX_ERR_TIMEOUT, kGet, "%u of %u samples arrived within %u ms", ready + taken,
                        _sampleQnt, _timeoutMs);
        }
        platform::SleepMs(sleepMs);
        waited += sleepMs;
    }
    StoreOverflowIfGiven(_overflow);
    return taken != 0 && readThreadErrDetect.load() ? FailFromThread(adcStream.failure, kGet) : 1;
}
