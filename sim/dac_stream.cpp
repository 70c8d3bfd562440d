// The DAC stream engine of the virtual modules, and its part of the control API. The engine's lock guards
// the queue, the capture and the mode; it is never held while the settings lock is taken.
#include "dac_stream.h"

#include <algorithm>
#include <chrono>

#include "module.h"
#include "transfer.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

Clock::duration PacketDuration(const DacStream &s, std::uint32_t words) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(words / s.wordsPerSecond));
}

// A stream word as the DAC takes it: the E440 names the channel in bit 12 and carries a 12-bit code
// below it; the E140's words take turns, channel 0 first.
struct DacWord {
    unsigned channel;
    std::int16_t code;
};

constexpr std::uint16_t kE440ChannelBit = 1u << 12;
constexpr int kE440CodeBits = 12;

DacWord Decoded(int kind, std::int16_t word, std::uint64_t position) {
    if (kind != QXSIM_E440) return {static_cast<unsigned>(position & 1u), word};
    const auto bits = static_cast<std::uint16_t>(word);
    const int low = bits & ((1 << kE440CodeBits) - 1);
    const int code = low >= (1 << (kE440CodeBits - 1)) ? low - (1 << kE440CodeBits) : low;
    return {(bits & kE440ChannelBit) != 0 ? 1u : 0u, static_cast<std::int16_t>(code)};
}

// The words of the front request: the host's buffer, or through the pipe the message it wrote, read
// without taking it (words the message lacks read as zero).
const std::int16_t *FrontWords(Module &m) {
    DacStream &s = m.dacStream;
    const IO_REQUEST_LUSBAPI *r = s.queue.front().request;
    if (!s.queue.front().io) return r->Buffer;
    s.front.assign(r->NumberOfWordsToPass, 0);
    platform::PeekPipe(m.pipe, s.front.data(), r->NumberOfWordsToPass * sizeof(std::int16_t));
    return s.front.data();
}

// The front packet begins to play at the start tick, a word every stepTicks: what it will put out goes
// into the history, in place of anything planned from then on.
void RecordFront(Module &m, std::int64_t startTick, double stepTicks) {
    DacStream &s = m.dacStream;
    const IO_REQUEST_LUSBAPI *r = s.queue.front().request;
    const std::int16_t *words = FrontWords(m);
    s.history.ForgetFrom(startTick);
    for (std::uint32_t i = 0; i < r->NumberOfWordsToPass; ++i) {
        const DacWord w = Decoded(m.kind, words[i], s.position + i);
        s.history.Record(w.channel, startTick + static_cast<std::int64_t>(i * stepTicks), w.code);
    }
}

// What was planned to play from now on will not.
void ForgetUnplayed(Module &m) {
    m.dacStream.history.ForgetFrom(ModuleTick(m, Clock::now()));
}

// How long the player waits for the system to hand over a message it has seen waiting.
constexpr std::uint32_t kTakeMessageMs = 100;

// Through the pipe: takes the front request's message, which completes the host's write; false when the
// write went away first.
bool TakeFrontMessage(Module &m) {
    DacStream &s = m.dacStream;
    PendingWrite &front = s.queue.front();
    s.front.resize(front.request->NumberOfWordsToPass);
    platform::PipeIo *read =
        platform::StartPipeIo(m.pipe, platform::PipeEnd::Module, false, s.front.data(),
                              front.request->NumberOfWordsToPass * sizeof(std::int16_t), nullptr);
    const bool taken = read && (platform::WaitPipeIo(read, kTakeMessageMs) == platform::IoState::Done ||
                                platform::CancelPipeIo(read) == platform::IoState::Done);
    platform::FreePipeIo(read);
    Settle(s.settling, front.io, taken);
    return taken;
}

void Capture(DacStream &s, const std::int16_t *words, std::uint32_t count) {
    const std::uint32_t room = kDacCaptureWords - static_cast<std::uint32_t>(s.capture.size());
    const std::uint32_t kept = std::min(count, room);
    s.capture.insert(s.capture.end(), words, words + kept);
    s.dropped += count - kept;
    s.played += count;
    s.position += count;
}

