// The DAC stream fed with waveforms, and `qxacq generate`.
#include "generation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>

#include "errors.h"
#include "host.h"
#include "interrupt.h"
#include "progress.h"
#include "quovex.h"
#include "text.h"

namespace qxacq {
namespace {

// The E440 takes its DAC words through a FIFO in its processor's memory; a short one keeps the delay
// between the host's words and the output small.
constexpr unsigned short kE440DacFifoWords = 1024;
// The ring holds about half a second, a block about 20 ms, a packet about 10 ms of words.
constexpr double kRingSeconds = 0.5, kBlockSeconds = 0.02, kPacketSeconds = 0.01;
// Before the first words play, the ring holds no more than this many packets, looked at this often.
constexpr std::uint32_t kStartPackets = 4;
constexpr std::chrono::milliseconds kStartLook(1);

double SetDacRate(const ModuleConnection &module, const SignalOptions &options) {
    const KindTraits &traits = module.traits();
    if (!traits.hasDacStream)
        throw UsageError(std::string("an ") + traits.name +
                         " has no DAC stream; generating needs an E140 or E440");
    double asked = options.rateKhz.value_or(traits.defaultDacRateKhz);
    double actual = 0.0;
    int ok = module.identity().kind == ModuleKind::E140
                 ? QX_E140_SetDacSyncParameters(asked, 0, 1, &actual)
                 : QX_E440_SetDacSyncParameters(asked, kE440DacFifoWords, &actual);
    if (!ok) throw ToolError(LibraryReason());
    if (!(actual > 0.0)) throw ToolError("the module set a DAC rate of 0 kHz");
    // Channels 0 and 1 alternate in the stream, so each gets half the words.
    return actual * 1000.0 / 2.0;
}

const Waveform &CheckedWaveform(const Waveform &w, int channel, double frameRateHz) {
    if (w.PeakV() > kDacRangeVolts)
        throw UsageError(Format("DAC %d: %s reaches %g V, beyond the DAC's range of +/-%g V", channel,
                                Describe(w).c_str(), w.PeakV(), kDacRangeVolts));
    if (w.shape != Shape::Dc && w.frequencyHz > frameRateHz / 2)
        throw UsageError(Format("DAC %d: %g Hz is above half the channel's output rate of %g Hz", channel,
                                w.frequencyHz, frameRateHz));
    return w;
}

} // namespace

DacOutput::DacOutput(const ModuleConnection &module, const SignalOptions &options,
                     std::optional<double> durationS)
    : calibrate_(options.calibrate), frameRateHz_(SetDacRate(module, options)),
      ringWords_(PowerOfTwoAtLeast(2 * frameRateHz_ * kRingSeconds, 4096, 1u << 22)),
      packetWords_(PowerOfTwoAtLeast(2 * frameRateHz_ * kPacketSeconds, 256, ringWords_ / 4)),
      blockFrames_(static_cast<std::uint32_t>(std::max(frameRateHz_ * kBlockSeconds, 1.0))),
      signal_(CheckedWaveform(options.dac[0], 0, frameRateHz_),
              CheckedWaveform(options.dac[1], 1, frameRateHz_), frameRateHz_),
      framesWanted_(durationS && *durationS != 0.0 ? FramesFor(*durationS, frameRateHz_, "generates") : 0),
      stream_(QX_StartRealTimeDacSampling, QX_StopRealTimeDacSampling, ringWords_, packetWords_,
              "DAC stream") {}

std::uint32_t DacOutput::WriteTimeoutMs(std::uint32_t words) const {
    return static_cast<std::uint32_t>(1000.0 * words / (2 * frameRateHz_)) + kStreamSlackMs;
}

bool DacOutput::Write(const std::vector<double> &volts) {
    std::vector<short> codes(volts.size());
    const auto words = static_cast<std::uint32_t>(volts.size());
    if (!QX_ProcessDacData(volts.data(), words, calibrate_, codes.data())) throw ToolError(LibraryReason());
    std::uint32_t processed = 0, free = 0;
    unsigned char underflow = 0;
    int ok = QX_WriteRealTimeData(codes.data(), words, WriteTimeoutMs(words), &processed, &free, &underflow);
    queuedWords_ = ringWords_ - free;
    wordsSent_.store(2 * framesWritten_ + processed - queuedWords_);
    // The flag stays set until the module has had a full packet again, so one run dry counts once.
    if (underflow && !underflowSeen_) ++underflows_;
    underflowSeen_ = underflow != 0;
    return ok != 0;
}

bool DacOutput::WriteBlock() {
    std::vector<double> volts(2 * blockFrames_);
    signal_.Fill(volts.data(), blockFrames_);
    if (!Write(volts)) return false;
    framesWritten_ += blockFrames_;
    return true;
}

void DacOutput::Look() {
    short none = 0;
    std::uint32_t processed = 0, free = 0;
    QX_WriteRealTimeData(&none, 0, 0, &processed, &free, nullptr);
    queuedWords_ = ringWords_ - free;
    wordsSent_.store(2 * framesWritten_ - queuedWords_);
}

bool DacOutput::WriteBlockOrWatchStart() {
    if (Playing() || queuedWords_ < kStartPackets * packetWords_) return WriteBlock();
    std::this_thread::sleep_for(kStartLook);
    Look();
    // A stream that takes nothing for as long as a write may wait has stopped taking data.
    const auto now = std::chrono::steady_clock::now();
    if (wordsSent_.load() != wordsSeenSent_) {
        wordsSeenSent_ = wordsSent_.load();
        lastSent_ = now;
    }
    return now - lastSent_ < std::chrono::milliseconds(WriteTimeoutMs(2 * blockFrames_));
}

void DacOutput::Drain() {
    // A rest shorter than a packet would wait in the ring for more; zeros complete the last packet.
    std::uint32_t pending = static_cast<std::uint32_t>((2 * framesWritten_) % packetWords_);
    if (pending != 0 && !Write(std::vector<double>(packetWords_ - pending, 0.0))) return;
    const auto bound = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
                                                     1000.0 * ringWords_ / (2 * frameRateHz_)) +
                                                 kStreamSlackMs);
    while (std::chrono::steady_clock::now() < bound) {
        Look();
        if (queuedWords_ == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The ring is empty once the last packets are queued with the module; give it the time to play them.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<long>(2000.0 * packetWords_ / (2 * frameRateHz_))));
}

