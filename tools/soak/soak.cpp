// The soak: both streams of a simulated module at its fastest rates for a long time (ten minutes unless
// told otherwise), every ADC sample and every DAC word checked, and the process's memory sampled, which
// must stay flat. Not one of the test suites: it is run by hand (see the README).
//
//   soak [--minutes M | --seconds S] [--kind E440|E140] [--adc-speedup F]
//
// The ADC streams counting data, starting near 2^32 so that the simulator's counter wraps within
// seconds; its clock runs F times (32 unless told otherwise) as fast as the module's fastest rate, so
// that the ADC ring's 32-bit counters pass 2^32 within the default run. The DAC plays a counting
// sequence that the program writes, read back from the module's capture as it plays. Exit status 0
// when nothing was lost or wrong and memory stayed flat.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "quovex.h"
#include "qxsim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kSlot = 0;
constexpr std::uint32_t kFirstSample = 0xFF000000u; // 2^32 - 2^24
constexpr std::uint32_t kAdcRing = 1u << 23;
constexpr std::uint32_t kAdcPacket = 1u << 16;
constexpr std::uint32_t kAdcChunk = 1u << 16;
constexpr std::uint32_t kDacRing = 1u << 20;
constexpr std::uint32_t kDacPacket = 1u << 13;
constexpr std::uint32_t kDacChunk = 1u << 14;
constexpr std::uint32_t kCallLimitMs = 5000;
constexpr std::size_t kFlatMemoryBytes = 4u << 20;
constexpr double kTwoPow32 = 4294967296.0;

struct Options {
    double seconds = 600.0;
    int kind = QXSIM_E440;
    double adcSpeedup = 32.0;
};

bool ParseOptions(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value) return false;
        if (arg == "--minutes") {
            o->seconds = 60.0 * std::atof(value);
        } else if (arg == "--seconds") {
            o->seconds = std::atof(value);
        } else if (arg == "--adc-speedup") {
            o->adcSpeedup = std::atof(value);
        } else if (arg == "--kind" && std::strcmp(value, "E440") == 0) {
            o->kind = QXSIM_E440;
        } else if (arg == "--kind" && std::strcmp(value, "E140") == 0) {
            o->kind = QXSIM_E140;
        } else {
            return false;
        }
        ++i;
    }
    return o->seconds > 0.0 && o->adcSpeedup > 0.0;
}

