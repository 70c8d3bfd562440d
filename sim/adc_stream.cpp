// The ADC stream engine of the virtual modules, and its part of the control API. The module converts
// samples at the applied rate from the moment its stream starts; the engine owes a request its packet once
// the clock says the packet's last sample has been converted, so pacing holds however late the thread
// wakes. Samples that find no queued request wait in the module's FIFO; beyond it they are lost.
#include "adc_stream.h"

#include <algorithm>
#include <cmath>

#include "module.h"
#include "transfer.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

// Converted samples the module holds for want of a queued request before it drops the oldest.
constexpr std::uint64_t kModuleFifoSamples = std::uint64_t{1} << 22;

// Samples per second of the applied record: ChannelsQuantity samples per frame at the frame rate, which
// InterKadrDelay may have lowered below the ADC rate over the channels.
double SamplesPerSecond(const AdcSettings &s) {
    const double channels = s.channels > 0 ? s.channels : 1;
    const double frameRateKhz = s.kadrRateKhz > 0 ? s.kadrRateKhz : s.adcRateKhz / channels;
    return channels * frameRateKhz * 1000.0;
}

// A record set through the control API is not settled, and the clock may be sped up by any factor: the
// engine's rate stays within what its clock arithmetic can count. A rate that is no positive number
// converts nothing.
constexpr double kFastestSamplesPerSecond = 1e12;
// Far enough ahead to mean never, near enough for the clock's 64-bit nanoseconds.
constexpr double kLatestSampleSeconds = 1e9;
// Samples counted by the clock saturate well within 64 bits.
constexpr double kMostSamplesByNow = 9e18;

double EngineRate(double samplesPerSecond) {
    if (!(samplesPerSecond > 0.0)) return 0.0;
    return std::min(samplesPerSecond, kFastestSamplesPerSecond);
}

Clock::time_point TimeOfSample(const AdcStream &s, std::uint64_t sample) {
    const double seconds = std::min(static_cast<double>(sample) / s.samplesPerSecond, kLatestSampleSeconds);
    return s.startTime + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The module transfers into every queued request as it converts, and holds what has nowhere to go in its
// FIFO; samples beyond both are lost. (A late engine thread with requests queued loses nothing.)
void DropWhatTheFifoCannotHold(AdcStream &s) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - s.startTime).count();
    const auto convertedByNow =
        static_cast<std::uint64_t>(std::min(elapsed * s.samplesPerSecond, kMostSamplesByNow));
    std::uint64_t room = kModuleFifoSamples;
    for (const AdcRead &r : s.pending)
        room += r.words;
    if (convertedByNow <= s.converted + room) return;
    const std::uint64_t lost = convertedByNow - s.converted - room;
    s.converted += lost;
    s.samplesDropped += lost;
}

// The module's signal, control-table entry after entry, frame after frame; sample 0 is the start.
void FillWithSignal(Module &m, const AdcRead &r, std::uint64_t first, const AdcSettings &settings) {
    const std::uint64_t channels = settings.channels > 0 ? settings.channels : 1;
    const double adcHz = settings.adcRateKhz * 1000.0;
    const double frameHz = SamplesPerSecond(settings) / static_cast<double>(channels);
    for (std::uint32_t i = 0; i < r.words; ++i) {
        const std::uint64_t sample = first + i;
        const std::uint64_t frame = sample / channels;
        const auto entry = static_cast<unsigned>(sample % channels);
        const double t = static_cast<double>(frame) / frameHz + entry / adcHz;
        r.buffer[i] = SignalCode(m, settings.channels > 0 ? settings.controlTable[entry] : 0, t);
    }
}

void FillCounting(const AdcRead &r, std::uint64_t sampleNumber) {
    auto code = static_cast<std::uint16_t>(sampleNumber);
    for (std::uint32_t i = 0; i < r.words; ++i)
        r.buffer[i] = static_cast<std::int16_t>(code++);
}