BackgroundGeneration::BackgroundGeneration(DacOutput &output) : output_(output) {
    thread_ = std::thread([this] {
        // Nothing may escape the thread; what stopped it is told when the generation finishes.
        try {
            while (!finish_.load())
                if (!output_.WriteBlockOrWatchStart()) {
                    stalled_ = true;
                    return;
                }
        } catch (const std::exception &e) {
            failure_ = e.what();
        }
    });
}

BackgroundGeneration::~BackgroundGeneration() {
    Finish();
}

std::string BackgroundGeneration::Finish() {
    finish_.store(true);
    if (!thread_.joinable()) return problem_;
    thread_.join();
    problem_ = StopAndExplain(output_, !stalled_);
    if (!failure_.empty()) problem_ = failure_;
    return problem_;
}

std::string StopAndExplain(DacOutput &output, bool fed) {
    if (!output.Stop())
        return "the DAC stream's service thread met an error and stopped (" + LibraryReason() + ")";
    if (!fed) return "time-out: the DAC stream stopped taking data";
    if (output.underflows() == 0) return "";
    return "underflow: the DAC ring ran empty " + std::to_string(output.underflows()) +
           " time(s) and the output paused";
}

void PrintSignal(const DacOutput &output, const SignalOptions &options) {
    std::printf("DAC rate        %.3f kHz (%.3f kHz per channel)\n", 2 * output.frameRateHz() / 1000.0,
                output.frameRateHz() / 1000.0);
    for (int c = 0; c < 2; ++c)
        std::printf("DAC %d           %s\n", c, Describe(options.dac[c]).c_str());
}

int RunGenerate(const GenerateOptions &options) {
    ModuleConnection module;
    PrintModule(module);
    DacOutput output(module, options.signal, options.durationS);
    PrintSignal(output, options.signal);
    const bool endless = options.durationS == 0.0;
    const std::uint64_t frames = output.framesWanted();
    std::optional<Progress> progress;
    if (endless)
        std::printf("generating until interrupted (Ctrl-C)\n");
    else
        progress.emplace("generating", frames, "frames", output.frameRateHz(), host::StdoutIsTerminal());
    std::fflush(stdout);
    bool fed = true;
    while ((endless || output.framesWritten() < frames) && !Interrupted()) {
        fed = output.WriteBlock();
        if (!fed) break;
        if (progress) progress->Update(output.framesPlayed());
    }
    if (fed) output.Drain();
    if (progress) progress->Finish(output.framesPlayed());
    std::string problem = StopAndExplain(output, fed);
    if (problem.empty() && !endless && Interrupted()) problem = "interrupted";
    if (!problem.empty()) {
        std::fprintf(stderr, "qxacq: %s\n", problem.c_str());
        return kExitIncomplete;
    }
    std::printf("done: %llu frames put out on each DAC channel, the ring never ran empty\n",
                static_cast<unsigned long long>(output.framesWritten()));
    return kExitOk;
}

} // namespace qxacq
