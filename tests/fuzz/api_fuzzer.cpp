// libFuzzer target: each input becomes a sequence of exported calls with arguments drawn to hurt (null
// pointers, sizes of 0, 1, odd, huge and 2^32 - 1, channels and gains out of range, functions of the
// wrong kind, starts while running, stops without a start, data calls after a stop, opens and closes in
// between) on simulated modules of every kind, with faults injected, the stream engines stalled, unpaced
// or sped up, and what the modules report (names, records, calibration) drawn to hurt as well. Every call
// is bounded: waiting calls get short limits. Every input ends with both streams stopped and the module
// closed, and then no interface object may be left.
//
// A second host thread, as a host with parallel loops has one: at steps the input chooses, it makes a
// stop, a close, an open, a start, a waiting data call or a call that reaches the module (parameters,
// single sample and output, digital lines) while the first thread makes the step's call, any of them, the
// two released together from a barrier, the second after a delay the input chooses too. Its plan is
// read from the front of the input, where little else reads, so that older inputs keep their meaning; all
// of it is drawn before the handover, so that an input that crashes replays the same pairs of calls.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <limits>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "lusbapi.h"
#include "quovex.h"
#include "qxsim.h"

namespace {

// Sizes that sit on the edges the library checks. Arrays are always as long as the size passed with them,
// so that only the library's own bounds are tested.
std::uint32_t PickSize(FuzzedDataProvider &in) {
    static const std::uint32_t edges[] = {
        0,    1,    2,    3,    7,    31,    32,    33,    255,         256,         257,        1023,
        1024, 1025, 1026, 3000, 4096, 65535, 65536, 65537, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    if (in.ConsumeBool()) return in.ConsumeIntegralInRange<std::uint32_t>(0, 5000);
    return in.PickValueInArray(edges);
}

// A stream ring request: refused ones of every kind, and ones small enough to allocate.
std::uint32_t PickRingSize(FuzzedDataProvider &in) {
    static const std::uint32_t sizes[] = {0,    1,    1022, 1023,  1024,        1025,
                                          1026, 2048, 3000, 65536, 0x80000001u, 0xFFFFFFFFu};
    return in.PickValueInArray(sizes);
}

std::uint32_t PickArrayLength(FuzzedDataProvider &in) {
    std::uint32_t n = PickSize(in);
    return n > 70000 ? 0 : n;
}

template <typename T> std::vector<T> Values(FuzzedDataProvider &in, std::size_t n) {
    std::vector<T> v(n);
    for (auto &x : v)
        x = in.ConsumeIntegral<T>();
    return v;
}

std::vector<double> Doubles(FuzzedDataProvider &in, std::size_t n) {
    std::vector<double> v(n);
    for (auto &x : v)
        x = in.ConsumeFloatingPointInRange<double>(-20.0, 20.0);
    return v;
}

template <typename T> T *MaybeNull(FuzzedDataProvider &in, std::vector<T> &v) {
    return in.ConsumeIntegralInRange<int>(0, 7) == 0 ? nullptr : v.data();
}

void PlaceModules(FuzzedDataProvider &in) {
    static const char *const names[] = {nullptr, "E440", "e20-10", "E2010", "XYZ", "E154", "e140"};
    QXSIM_Reset();
    int count = in.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < count; ++i) {
        unsigned slot =
            in.ConsumeBool() ? static_cast<unsigned>(i) : in.ConsumeIntegralInRange<unsigned>(0, 130);
        int kind = in.ConsumeIntegralInRange<int>(QXSIM_E154, QXSIM_E2010);
        QXSIM_PlaceModule(slot, kind, in.PickValueInArray(names));
        QXSIM_SetFirmwareRunning(slot, in.ConsumeBool());
        QXSIM_SetHasDac(slot, in.ConsumeIntegralInRange<int>(0, 3) != 0);
    }
}

unsigned PickSlot(FuzzedDataProvider &in) {
    return in.ConsumeIntegralInRange<int>(0, 7) != 0 ? 0 : in.ConsumeIntegralInRange<unsigned>(0, 130);
}

// Values a module's record or calibration may hold, the ones that break arithmetic first.
double PickNastyDouble(FuzzedDataProvider &in) {
    static const double values[] = {0.0,
                                    -0.0,
                                    1.0,
                                    -1.0,
                                    0.5,
                                    1e-300,
                                    -1e-300,
                                    1e300,
                                    -1e300,
                                    4294967296.0,
                                    std::numeric_limits<double>::denorm_min(),
                                    std::numeric_limits<double>::max(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN()};
    if (in.ConsumeBool()) return in.ConsumeFloatingPoint<double>();
    return in.PickValueInArray(values);
}

// How the stream engines run: stalled, unpaced, sped up, counting, with a failing cancellation.
void SetStreamMode(FuzzedDataProvider &in) {
    static const double speedups[] = {0.25, 1.0, 8.0, 1000.0, 0.0, -1.0};
    const unsigned slot = PickSlot(in);
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
        QXSIM_SetAdcStreamStalled(slot, in.ConsumeBool());
        break;
    case 1:
        QXSIM_SetAdcStreamUnpaced(slot, in.ConsumeBool());
        break;
    case 2:
        QXSIM_SetAdcStreamSpeedup(slot,
                                  in.ConsumeBool() ? in.PickValueInArray(speedups) : PickNastyDouble(in));
        break;
    case 3:
        QXSIM_SetAdcStreamCounting(slot, in.ConsumeBool(), in.ConsumeIntegral<std::uint32_t>());
        break;
    case 4:
        QXSIM_FailAdcCancel(slot, in.ConsumeBool());
        break;
    default:
        QXSIM_SetDacStreamMode(slot, in.ConsumeIntegralInRange<int>(-1, 3));
        break;
    }
}

// What a module reports, drawn to hurt: names of any length, records and calibration of any value, ADC
// inputs wired to DAC outputs.
void SetModuleReports(FuzzedDataProvider &in) {
    const unsigned slot = PickSlot(in);
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: {
        const std::string name = in.ConsumeRandomLengthString(40);
        QXSIM_SetDeviceName(slot, name.c_str(), in.ConsumeIntegral<char>());
        break;
    }
    case 1: {
        // A record of one of the kinds' lengths; the module takes only its own kind's.
        static const unsigned sizes[] = {sizeof(ADC_PARS_E154), sizeof(ADC_PARS_E140), sizeof(ADC_PARS_E440),
                                         sizeof(ADC_PARS_E2010)};
        std::vector<std::uint8_t> record = in.ConsumeBytes<std::uint8_t>(sizeof(ADC_PARS_E2010));
        record.resize(sizeof(ADC_PARS_E2010));
        QXSIM_SetAdcPars(slot, record.data(), in.PickValueInArray(sizes));
        break;
    }
    case 2:
        QXSIM_SetAdcCalibration(slot, in.ConsumeIntegralInRange<unsigned>(0, 130), PickNastyDouble(in),
                                PickNastyDouble(in));
        break;
    case 3:
        QXSIM_SetDacCalibration(slot, in.ConsumeIntegralInRange<unsigned>(0, 130), PickNastyDouble(in),
                                PickNastyDouble(in));
        break;
    case 4:
        QXSIM_SetAdcFixedCode(slot, in.ConsumeIntegralInRange<unsigned>(0, 40),
                              in.ConsumeIntegral<std::int16_t>());
        break;
    case 5:
        QXSIM_SetTtlInputs(slot, in.ConsumeIntegral<std::uint16_t>());
        break;
    case 6:
        QXSIM_SetInvalidHandle(slot, in.ConsumeBool());
        break;
    case 7:
        QXSIM_SetUsbSpeed(slot, in.ConsumeIntegral<std::uint8_t>());
        break;
    case 8:
        QXSIM_SetAdcLoopback(slot, in.ConsumeIntegralInRange<unsigned>(0, 40),
                             in.ConsumeIntegralInRange<int>(-2, 2));
        break;
    default:
        QXSIM_ClearSlot(slot);
        break;
    }
}