double Mib(std::size_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// What one side found; written by its own thread, read once the threads are joined.
struct Findings {
    std::uint64_t checked = 0;
    std::uint64_t wrong = 0;
    std::string failure; // the first call that did not do its work, or empty
};

// The ADC side: waiting takes of whole chunks, each sample compared with the counting sequence.
class AdcReader {
  public:
    explicit AdcReader(const std::atomic<bool> &stop) : stop_(stop) {}

    void Run() {
        std::vector<short> chunk(kAdcChunk);
        std::uint32_t expected = kFirstSample;
        while (!stop_.load()) {
            std::uint32_t processed = 0;
            unsigned char overflow = 0;
            const int r = QX_GetRealTimeAdcData(chunk.data(), kAdcChunk, kCallLimitMs, 1, &processed, nullptr,
                                                &overflow);
            if (r != 1 || processed != kAdcChunk || overflow != 0) {
                findings_.failure = "take returned " + std::to_string(r) + " with " +
                                    std::to_string(processed) + " samples, overrun " +
                                    std::to_string(overflow);
                return;
            }
            for (std::uint32_t i = 0; i < processed; ++i, ++expected)
                if (static_cast<std::uint16_t>(chunk[i]) != static_cast<std::uint16_t>(expected))
                    ++findings_.wrong;
            findings_.checked += processed;
            checked_.store(findings_.checked);
        }
    }

    std::uint64_t CheckedSoFar() const { return checked_.load(); }
    const Findings &Result() const { return findings_; }

  private:
    const std::atomic<bool> &stop_;
    Findings findings_;
    std::atomic<std::uint64_t> checked_{0};
};

// The host's DAC words: a count, so that each played word tells its place in the stream.
short HostWord(std::uint64_t n) {
    return static_cast<short>(n * 5 + 3);
}

// The DAC side's writer: the counting sequence, a chunk at a time, waiting for room.
class DacWriter {
  public:
    explicit DacWriter(const std::atomic<bool> &stop) : stop_(stop) {}

    void Run() {
        std::vector<short> chunk(kDacChunk);
        const Clock::time_point settled = Clock::now() + std::chrono::seconds(1);
        while (!stop_.load()) {
            for (std::uint32_t i = 0; i < kDacChunk; ++i)
                chunk[i] = HostWord(written_ + i);
            std::uint32_t processed = 0, room = 0;
            unsigned char underflow = 0;
            const int r =
                QX_WriteRealTimeData(chunk.data(), kDacChunk, kCallLimitMs, &processed, &room, &underflow);
            // Before the ring first fills, the module may wait for words; later it must never.
            if (underflow && Clock::now() > settled) ++underflows_;
            written_ += processed;
            if (r != 1) {
                failure_ =
                    "write returned " + std::to_string(r) + " after " + std::to_string(processed) + " words";
                return;
            }
        }
    }

    std::uint64_t Written() const { return written_; }
    std::uint64_t Underflows() const { return underflows_; }
    const std::string &Failure() const { return failure_; }

  private:
    const std::atomic<bool> &stop_;
    std::uint64_t written_ = 0;
    std::uint64_t underflows_ = 0;
    std::string failure_;
};

// The DAC side's check: what the module played, read from its capture and discarded, word by word. The
// stream begins with two packets of silence; the E440 carries the DAC channel in bit 12 of every word
// but those of the first packet.
class DacChecker {
  public:
    explicit DacChecker(int kind) : marked_(kind == QXSIM_E440), capture_(1u << 20) {}

    void Drain() {
        const unsigned n =
            QXSIM_ReadDacCapture(kSlot, capture_.data(), static_cast<unsigned>(capture_.size()));
        for (unsigned i = 0; i < n; ++i, ++position_)
            if (capture_[i] != Expected(position_)) ++findings_.wrong;
        findings_.checked += n;
        QXSIM_DiscardDacCapture(kSlot, n);
    }

    const Findings &Result() const { return findings_; }
    std::uint64_t Played() const { return position_; }

  private:
    short Expected(std::uint64_t position) const {
        if (position < kDacPacket) return 0;
        const short host = position < 2 * kDacPacket ? 0 : HostWord(position - 2 * kDacPacket);
        if (!marked_) return host;
        return static_cast<short>((host & 0x0FFF) | ((position & 1) << 12));
    }

    const bool marked_;
    std::vector<short> capture_;
    std::uint64_t position_ = 0;
    Findings findings_;
};

struct Setup {
    std::string moduleName;
    double adcRateKhz = 0.0;
    double dacRateKhz = 0.0;
};

bool OpenAndConfigure(const Options &o, Setup *setup) {
    QXSIM_Reset();
    if (!QXSIM_PlaceModule(kSlot, o.kind, nullptr) || !QXSIM_SetFirmwareRunning(kSlot, 1)) return false;
    char name[32] = {};
    unsigned char idx = 0;
    if (!QX_OpenModule(name, &idx)) return false;
    setup->moduleName = name;
    // Asked for far more than any module does, each settles at its fastest rate.
    const unsigned short table[1] = {0};
    const double asked = 1e6;
    int ok = 0;
    if (o.kind == QXSIM_E440) {
        ok = E440_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 1, table, asked, 0.0, 0, 0, nullptr, nullptr,
                                          nullptr, &setup->adcRateKhz, nullptr) &&
             QX_E440_SetDacSyncParameters(asked, 256, &setup->dacRateKhz);
    } else {
        ok = E140_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 1, table, asked, 0.0, nullptr,
                                          &setup->adcRateKhz, nullptr) &&
             QX_E140_SetDacSyncParameters(asked, 0, 0, &setup->dacRateKhz);
    }
    return ok && QXSIM_SetAdcStreamCounting(kSlot, 1, kFirstSample) &&
           QXSIM_SetAdcStreamSpeedup(kSlot, o.adcSpeedup);
}

// Resident memory after the streams have settled in, the largest since, and the last.
struct MemoryWatch {
    std::size_t settled = 0, largest = 0, last = 0;

    void Sample(bool settledIn) {
        last = host::ResidentMemoryBytes();
        if (!settledIn) return;
        if (settled == 0) settled = last;
        if (last > largest) largest = last;
    }
    bool Flat() const { return settled != 0 && largest <= settled + kFlatMemoryBytes; }
};