// Plays the front request: its words go into the capture, as far as there is room, and its event says
// that the packet may be refilled.
void TakeFront(Module &m) {
    DacStream &s = m.dacStream;
    IO_REQUEST_LUSBAPI *r = s.queue.front().request;
    const std::uint32_t words = r->NumberOfWordsToPass;
    if (s.queue.front().io) {
        const bool taken = TakeFrontMessage(m);
        s.queue.pop_front();
        if (taken)
            Capture(s, s.front.data(), words);
        else
            ForgetUnplayed(m);
        return;
    }
    Capture(s, r->Buffer, words);
    r->NumberOfWordsPassed = words;
    platform::SetEvent(r->Overlapped->hEvent);
    s.queue.pop_front();
}

// Writes the system has ended on their own, by the host's cancellation or the end of its thread, leave
// the queue; if the packet playing goes with them, it stops playing now.
void ForgetWritesTheSystemEnded(Module &m) {
    DacStream &s = m.dacStream;
    const std::uint64_t frontSerial = s.queue.empty() ? ~std::uint64_t{0} : s.queue.front().serial;
    const auto ended = std::remove_if(s.queue.begin(), s.queue.end(), [](const PendingWrite &w) {
        if (!EndedInSystem(w.io)) return false;
        platform::FreePipeIo(w.io);
        return true;
    });
    if (ended == s.queue.end()) return;
    s.queue.erase(ended, s.queue.end());
    if (s.queue.empty() || s.queue.front().serial != frontSerial) ForgetUnplayed(m);
}

// The player thread: "how many packets do I owe by now". A packet starts to play when the one before
// has played out, or when it was queued, if the module had run dry by then; so a player that wakes late
// catches up, and the rate holds by the clock, however coarse the system's timers.
void Play(Module &m) {
    DacStream &s = m.dacStream;
    std::unique_lock<std::mutex> lock(s.mutex);
    Clock::time_point moduleFree = Clock::now();
    Clock::time_point due{};
    std::uint64_t timedSerial = ~std::uint64_t{0};
    while (s.running) {
        ForgetWritesTheSystemEnded(m);
        if (s.mode == QXSIM_DAC_STALLED) {
            ForgetUnplayed(m);
            s.wake.wait(lock);
            moduleFree = Clock::now();
            timedSerial = ~std::uint64_t{0};
            continue;
        }
        if (s.queue.empty()) {
            s.wake.wait(lock);
            continue;
        }
        if (s.mode == QXSIM_DAC_PACED) {
            const PendingWrite &front = s.queue.front();
            if (front.serial != timedSerial) {
                timedSerial = front.serial;
                const Clock::time_point start = std::max(moduleFree, front.queued);
                due = start + PacketDuration(s, front.request->NumberOfWordsToPass);
                RecordFront(m, ModuleTick(m, start), kModuleTicksPerSecond / s.wordsPerSecond);
            }
            // Whatever woke the player (stop, cancellation, a new mode) is looked at again before the take.
            if (Clock::now() < due) {
                s.wake.wait_until(lock, due);
                continue;
            }
            moduleFree = due;
        } else {
            moduleFree = Clock::now();
            RecordFront(m, ModuleTick(m, moduleFree), 0.0);
        }
        TakeFront(m);
    }
}

// Retires the requests the thread queued; if the packet playing goes with them, it stops playing now.
bool Retire(Module &m, std::uint64_t threadId) {
    DacStream &s = m.dacStream;
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::uint64_t frontSerial = s.queue.empty() ? ~std::uint64_t{0} : s.queue.front().serial;
    s.queue.erase(std::remove_if(s.queue.begin(), s.queue.end(),
                                 [&](const PendingWrite &w) { return w.threadId == threadId; }),
                  s.queue.end());
    if (s.queue.empty() || s.queue.front().serial != frontSerial) ForgetUnplayed(m);
    s.wake.notify_all();
    return true;
}

} // namespace

bool StartDacStream(Module &m) {
    const double rateKhz = CurrentDacRate(m);
    DacStream &s = m.dacStream;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.shutdown) return false;
    if (s.running) return true;
    s.wordsPerSecond = rateKhz * 1000.0;
    s.position = 0;
    s.running = true;
    if (StartEngineThread(s.player, Play, std::ref(m))) return true;
    s.running = false;
    return false;
}