void InjectFault(FuzzedDataProvider &in) {
    int kind = in.ConsumeIntegralInRange<int>(0, QXSIM_KINDS - 1);
    int op = in.ConsumeIntegralInRange<int>(0, QXSIM_OP_COUNT - 1);
    if (in.ConsumeBool())
        QXSIM_FailNthCall(kind, op, in.ConsumeIntegralInRange<unsigned>(1, 12));
    else
        QXSIM_FailAlways(kind, op);
}

// The first module, one slot's, or only a query of a slot; then the reason, into a buffer of any size.
void OpenModule(FuzzedDataProvider &in) {
    char name[32];
    unsigned char idx;
    char *namePtr = in.ConsumeIntegralInRange<int>(0, 9) == 0 ? nullptr : name;
    unsigned char *idxPtr = in.ConsumeIntegralInRange<int>(0, 9) == 0 ? nullptr : &idx;
    const auto slot = in.ConsumeIntegralInRange<unsigned short>(0, 130);
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        QX_OpenModule(namePtr, idxPtr);
        break;
    case 1:
        QX_OpenModuleInSlot(slot, namePtr, idxPtr);
        break;
    default:
        QX_QuerySlot(slot, namePtr);
        break;
    }
    char text[64];
    QX_GetLastError(in.ConsumeBool() ? text : nullptr,
                    in.ConsumeIntegralInRange<std::uint32_t>(0, sizeof text));
}