bool ReadyToFill(const AdcStream &s) {
    return s.running && !s.stalled && !s.pending.empty() && s.samplesPerSecond > 0;
}

// A read the system has ended on its own, by the host's cancellation or the end of its thread (or one
// that a packet meant for such a read went to), leaves the books.
void ForgetReadsTheSystemEnded(AdcStream &s) {
    const auto ended = std::remove_if(s.pending.begin(), s.pending.end(), [&](const AdcRead &r) {
        if (!EndedInSystem(r.io)) return false;
        if (platform::PipeIoState(r.io) == platform::IoState::Done)
            ++s.packetsCompleted;
        else
            ++s.readsRetired;
        platform::FreePipeIo(r.io);
        return true;
    });
    s.pending.erase(ended, s.pending.end());
}

// Waits in slices this short for a read to take the packet, so that a stop, or the end of the read in
// the system, is seen at once.
constexpr std::uint32_t kDeliverySliceMs = 5;

// Hands the packet to the oldest pending read, the one being filled, as one message, and waits until the
// system has copied it or the read has gone: retired by a stop, or ended by the system. Called and
// returns with the lock held.
void DeliverThroughPipe(Module &m, const AdcRead &read, std::unique_lock<std::mutex> &lock) {
    AdcStream &s = m.adcStream;
    platform::PipeIo *write = platform::StartPipeIo(m.pipe, platform::PipeEnd::Module, true, s.packet.data(),
                                                    read.words * sizeof(std::int16_t), nullptr);
    while (write) {
        lock.unlock();
        const platform::IoState state = platform::WaitPipeIo(write, kDeliverySliceMs);
        lock.lock();
        if (state != platform::IoState::Pending) break;
        if (s.currentRetired || s.shutdown || EndedInSystem(read.io)) {
            platform::CancelPipeIo(write);
            break;
        }
    }
    const bool taken = write && platform::PipeIoState(write) == platform::IoState::Done;
    platform::FreePipeIo(write);
    if (taken)
        ++s.packetsCompleted;
    else
        ++s.readsRetired;
    Settle(s.settling, read.io, taken);
}

// Takes the oldest request, fills it outside the lock, and completes it unless it was retired meanwhile.
void FillOldest(Module &m, std::unique_lock<std::mutex> &lock) {
    AdcStream &s = m.adcStream;
    s.current = s.pending.front();
    s.pending.pop_front();
    s.filling = true;
    s.currentRetired = false;
    const std::uint64_t first = s.converted;
    const bool counting = s.counting;
    const std::uint64_t sampleNumber = s.firstSampleNumber + first;
    const AdcSettings settings = s.settings;
    const AdcRead read = s.current;

    // Through the pipe, the system copies the engine's own packet into the host's buffer.
    AdcRead target = read;
    if (read.io) {
        s.packet.resize(read.words);
        target.buffer = s.packet.data();
    }
    lock.unlock();
    if (counting)
        FillCounting(target, sampleNumber);
    else
        FillWithSignal(m, target, first, settings);
    lock.lock();

    if (read.io) {
        DeliverThroughPipe(m, read, lock);
    } else if (!s.currentRetired) {
        read.request->NumberOfWordsPassed = read.words;
        platform::SetEvent(read.event);
        ++s.packetsCompleted;
    }
    s.filling = false;
    s.converted = first + read.words;
    s.fillDone.notify_all();
}

void EngineLoop(Module *m) {
    AdcStream &s = m->adcStream;
    std::unique_lock<std::mutex> lock(s.mutex);
    while (!s.shutdown) {
        ForgetReadsTheSystemEnded(s);
        if (!ReadyToFill(s)) {
            s.wake.wait(lock);
            continue;
        }
        if (!s.unpaced) {
            const Clock::time_point due = TimeOfSample(s, s.converted + s.pending.front().words);
            if (Clock::now() < due) {
                s.wake.wait_until(lock, due);
                continue;
            }
            DropWhatTheFifoCannotHold(s);
        }
        FillOldest(*m, lock);
    }
}