// Once the writer has stopped, what it left in the ring plays out: all but the rest short of a packet,
// which stays in the ring, after the two packets of silence.
bool PlayOutTheDacRing(DacChecker &checker, std::uint64_t written) {
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        const short none = 0;
        std::uint32_t processed = 0, room = 0;
        QX_WriteRealTimeData(&none, 0, 0, &processed, &room, nullptr);
        checker.Drain();
        const std::uint32_t rest = kDacRing - room;
        if (rest < kDacPacket && checker.Played() == 2 * kDacPacket + written - rest) return true;
        if (Clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: soak [--minutes M | --seconds S] [--kind E440|E140] [--adc-speedup F]\n");
        return 2;
    }
    Setup setup;
    if (!OpenAndConfigure(o, &setup)) {
        std::fprintf(stderr, "soak: the simulated module could not be opened and configured\n");
        return 1;
    }
    const double adcSamplesPerSecond = setup.adcRateKhz * 1000.0 * o.adcSpeedup;
    std::printf(
        "quovex soak: %s, ADC %.0f kHz with the module clock x%g (%.1f MS/s), DAC %.0f kHz, for %.0f s\n",
        setup.moduleName.c_str(), setup.adcRateKhz, o.adcSpeedup, adcSamplesPerSecond / 1e6, setup.dacRateKhz,
        o.seconds);
    std::printf("ADC ring %" PRIu32 " samples in packets of %" PRIu32 "; DAC ring %" PRIu32
                " words in packets of %" PRIu32 "; ADC counting from %" PRIu32 " (2^32 - 2^24)\n",
                kAdcRing, kAdcPacket, kDacRing, kDacPacket, kFirstSample);
    std::printf("%8s %16s %14s %10s\n", "time", "ADC samples", "DAC words", "RSS MiB");
    std::fflush(stdout);

    if (QX_StartRealTimeAdcSampling(kAdcRing, kAdcPacket) != 1 ||
        QX_StartRealTimeDacSampling(kDacRing, kDacPacket) != 1) {
        std::fprintf(stderr, "soak: a stream did not start\n");
        return 1;
    }
    std::atomic<bool> stop{false};
    AdcReader reader(stop);
    DacWriter writer(stop);
    DacChecker checker(o.kind);
    std::thread readerThread([&] { reader.Run(); });
    std::thread writerThread([&] { writer.Run(); });

    MemoryWatch memory;
    const Clock::time_point start = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    const double settleIn = o.seconds / 10 < 30.0 ? o.seconds / 10 : 30.0;
    double ringCountersWrappedAt = -1.0;
    double nextReport = 60.0;
    while (elapsed() < o.seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        checker.Drain();
        // While both streams run, so that the last sample is taken under the same load as the first.
        memory.Sample(elapsed() >= settleIn);
        const std::uint64_t adcChecked = reader.CheckedSoFar();
        if (ringCountersWrappedAt < 0 && adcChecked > static_cast<std::uint64_t>(kTwoPow32))
            ringCountersWrappedAt = elapsed();
        if (elapsed() >= nextReport) {
            std::printf("%6.0f s %16" PRIu64 " %14" PRIu64 " %10.1f\n", elapsed(), adcChecked,
                        checker.Result().checked, Mib(memory.last));
            std::fflush(stdout);
            nextReport += 60.0;
        }
    }
    stop = true;
    readerThread.join();
    writerThread.join();
    const int adcStop = QX_StopRealTimeAdcSampling();
    const bool playedOut = PlayOutTheDacRing(checker, writer.Written());
    const int dacStop = QX_StopRealTimeDacSampling();
    checker.Drain();
    const std::uint64_t dropped = QXSIM_AdcSamplesDropped(kSlot);
    const unsigned captureDropped = QXSIM_DacCaptureDropped(kSlot);
    QX_CloseModule();
    const unsigned objectsLeft = QXSIM_LiveObjects();
    const std::size_t closedMemory = host::ResidentMemoryBytes();

    const Findings &adc = reader.Result();
    const Findings &dac = checker.Result();
    // Whole packets of what was written are played; less than a packet stays in the ring at the stop.
    const std::uint64_t dacUnplayed = writer.Written() + 2 * kDacPacket - dac.checked;
    std::printf("%6.0f s %16" PRIu64 " %14" PRIu64 " %10.1f  (streams stopped, module closed)\n", elapsed(),
                adc.checked, dac.checked, Mib(closedMemory));
    std::printf("ADC: %" PRIu64 " samples checked, %" PRIu64 " wrong; %" PRIu64
                " dropped by the module; the ring wrapped %" PRIu64 " times",
                adc.checked, adc.wrong, dropped, adc.checked / kAdcRing);
    if (ringCountersWrappedAt >= 0)
        std::printf("; its counters passed 2^32 at %.0f s", ringCountersWrappedAt);
    if (adc.checked > static_cast<std::uint64_t>(kTwoPow32 - kFirstSample))
        std::printf("; the simulator's counter passed 2^32 after %.1f s",
                    (kTwoPow32 - kFirstSample) / adcSamplesPerSecond);
    std::printf("\n");
    std::printf("DAC: %" PRIu64 " words written, %" PRIu64 " played words checked, %" PRIu64
                " wrong; %" PRIu64 " underflows after the first second; %" PRIu64
                " words left unplayed in the ring\n",
                writer.Written(), dac.checked, dac.wrong, writer.Underflows(), dacUnplayed);
    std::printf(
        "memory while streaming: %.1f MiB once settled (%.0f s), %.1f MiB at the end, at most %.1f MiB: %s\n",
        Mib(memory.settled), settleIn, Mib(memory.last), Mib(memory.largest),
        memory.Flat() ? "flat" : "GROWING");

    bool pass = true;
    auto require = [&](bool condition, const char *what) {
        if (condition) return;
        std::printf("FAILED: %s\n", what);
        pass = false;
    };
    if (!adc.failure.empty()) std::printf("ADC: %s\n", adc.failure.c_str());
    if (!writer.Failure().empty()) std::printf("DAC: %s\n", writer.Failure().c_str());
    require(adc.failure.empty() && writer.Failure().empty(), "a stream call did not do its work");
    require(adc.wrong == 0 && dac.wrong == 0, "data arrived wrong");
    require(dropped == 0 && captureDropped == 0 && writer.Underflows() == 0, "data was lost");
    require(playedOut && dacUnplayed < kDacPacket, "DAC words were not played");
    require(adcStop == 1 && dacStop == 1, "a stream's stop reported an error");
    require(objectsLeft == 0, "an interface object outlived the close");
    require(memory.Flat(), "memory grew");
    std::printf("result: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