void ConvertAdc(FuzzedDataProvider &in) {
    double result;
    QX_ProcessSingleAdcSample(in.ConsumeIntegral<short>(), in.ConsumeIntegral<unsigned short>(),
                              in.ConsumeIntegral<unsigned char>(), in.ConsumeIntegral<unsigned char>(),
                              in.ConsumeBool() ? &result : nullptr);
    std::uint32_t n = PickArrayLength(in);
    std::vector<short> codes = Values<short>(in, n);
    std::vector<double> volts(n);
    QX_ProcessAdcArray(MaybeNull(in, codes), n, in.ConsumeIntegral<unsigned char>(),
                       in.ConsumeIntegral<unsigned char>(), MaybeNull(in, volts));
}

unsigned short PickChannelCount(FuzzedDataProvider &in) {
    static const unsigned short counts[] = {0, 1, 2, 3, 4, 5, 16, 17, 128, 129, 256, 257, 65535};
    return in.PickValueInArray(counts);
}

void ConfigureAdc(FuzzedDataProvider &in) {
    unsigned short n = PickChannelCount(in);
    std::vector<unsigned short> table = Values<unsigned short>(in, n);
    std::vector<unsigned short> range = Values<unsigned short>(in, 4),
                                inputSwitch = Values<unsigned short>(in, 4);
    std::vector<double> offsets = Doubles(in, 12), scales = Doubles(in, 12);
    double rate = in.ConsumeFloatingPointInRange<double>(-10.0, 20000.0);
    double delay = in.ConsumeFloatingPointInRange<double>(-1.0, 10.0);
    double kadr, actualRate, actualDelay;
    double *out = in.ConsumeBool() ? &kadr : nullptr;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        E154_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, n, MaybeNull(in, table), rate, delay, out,
                                     &actualRate, &actualDelay);
        break;
    case 1:
        E140_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, n, MaybeNull(in, table), rate, delay, out,
                                     &actualRate, &actualDelay);
        break;
    case 2:
        E440_SetAdcSynchroParameters(in.ConsumeIntegral<unsigned short>(), 0, 0, 0, 0, 0, 0, n,
                                     MaybeNull(in, table), rate, delay, 0, 0, MaybeNull(in, offsets),
                                     MaybeNull(in, scales), out, &actualRate, &actualDelay);
        break;
    default:
        E2010_SetAdcSynchroParameters(in.ConsumeIntegral<unsigned short>(), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      in.ConsumeIntegral<unsigned char>(), n, MaybeNull(in, table),
                                      MaybeNull(in, range), MaybeNull(in, inputSwitch), rate, delay,
                                      MaybeNull(in, offsets), MaybeNull(in, scales), out, &actualRate,
                                      &actualDelay);
        break;
    }
}

