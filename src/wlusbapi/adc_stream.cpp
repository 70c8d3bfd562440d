// The real-time ADC stream: the start and stop on the host's threads, the host's taking of codes from the
// ADC ring, and the service thread that keeps eight read requests queued with the module and copies each
// completed packet into the ring. The ring is shared under rdCritSection through its lock callbacks; the
// four stream flags are atomics; the ring, the packet area and the lock live from a start to its stop,
// which releases them only once the service thread has ended.
#include "kinds.h"
#include "last_error.h"
#include "quovex.h"
#include "state.h"
#include "stream_common.h"

#include <cstdint>
#include <mutex>
#include <new>

namespace {

constexpr unsigned kReadRequests = QX_ADC_STREAM_REQUESTS;
constexpr std::uint32_t kTimeOutMarginMs = 2000;
// The longest finite time-out a request can carry; all bits set would mean no limit at all.
constexpr std::uint32_t kLongestTimeOutMs = 0xFFFFFFFEu;
// A stop must be noticed even when no packet comes, so the thread waits on its request in slices this
// short; a slice that ends without a packet only repeats the wait.
constexpr std::uint32_t kWaitSliceMs = 10;
constexpr std::uint32_t kGetPollMs = 10;

// The kind's ADC rate, which sets the requests' time-out; taken by the start before the thread exists, so
// that a parameter call made while the stream starts does not reach the thread.
double adcRate;
// Why the service thread ended, for the host call that sees its error flag.
ThreadFailure readThreadFailure;
// Set by the service thread when it could neither stop the module's ADC nor cancel its reads at the end.
bool readsMayBePending;

const StreamParts &Adc() {
    static const StreamParts parts{"ADC",
                                   adcControl,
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
                                   readThreadFailure,
                                   readsMayBePending,
                                   "StopAdcStream failed in the vendor library",
                                   "the system refused to cancel the pending reads"};
    return parts;
}

// Calls f with the open module's interface and its kind's ADC parameter block.
template <typename F> auto WithKind(F f) {
    return WithOpenKind([&f](auto kind) { return f(kind.Module(), kind.AdcParam()); });
}

std::uint16_t KindChannelsQuantity() {
    return WithKind([](auto *, const auto &pars) -> std::uint16_t { return pars.ChannelsQuantity; });
}
double KindAdcRate() {
    return WithKind([](auto *, const auto &pars) -> double { return pars.AdcRate; });
}
bool ModuleStopAdc() {
    return WithKind([](auto *m, const auto &) -> bool { return m->StopAdcStream() != 0; });
}
bool ModuleStartAdc() {
    return WithKind([](auto *m, const auto &) -> bool { return m->StartAdcStream() != 0; });
}
bool ModuleSubmitRead(IO_REQUEST_LUSBAPI *request) {
    return WithKind([request](auto *m, const auto &) -> bool { return m->SubmitRead(request) != 0; });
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

void ReadThreadFailed(const char *cause) {
    ServiceThreadFailed(Adc(), cause);
}

bool PrepareRequests(ReadRequests *r) {
    return PrepareTransfers(r->readEvent, r->readOv, r->ioReq, kReadRequests, pAdcPacket, adcPacketSize,
                            RequestTimeOut(adcPacketSize, adcRate));
}

// The count of requests queued, all of them unless a submission failed.
unsigned SubmitRequests(ReadRequests *r) {
    unsigned queued = 0;
    while (queued < kReadRequests && ModuleSubmitRead(&r->ioReq[queued]))
        ++queued;
    return queued;
}

Awaited AwaitPacket(ReadRequests *r, int n) {
    const std::uint32_t slice = r->ioReq[n].TimeOut < kWaitSliceMs ? r->ioReq[n].TimeOut : kWaitSliceMs;
    return AwaitTransfer(r->readEvent[n], slice, adcStopped);
}

// Copies the packets in turn into the ring and queues each request again, until a stop or a failure.
void CopyPacketsUntilStopped(ReadRequests *r) {
    std::uint16_t requestNumber = 0;
    for (;;) {
        const Awaited awaited = AwaitPacket(r, requestNumber);
        if (awaited == Awaited::StopAsked) return;
        if (awaited == Awaited::Failed) return ReadThreadFailed("waiting for a read request failed");
        // Decided under the ring's lock by the put itself: a host taking data meanwhile cannot hide it.
        if (CIRBUF_PutRun(pAdcBufParam, pAdcBuf, r->ioReq[requestNumber].Buffer, adcPacketSize) ==
            CIRBUF_DATA_LOST)
            adcBufOverflow.store(1);
        if (!ModuleSubmitRead(&r->ioReq[requestNumber]))
            return ReadThreadFailed("SubmitRead failed in the vendor library");
        requestNumber = static_cast<std::uint16_t>((requestNumber + 1) % kReadRequests);
    }
}

// Every way out after the first request was queued comes through here: once the module's ADC is stopped
// or this thread's requests are cancelled, nothing completes into the packet area after the stop frees it.
void StopSequence(ReadRequests *r) {
    const bool stopped = ModuleStopAdc();
    const bool cancelled = platform::CancelThreadIo(moduleHandle);
    EndTransfers(Adc(), stopped, cancelled, r, r->readEvent, kReadRequests);
}

std::uint32_t ServiceRealTimeReadThread(void *) {
    // On the heap: a request the module may still complete must outlive this thread's stack.
    auto *requests = new (std::nothrow) ReadRequests{};
    if (!requests) {
        ReadThreadFailed(kThreadOutOfMemory);
        isReadThreadComplete.store(1);
        return 0;
    }
    const bool stopped = ModuleStopAdc();
    unsigned queued = 0;
    if (!stopped) {
        // Nothing is queued and nothing was started.
        ReadThreadFailed(Adc().moduleStopFailed);
    } else if (!PrepareRequests(requests)) {
        ReadThreadFailed("the system could not create an event");
        CloseTransferEvents(requests->readEvent, kReadRequests);
    } else if ((queued = SubmitRequests(requests)) == 0) {
        // Nothing is queued: the thread ends without the stop sequence, as when the events failed.
        ReadThreadFailed("SubmitRead failed in the vendor library");
        CloseTransferEvents(requests->readEvent, kReadRequests);
    } else {
        if (queued < kReadRequests)
            ReadThreadFailed("SubmitRead failed in the vendor library");
        else if (!ModuleStartAdc())
            ReadThreadFailed("StartAdcStream failed in the vendor library");
        else
            CopyPacketsUntilStopped(requests);
        StopSequence(requests);
    }
    if (!readsMayBePending) delete requests;
    isReadThreadComplete.store(1);
    return 0;
}

// --- Start and stop --------------------------------------------------------------------------------------

constexpr char kStart[] = "QX_StartRealTimeAdcSampling";

int StartLocked(std::uint32_t bufSizeRequest, std::uint32_t packetRequest) {
    if (!pModule) return Fail(QX_ERR_NO_MODULE, kStart, "no module is open");
    if (KindChannelsQuantity() == 0)
        return Fail(QX_ERR_NO_PARAMETERS, kStart, "the %s's ADC has no channels configured",
                    moduleNames[moduleId]);
    // A second start must not touch the running stream, its ring or its lock.
    if (hReadThread.load()) return RefuseRunningStream(Adc(), kStart);
    // An overrun belongs to the stream in which it happened.
    adcBufOverflow.store(0);
    adcRate = KindAdcRate();
    return StartStream(Adc(), kStart, kReadRequests, bufSizeRequest, packetRequest,
                       ServiceRealTimeReadThread);
}

} // namespace

int StopAdcStreamLocked() {
    return StopStreamLocked(Adc(), "QX_StopRealTimeAdcSampling");
}

namespace {

void StoreIfGiven(std::uint32_t *out, std::uint32_t value) {
    if (out) *out = value;
}

void StoreOverflowIfGiven(unsigned char *overflow) {
    if (overflow) *overflow = static_cast<unsigned char>(adcBufOverflow.load());
}

} // namespace

QX_EXPORT int QX_CALL QX_StartRealTimeAdcSampling(const uint32_t _bufSize, const uint32_t _packetSize) {
    ClearLastError();
    std::lock_guard<std::mutex> guard(adcControl.lock);
    // The kind's parameter record is read here, and a parameter call writes it under moduleLock.
    const std::lock_guard<std::mutex> onModule(moduleLock);
    return StartLocked(_bufSize, _packetSize);
}

QX_EXPORT int QX_CALL QX_StopRealTimeAdcSampling(void) {
    ClearLastError();
    std::lock_guard<std::mutex> guard(adcControl.lock);
    return StopAdcStreamLocked();
}

QX_EXPORT int QX_CALL QX_GetRealTimeAdcData(short *_pData, const uint32_t _sampleQnt,
                                            const uint32_t _timeoutMs, const unsigned char _waitToComplete,
                                            uint32_t *_pProcessedSampleQnt, uint32_t *_restSampleQnt,
                                            unsigned char *_overflow) {
    static const char kFunction[] = "QX_GetRealTimeAdcData";
    ClearLastError();
    if (!_pData) return Fail(QX_ERR_ARGUMENT, kFunction, "_pData is null");
    const RingUse use(adcControl, pAdcBufParam);
    if (!use) return Fail(QX_ERR_NO_STREAM, kFunction, "no ADC stream is running");
    StoreIfGiven(_pProcessedSampleQnt, 0);
    const std::uint32_t ringSize = pAdcBufParam->sizeMask + 1;
    std::uint64_t timeWaited = 0;
    std::uint32_t toSend = _sampleQnt;
    std::uint32_t ready = 0;
    for (;;) {
        ready = CIRBUF_GetDataSize(pAdcBufParam);
        StoreIfGiven(_restSampleQnt, ready);
        if (toSend <= ready) break;
        if (!_waitToComplete) {
            toSend = ready;
            break;
        }
        // The ring never announces more than its size, so such a wait could only end by its limit. Once a
        // stop is asked for (from another host thread), the ring is about to go.
        if (readThreadErrDetect.load() || toSend > ringSize || adcStopped.load()) {
            StoreOverflowIfGiven(_overflow);
            if (readThreadErrDetect.load()) return FailFromThread(readThreadFailure, kFunction);
            if (adcStopped.load())
                return Fail(QX_ERR_NO_STREAM, kFunction, "the ADC stream is being stopped");
            return Fail(QX_ERR_ARGUMENT, kFunction, "%u samples exceed the ring's %u", toSend, ringSize);
        }
        platform::SleepMs(kGetPollMs);
        timeWaited += kGetPollMs;
        if (_timeoutMs != 0 && timeWaited > _timeoutMs) {
            StoreOverflowIfGiven(_overflow);
            return Fail(QX_ERR_TIMEOUT, kFunction, "%u of %u samples arrived within %u ms", ready, toSend,
                        _timeoutMs);
        }
    }
    if (toSend != 0) {
        bool overrun = false;
        CIRBUF_TakeRun(pAdcBufParam, pAdcBuf, _pData, toSend, &overrun);
        // Samples from after a loss go out with the loss reported, even before the service thread, which
        // saw it first, has recorded it.
        if (overrun) adcBufOverflow.store(1);
        StoreIfGiven(_restSampleQnt, ready - toSend);
        StoreIfGiven(_pProcessedSampleQnt, toSend);
    }
    StoreOverflowIfGiven(_overflow);
    return toSend != 0 && readThreadErrDetect.load() ? FailFromThread(readThreadFailure, kFunction) : 1;
}