bool EnsureEngine(Module &m) {
    AdcStream &s = m.adcStream;
    return s.engine.joinable() || StartEngineThread(s.engine, EngineLoop, &m);
}

// Retires the queued requests that match, and the one being filled if it matches, waiting until that
// fill is over: afterwards no retired buffer is written and no retired event is signalled. A read in the
// system is cancelled there; the one being filled is the engine's to end.
template <typename Match> void RetireReads(AdcStream &s, std::unique_lock<std::mutex> &lock, Match match) {
    const auto kept = std::remove_if(s.pending.begin(), s.pending.end(), match);
    for (auto r = kept; r != s.pending.end(); ++r)
        platform::BeginPipeIoCancel(r->io);
    for (auto r = kept; r != s.pending.end(); ++r)
        if (r->io && platform::CancelPipeIo(r->io) == platform::IoState::Done)
            ++s.packetsCompleted;
        else
            ++s.readsRetired;
    for (auto r = kept; r != s.pending.end(); ++r)
        platform::FreePipeIo(r->io);
    s.pending.erase(kept, s.pending.end());
    if (s.filling && match(s.current)) {
        s.currentRetired = true;
        if (!s.current.io) ++s.readsRetired;
        s.fillDone.wait(lock, [&] { return !s.filling; });
    }
}

} // namespace

bool StartAdcStream(Module &m) {
    const AdcSettings settings = CurrentAdcSettings(m);
    AdcStream &s = m.adcStream;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!EnsureEngine(m)) return false;
    s.fillDone.wait(lock, [&] { return !s.filling; });
    s.settings = settings;
    s.samplesPerSecond = EngineRate(SamplesPerSecond(settings) * s.speedup);
    s.startTime = Clock::now();
    NoteAdcStreamStart(m, s.startTime);
    s.converted = 0;
    s.running = true;
    s.wake.notify_all();
    return true;
}

bool StopAdcStream(Module &m) {
    AdcStream &s = m.adcStream;
    std::unique_lock<std::mutex> lock(s.mutex);
    const bool wasRunning = s.running;
    s.running = false;
    RetireReads(s, lock, [](const AdcRead &) { return true; });
    // A failing cancellation through the pipe is a device handle gone bad under the host, from the stop
    // of a running stream on: the host's cancellation comes next. Last, once the engine is idle and opens
    // no handle that could take the value.
    if (s.failCancel && wasRunning && m.pipe) platform::RevokeTransferPipeHandle(m.pipe);
    return true;
}

bool SubmitRead(Module &m, IO_REQUEST_LUSBAPI *request) {
    if (!Queueable(request)) return false;
    AdcStream &s = m.adcStream;
    std::lock_guard<std::mutex> guard(s.mutex);
    ForgetReadsTheSystemEnded(s);
    // Queued in the system under the lock, so that the system's order of reads is the books' order.
    platform::PipeIo *io = nullptr;
    if (!QueueInSystem(m, request, HostTransfer::Read, &io)) return false;
    s.pending.push_back(AdcRead{request, request->Buffer, request->NumberOfWordsToPass,
                                request->Overlapped->hEvent, platform::CurrentThreadId(), io});
    s.lastWordsToPass = request->NumberOfWordsToPass;
    s.lastTimeOut = request->TimeOut;
    s.anySubmitted = true;
    s.wake.notify_all();
    return true;
}

bool CancelAdcIo(Module &m, std::uint64_t threadId) {
    AdcStream &s = m.adcStream;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.failCancel) return false;
    RetireReads(s, lock, [threadId](const AdcRead &r) { return r.threadId == threadId; });
    return true;
}

void ShutdownAdcStream(Module &m) {
    AdcStream &s = m.adcStream;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        s.shutdown = true;
        s.running = false;
        RetireAll(s.pending, s.settling);
        s.wake.notify_all();
    }
    if (s.engine.joinable()) s.engine.join();
}

} // namespace sim