void TakeAdcData(FuzzedDataProvider &in) {
    std::uint32_t n = PickArrayLength(in);
    std::vector<short> data(n);
    std::uint32_t processed, rest;
    unsigned char overflow;
    bool wait = in.ConsumeBool();
    // A waiting call without a time limit may wait as long as the module delivers nothing: always bound it.
    std::uint32_t timeout = in.ConsumeIntegralInRange<std::uint32_t>(wait ? 1 : 0, 40);
    QX_GetRealTimeAdcData(MaybeNull(in, data), n, timeout, wait, in.ConsumeBool() ? &processed : nullptr,
                          in.ConsumeBool() ? &rest : nullptr, in.ConsumeBool() ? &overflow : nullptr);
}

void WriteDacData(FuzzedDataProvider &in) {
    std::uint32_t n = PickArrayLength(in);
    std::vector<short> data = Values<short>(in, n);
    std::uint32_t processed, freeQnt;
    unsigned char underflow;
    QX_WriteRealTimeData(MaybeNull(in, data), n, in.ConsumeIntegralInRange<std::uint32_t>(0, 30),
                         in.ConsumeIntegralInRange<int>(0, 7) ? &processed : nullptr,
                         in.ConsumeIntegralInRange<int>(0, 7) ? &freeQnt : nullptr,
                         in.ConsumeBool() ? &underflow : nullptr);
}

void DacOutput(FuzzedDataProvider &in) {
    double actual;
    double rate = in.ConsumeFloatingPointInRange<double>(-100.0, 1000.0);
    if (in.ConsumeBool())
        QX_E140_SetDacSyncParameters(rate, in.ConsumeIntegral<unsigned char>(),
                                     in.ConsumeIntegral<unsigned char>(),
                                     in.ConsumeBool() ? &actual : nullptr);
    else
        QX_E440_SetDacSyncParameters(rate, in.ConsumeIntegral<unsigned short>(),
                                     in.ConsumeBool() ? &actual : nullptr);
    QX_SetDacVoltage(in.ConsumeFloatingPointInRange<double>(-1e6, 1e6), in.ConsumeIntegral<unsigned short>(),
                     in.ConsumeIntegral<unsigned char>());
    std::uint32_t n = PickArrayLength(in);
    std::vector<double> volts = Doubles(in, n);
    std::vector<short> codes(n);
    QX_ProcessDacData(MaybeNull(in, volts), n, in.ConsumeIntegral<unsigned char>(), MaybeNull(in, codes));
}

void DigitalLines(FuzzedDataProvider &in) {
    unsigned char ok;
    QX_GetInputState(in.ConsumeBool() ? &ok : nullptr);
    QX_SetOutputState(in.ConsumeIntegral<unsigned short>());
}

void ArrayUtilities(FuzzedDataProvider &in) {
    std::uint32_t n = PickArrayLength(in);
    std::vector<double> data = Doubles(in, n);
    double value;
    unsigned char found;
    QX_DetectTrigPointIdx(data.data(), n, in.ConsumeIntegral<unsigned char>(),
                          in.ConsumeFloatingPointInRange<double>(-20, 20),
                          in.ConsumeFloatingPointInRange<double>(-5, 5), &value, &found);
    std::uint32_t factor = PickSize(in);
    std::vector<double> out(n);
    QX_DecimateArray(data.data(), n, factor, out.data());
}

// A module of a drawn kind, open, its ADC configured and (E140, E440) its DAC rate set, and often both
// streams started: the valid state from which the hostile calls after it start, so that they meet
// running streams rather than mostly refusals.
void ReadyModule(FuzzedDataProvider &in) {
    static const double rates[] = {1.0, 100.0, 400.0, 10000.0};
    const int kind = in.ConsumeIntegralInRange<int>(QXSIM_E154, QXSIM_E2010);
    QXSIM_PlaceModule(0, kind, nullptr);
    QXSIM_SetFirmwareRunning(0, 1);
    QXSIM_SetAdcStreamCounting(0, in.ConsumeBool(), in.ConsumeIntegral<std::uint32_t>());
    char name[32];
    unsigned char idx;
    if (!QX_OpenModule(name, &idx)) return;
    const unsigned short channels = in.ConsumeIntegralInRange<unsigned short>(1, 4);
    const unsigned short table[4] = {0, 1, 2, 3}, ranges[4] = {0, 1, 2, 0}, switches[4] = {};
    const double rate = in.PickValueInArray(rates);
    switch (kind) {
    case QXSIM_E154:
        E154_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, channels, table, rate, 0, nullptr, nullptr,
                                     nullptr);
        break;
    case QXSIM_E140:
        E140_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, channels, table, rate, 0, nullptr, nullptr,
                                     nullptr);
        QX_E140_SetDacSyncParameters(rate, 0, 0, nullptr);
        break;
    case QXSIM_E440:
        E440_SetAdcSynchroParameters(1, 0, 0, 0, 0, 0, 0, channels, table, rate, 0, 0, 0, nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
        QX_E440_SetDacSyncParameters(rate, in.ConsumeIntegral<unsigned short>(), nullptr);
        break;
    default:
        E2010_SetAdcSynchroParameters(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, channels, table, ranges, switches,
                                      rate, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        break;
    }
    if (in.ConsumeBool()) QX_StartRealTimeAdcSampling(PickRingSize(in), PickSize(in));
    if (in.ConsumeBool()) QX_StartRealTimeDacSampling(PickRingSize(in), PickSize(in));
}