bool StopDacStream(Module &m) {
    DacStream &s = m.dacStream;
    std::thread player;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.running = false;
        RetireAll(s.queue, s.settling);
        ForgetUnplayed(m);
        player.swap(s.player);
        s.wake.notify_all();
    }
    if (player.joinable()) player.join();
    return true;
}

bool SubmitWrite(Module &m, IO_REQUEST_LUSBAPI *request) {
    if (!Queueable(request) || !request->Overlapped->hEvent) return false;
    DacStream &s = m.dacStream;
    std::lock_guard<std::mutex> lock(s.mutex);
    ForgetWritesTheSystemEnded(m);
    // A request still queued cannot be queued again: its buffer is in use.
    for (const PendingWrite &w : s.queue)
        if (w.request == request) return false;
    // Queued in the system under the lock, so that the system's order of messages is the queue's.
    platform::PipeIo *io = nullptr;
    if (!QueueInSystem(m, request, HostTransfer::Write, &io)) return false;
    s.queue.push_back(PendingWrite{s.nextSerial++, request, platform::CurrentThreadId(), Clock::now(), io});
    s.wake.notify_all();
    return true;
}

bool CancelDacIo(Module &m, std::uint64_t threadId) {
    return Retire(m, threadId);
}

void NoteSingleDacOutput(Module &m, unsigned dacChannel, std::int16_t code) {
    DacStream &s = m.dacStream;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.running) s.history.Record(dacChannel, ModuleTick(m, Clock::now()), code);
}

std::int16_t DacOutputAt(Module &m, unsigned dacChannel, std::int64_t tick) {
    return m.dacStream.history.CodeAt(dacChannel, tick);
}

void ShutdownDacStream(Module &m) {
    {
        std::lock_guard<std::mutex> lock(m.dacStream.mutex);
        m.dacStream.shutdown = true;
    }
    StopDacStream(m);
}

} // namespace sim

using namespace sim;

extern "C" {

QXSIM_EXPORT int QXSIM_CALL QXSIM_SetDacStreamMode(unsigned slot, int mode) {
    if (mode < QXSIM_DAC_PACED || mode > QXSIM_DAC_STALLED) return 0;
    return WithSlot(slot, SlotLock::DacStream, [&](Module &m) {
        m.dacStream.mode = mode;
        m.dacStream.wake.notify_all();
    });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_DacStreamRunning(unsigned slot) {
    return FromSlot(slot, SlotLock::DacStream, 0, [](const Module &m) { return m.dacStream.running; });
}

QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_PendingDacRequests(unsigned slot) {
    return FromSlot(slot, SlotLock::DacStream, 0u, [](Module &m) {
        ForgetWritesTheSystemEnded(m);
        return m.dacStream.queue.size();
    });
}

QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_DacWordsPlayed(unsigned slot) {
    return FromSlot(slot, SlotLock::DacStream, 0u, [](const Module &m) { return m.dacStream.played; });
}

QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_DacCaptureDropped(unsigned slot) {
    return FromSlot(slot, SlotLock::DacStream, 0u, [](const Module &m) { return m.dacStream.dropped; });
}

QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_DiscardDacCapture(unsigned slot, unsigned words) {
    return FromSlot(slot, SlotLock::DacStream, 0u, [&](Module &m) {
        std::vector<std::int16_t> &capture = m.dacStream.capture;
        const unsigned removed = std::min(words, static_cast<unsigned>(capture.size()));
        capture.erase(capture.begin(), capture.begin() + static_cast<std::ptrdiff_t>(removed));
        return removed;
    });
}

QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_ReadDacCapture(unsigned slot, int16_t *words, unsigned maxWords) {
    if (!words) return 0;
    return FromSlot(slot, SlotLock::DacStream, 0u, [&](const Module &m) {
        const std::vector<std::int16_t> &capture = m.dacStream.capture;
        const unsigned copied = std::min(maxWords, static_cast<unsigned>(capture.size()));
        std::copy_n(capture.begin(), copied, words);
        return copied;
    });
}

} // extern "C"