namespace {

// What f gives for the slot's ADC stream, run under the stream's lock, waking the engine to look at what
// f changed; otherwise when the slot is empty or out of range. A read wakes it too: an engine that waits
// without a deadline counts the reads the system has ended only when it wakes, and a caller that polls
// the counts waits for those.
template <typename R, typename F> R FromAdcStream(unsigned slot, R otherwise, F f) {
    return sim::FromSlot(slot, sim::SlotLock::AdcStream, otherwise, [&](sim::Module &m) {
        m.adcStream.wake.notify_all();
        return f(m.adcStream);
    });
}

// 1 once f ran on the slot's ADC stream as FromAdcStream runs it; 0 when the slot is empty or out of range.
template <typename F> int WithAdcStream(unsigned slot, F f) {
    return sim::WithSlot(slot, sim::SlotLock::AdcStream, [&](sim::Module &m) {
        m.adcStream.wake.notify_all();
        f(m.adcStream);
    });
}

} // namespace

extern "C" {

QXSIM_EXPORT int QXSIM_CALL QXSIM_SetAdcStreamCounting(unsigned slot, int counting,
                                                       uint32_t firstSampleNumber) {
    return WithAdcStream(slot, [&](sim::AdcStream &s) {
        s.counting = counting != 0;
        s.firstSampleNumber = firstSampleNumber;
    });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_SetAdcStreamStalled(unsigned slot, int stalled) {
    return WithAdcStream(slot, [&](sim::AdcStream &s) { s.stalled = stalled != 0; });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_SetAdcStreamUnpaced(unsigned slot, int unpaced) {
    return WithAdcStream(slot, [&](sim::AdcStream &s) { s.unpaced = unpaced != 0; });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_SetAdcStreamSpeedup(unsigned slot, double factor) {
    if (!(factor > 0.0)) return 0;
    return WithAdcStream(slot, [&](sim::AdcStream &s) { s.speedup = factor; });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_FailAdcCancel(unsigned slot, int fail) {
    return sim::WithSlot(slot, sim::SlotLock::None, [&](sim::Module &m) {
        sim::AdcStream &s = m.adcStream;
        bool restored = true;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.failCancel = fail != 0;
            if (!s.failCancel && m.pipe) restored = platform::RestoreTransferPipeHandle(m.pipe);
            s.wake.notify_all();
        }
        if (m.pipe) {
            std::lock_guard<std::mutex> guard(sim::SettingsLock());
            m.handle = platform::TransferPipeHandle(m.pipe);
        }
        return restored;
    });
}

QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_AdcPendingReads(unsigned slot) {
    return FromAdcStream(slot, 0u, [](sim::AdcStream &s) {
        sim::ForgetReadsTheSystemEnded(s);
        return s.pending.size() + (s.filling ? 1 : 0);
    });
}

QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_AdcPacketsCompleted(unsigned slot) {
    return FromAdcStream(slot, 0u, [](const sim::AdcStream &s) { return s.packetsCompleted; });
}

QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_AdcReadsRetired(unsigned slot) {
    return FromAdcStream(slot, 0u, [](const sim::AdcStream &s) { return s.readsRetired; });
}

QXSIM_EXPORT uint64_t QXSIM_CALL QXSIM_AdcSamplesDropped(unsigned slot) {
    return FromAdcStream(slot, std::uint64_t{0}, [](const sim::AdcStream &s) { return s.samplesDropped; });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_AdcStreamRunning(unsigned slot) {
    return FromAdcStream(slot, 0, [](const sim::AdcStream &s) { return s.running; });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_AdcLastRequest(unsigned slot, uint32_t *wordsToPass, uint32_t *timeOut) {
    return FromAdcStream(slot, 0, [&](const sim::AdcStream &s) {
        if (wordsToPass) *wordsToPass = s.lastWordsToPass;
        if (timeOut) *timeOut = s.lastTimeOut;
        return s.anySubmitted;
    });
}

} // extern "C"