void RunCall(FuzzedDataProvider &in, int call) {
    switch (call) {
    case 0:
        PlaceModules(in);
        break;
    case 1:
        InjectFault(in);
        break;
    case 2:
        QXSIM_ClearFaults();
        break;
    case 3:
        OpenModule(in);
        break;
    case 4:
        QX_CloseModule();
        break;
    case 5:
        QX_CreateAdcChannel(in.ConsumeIntegral<unsigned short>(), in.ConsumeIntegral<unsigned short>(),
                            in.ConsumeIntegral<unsigned short>());
        ConvertAdc(in);
        break;
    case 6:
        ConfigureAdc(in);
        break;
    case 7: {
        unsigned char ok;
        QX_DoSingleAdcSample(in.ConsumeIntegral<unsigned short>(), in.ConsumeIntegral<unsigned char>(),
                             in.ConsumeBool() ? &ok : nullptr);
        break;
    }
    case 8:
        QX_StartRealTimeAdcSampling(PickRingSize(in), PickSize(in));
        break;
    case 9:
        TakeAdcData(in);
        break;
    case 10:
        QX_StopRealTimeAdcSampling();
        break;
    case 11:
        QX_StartRealTimeDacSampling(PickRingSize(in), PickSize(in));
        break;
    case 12:
        WriteDacData(in);
        break;
    case 13:
        QX_StopRealTimeDacSampling();
        break;
    case 14:
        DacOutput(in);
        break;
    case 15:
        DigitalLines(in);
        break;
    case 16:
        ArrayUtilities(in);
        break;
    case 17:
        SetStreamMode(in);
        break;
    case 18:
        SetModuleReports(in);
        break;
    case 19:
        ReadyModule(in);
        break;
    default:
        QX_GetDllVersion();
        break;
    }
}

void RunOne(FuzzedDataProvider &in) {
    RunCall(in, in.ConsumeIntegralInRange<int>(0, 20));
}

// What the second host thread does at a step: nothing, or one call (or each call that reaches the module
// in turn) after a delay.
struct Rival {
    enum Call {
        None,
        StopAdc,
        StopDac,
        Close,
        Open,
        StartAdc,
        StartDac,
        WaitingTake,
        WaitingWrite,
        AdcParameters,
        SingleAdcSample,
        DacVoltage,
        E140DacParameters,
        E440DacParameters,
        InputState,
        OutputState,
        EveryModuleCall
    } call = None;
    int delaySpins = 0;
};

// A plan byte below 96 names one of the first eight calls, one from 96 to 127 one of the calls that reach
// the module; the rest, most steps, run alone.
Rival PickRival(FuzzedDataProvider &in) {
    static const int delays[] = {0, 100, 10000, 1000000};
    constexpr int kStreamAndConnectionPlans = 96, kModuleCallPlans = 32, kCallsEach = 8;
    const std::vector<std::uint8_t> plan = in.ConsumeBytes<std::uint8_t>(1);
    Rival r;
    if (plan.empty() || plan[0] >= kStreamAndConnectionPlans + kModuleCallPlans) return r;
    const bool reachesModule = plan[0] >= kStreamAndConnectionPlans;
    const int p = plan[0] - (reachesModule ? kStreamAndConnectionPlans : 0);
    r.call =
        static_cast<Rival::Call>((reachesModule ? Rival::AdcParameters : Rival::StopAdc) + p % kCallsEach);
    r.delaySpins = delays[(p / kCallsEach) % 4];
    return r;
}

