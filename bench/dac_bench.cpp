// DAC throughput. QX_ProcessDacData over 1,000,000 voltages, with and without calibration, against a plain
// loop that only narrows double to int16 over the same arrays in the same run (goal: at least half its
// throughput, "ratio" >= 0.5; "ratioVectorisedLoop" is against the same loop with its count fixed at
// compile time), after checking every code against the conversion formula. The DAC stream
// from host to simulated module with the module taking packets as fast as they come (goal: "x125kHz",
// the sustained rate as a multiple of the E440's 125 kHz limit, >= 100). An idle DAC stream, its ring
// empty between the host's bursts: the process's processor time per second of idling (goal: "idleCpu"
// <= 0.02, a fiftieth of one core), and how long one packet written into the idle stream takes to reach
// the module (goal: "latencyMedianMs" and "latencyMaxMs" within a millisecond or two).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <thread>
#include <vector>

#include "quovex.h"
#include "qxsim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kVoltages = 1000000;
constexpr double kE440CodesPerVolt = 2047.0 / 5;
constexpr double kOffset[2] = {1.5, -2.0};
constexpr double kScale[2] = {1.002, 0.997};

bool OpenE440() {
    QX_CloseModule();
    QXSIM_Reset();
    QXSIM_PlaceModule(0, QXSIM_E440, nullptr);
    QXSIM_SetFirmwareRunning(0, 1);
    for (unsigned ch = 0; ch < 2; ++ch)
        QXSIM_SetDacCalibration(0, ch, kOffset[ch], kScale[ch]);
    char name[32];
    unsigned char idx = 0;
    return QX_OpenModule(name, &idx) == 1;
}

// Voltages across and beyond the DAC's range.
std::vector<double> Voltages() {
    std::vector<double> v(kVoltages);
    std::uint32_t x = 12345;
    for (double &volts : v) {
        x = x * 1664525u + 1013904223u;
        volts = (static_cast<double>(x >> 8) / (1u << 24) - 0.5) * 12.0;
    }
    return v;
}

// The conversion as written down: truncation toward zero, saturated to the 16-bit codes.
short FormulaLow16(double x) {
    return static_cast<short>(std::fmax(-32768.0, std::fmin(32767.0, std::trunc(x))));
}

short FormulaCode(double volts, bool calibrated, std::size_t i) {
    const short code = FormulaLow16(volts * kE440CodesPerVolt);
    return calibrated ? FormulaLow16((code + kOffset[i % 2]) * kScale[i % 2]) : code;
}