// Each kind's ADC parameters in turn: every kind but the open module's is refused, and all are with none.
void ConfigureEveryKind() {
    const unsigned short table[2] = {0, 1}, inputs[4] = {};
    E154_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 2, table, 100.0, 0, nullptr, nullptr, nullptr);
    E140_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 2, table, 100.0, 0, nullptr, nullptr, nullptr);
    E440_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 2, table, 100.0, 0, 0, 0, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
    E2010_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, table, inputs, inputs, 100.0, 0,
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The calls that reach the module outside the streams, with arguments they accept.
void RunModuleCall(Rival::Call call) {
    unsigned char ok;
    double actual;
    switch (call) {
    case Rival::AdcParameters:
        ConfigureEveryKind();
        break;
    case Rival::SingleAdcSample:
        QX_DoSingleAdcSample(QX_CreateAdcChannel(1, 0, 0), 1, &ok);
        break;
    case Rival::DacVoltage:
        QX_SetDacVoltage(1.5, 0, 1);
        break;
    case Rival::E140DacParameters:
        QX_E140_SetDacSyncParameters(100.0, 0, 1, &actual);
        break;
    case Rival::E440DacParameters:
        QX_E440_SetDacSyncParameters(100.0, 1024, &actual);
        break;
    case Rival::InputState:
        QX_GetInputState(&ok);
        break;
    case Rival::OutputState:
        QX_SetOutputState(0x5A5A);
        break;
    default:
        for (int c = Rival::AdcParameters; c < Rival::EveryModuleCall; ++c)
            RunModuleCall(static_cast<Rival::Call>(c));
        break;
    }
}

void RunRival(const Rival &r) {
    for (volatile int spin = 0; spin < r.delaySpins; spin = spin + 1) {
    }
    switch (r.call) {
    case Rival::StopAdc:
        QX_StopRealTimeAdcSampling();
        break;
    case Rival::StopDac:
        QX_StopRealTimeDacSampling();
        break;
    case Rival::Close:
        QX_CloseModule();
        break;
    case Rival::Open: {
        char name[32];
        unsigned char idx;
        QX_OpenModule(name, &idx);
        break;
    }
    case Rival::StartAdc:
        QX_StartRealTimeAdcSampling(4096, 256);
        break;
    case Rival::StartDac:
        QX_StartRealTimeDacSampling(4096, 256);
        break;
    case Rival::WaitingTake: {
        std::vector<short> data(2048);
        std::uint32_t processed, rest;
        unsigned char overflow;
        QX_GetRealTimeAdcData(data.data(), 2048, 40, 1, &processed, &rest, &overflow);
        break;
    }
    case Rival::WaitingWrite: {
        const std::vector<short> data(8192, 1);
        std::uint32_t processed, freeQnt;
        unsigned char underflow;
        QX_WriteRealTimeData(data.data(), 8192, 40, &processed, &freeQnt, &underflow);
        break;
    }
    case Rival::None:
        break;
    default:
        RunModuleCall(r.call);
        break;
    }
}

// The step's call on this thread and the rival's on a second one, released together.
void RunStep(FuzzedDataProvider &in) {
    const Rival rival = PickRival(in);
    if (rival.call == Rival::None) return RunOne(in);
    std::atomic<int> arrived{0};
    std::thread second([&] {
        ++arrived;
        while (arrived.load() < 2) {
        }
        RunRival(rival);
    });
    ++arrived;
    while (arrived.load() < 2) {
    }
    RunOne(in);
    second.join();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    for (int step = 0; step < 24 && in.remaining_bytes() > 0; ++step)
        RunStep(in);
    QX_StopRealTimeAdcSampling();
    QX_StopRealTimeDacSampling();
    QX_CloseModule();
    if (QXSIM_LiveObjects() != 0) __builtin_trap(); // an interface object outlived the close
    QXSIM_Reset();
    return 0;
}