void BM_ProcessDacData(benchmark::State &state) {
    const unsigned char needCalibr = static_cast<unsigned char>(state.range(0));
    if (!OpenE440()) return state.SkipWithError("no module");
    const std::vector<double> volts = Voltages();
    std::vector<short> codes(kVoltages), narrowed(kVoltages);

    QX_ProcessDacData(volts.data(), kVoltages, needCalibr, codes.data());
    for (std::size_t i = 0; i < kVoltages; ++i)
        if (codes[i] != FormulaCode(volts[i], needCalibr != 0, i))
            return state.SkipWithError("not the formula");

    // The narrowing loop twice: over the arrays' size as the program learns it at run time, as a host's
    // loop over its data is, and over the size fixed at compile time, which lets the compiler vectorise
    // it at this optimisation level.
    std::size_t count = volts.size();
    benchmark::DoNotOptimize(count);
    Clock::duration plain{}, plainFixed{}, processed{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < count; ++i)
            narrowed[i] = static_cast<short>(volts[i]);
        benchmark::DoNotOptimize(narrowed.data());
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        for (std::size_t i = 0; i < kVoltages; ++i)
            narrowed[i] = static_cast<short>(volts[i]);
        benchmark::DoNotOptimize(narrowed.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        QX_ProcessDacData(volts.data(), kVoltages, needCalibr, codes.data());
        benchmark::DoNotOptimize(codes.data());
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        plain += t1 - t0;
        plainFixed += t2 - t1;
        processed += t3 - t2;
        state.SetIterationTime(std::chrono::duration<double>(t3 - t2).count());
    }
    state.SetItemsProcessed(state.iterations() * kVoltages);
    const double seconds = std::chrono::duration<double>(processed).count();
    state.counters["ratio"] = std::chrono::duration<double>(plain).count() / seconds;
    state.counters["ratioVectorisedLoop"] = std::chrono::duration<double>(plainFixed).count() / seconds;
    QX_CloseModule();
}
BENCHMARK(BM_ProcessDacData)
    ->ArgName("needCalibr")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_DacStreamEndToEnd(benchmark::State &state) {
    constexpr std::uint32_t kRing = 1u << 20;
    constexpr std::uint32_t kPacket = 1u << 15;
    constexpr std::uint32_t kChunk = 1u << 16;
    if (!OpenE440() || QX_E440_SetDacSyncParameters(125.0, 256, nullptr) != 1 ||
        QXSIM_SetDacStreamMode(0, QXSIM_DAC_FAST) != 1 || QX_StartRealTimeDacSampling(kRing, kPacket) != 1)
        return state.SkipWithError("no stream");
    const std::vector<short> chunk(kChunk, 0x0123);
    std::uint32_t processed = 0, room = 0;

    const unsigned playedBefore = QXSIM_DacWordsPlayed(0);
    const auto start = Clock::now();
    for (auto _ : state)
        if (QX_WriteRealTimeData(chunk.data(), kChunk, 10000, &processed, &room, nullptr) != 1)
            return state.SkipWithError("the module stopped taking words");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double played = QXSIM_DacWordsPlayed(0) - playedBefore;
    const bool stopped = QX_StopRealTimeDacSampling() == 1;
    QX_CloseModule();
    if (!stopped) return state.SkipWithError("the stream reported an error");
    state.SetItemsProcessed(state.iterations() * kChunk);
    state.counters["x125kHz"] = played / seconds / 125000.0;
}
BENCHMARK(BM_DacStreamEndToEnd)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);

// Processor time of the whole process, all its threads, in seconds.
double ProcessCpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

void BM_DacIdleStream(benchmark::State &state) {
    constexpr std::uint32_t kPacket = 256;
    constexpr int kBursts = 200;
    if (!OpenE440() || QX_E440_SetDacSyncParameters(125.0, 256, nullptr) != 1 ||
        QXSIM_SetDacStreamMode(0, QXSIM_DAC_FAST) != 1 || QX_StartRealTimeDacSampling(1u << 16, kPacket) != 1)
        return state.SkipWithError("no stream");
    const std::vector<short> packet(kPacket, 0x0123);
    std::uint32_t processed = 0, room = 0;
    double idleCpu = 0, idleSeconds = 0;
    std::vector<double> latencies;
    for (auto _ : state) {
        // Idle: the zero packets, or the last burst, have played and the ring is empty.
        while (QXSIM_DacWordsPlayed(0) < 2 * kPacket)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double cpu0 = ProcessCpuSeconds();
        const auto wall0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        idleCpu += ProcessCpuSeconds() - cpu0;
        idleSeconds += std::chrono::duration<double>(Clock::now() - wall0).count();

        // Bursts of one packet, each into an idle stream, a few milliseconds apart.
        for (int b = 0; b < kBursts; ++b) {
            const unsigned before = QXSIM_DacWordsPlayed(0);
            const auto t0 = Clock::now();
            if (QX_WriteRealTimeData(packet.data(), kPacket, 1000, &processed, &room, nullptr) != 1)
                return state.SkipWithError("the ring took nothing");
            while (QXSIM_DacWordsPlayed(0) < before + kPacket) {
                if (Clock::now() - t0 > std::chrono::seconds(5)) return state.SkipWithError("never played");
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    const bool stopped = QX_StopRealTimeDacSampling() == 1;
    QX_CloseModule();
    if (!stopped) return state.SkipWithError("the stream reported an error");
    std::sort(latencies.begin(), latencies.end());
    state.counters["idleCpu"] = idleCpu / idleSeconds;
    state.counters["latencyMedianMs"] = latencies[latencies.size() / 2];
    state.counters["latencyP99Ms"] = latencies[latencies.size() * 99 / 100];
    state.counters["latencyMaxMs"] = latencies.back();
}
BENCHMARK(BM_DacIdleStream)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
