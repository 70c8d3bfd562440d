// QX_GetLastError: every failure row of the exported functions gives its code and a message that names the
// function; a success clears it; each host thread sees only its own failures. Also the slot query, the
// open of a chosen slot and the library's version.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "sim_fixture.h"

namespace {

// Reading the record leaves it as it was: the tests below call this first and still get the code
// from a later QX_GetLastError. The return turns the buffer into a std::string, which relies on
// the terminator being there even when a message is cut to 512 bytes.
std::string LastMessage() {
    char text[512];
    QX_GetLastError(text, sizeof text);
    return text;
}

// Returns the open's own result, so it serves both as a setup step and as the call of a row that
// expects the open to fail. The name and the index are dropped.
int OpenFirst() {
    char name[32];
    unsigned char idx = 0;
    return QX_OpenModule(name, &idx);
}

// A module of the kind in slot 0, firmware running, opened; the row's faults come after.
void Open(int kind) {
    // The module has to be in its slot before the open looks for it. The result of the open is not
    // checked here; if it failed, the row would end with another code or function name than it
    // lists.
    QXSIM_PlaceModule(0, kind, nullptr);
    QXSIM_SetFirmwareRunning(0, 1);
    OpenFirst();
}

// Opened as above, then every later call of op fails.
void OpenThenFail(int kind, int op) {
    Open(kind);
    // Armed only after the open, so that an open that uses the same operation does not meet the
    // fault and leave the row without a module.
    QXSIM_FailAlways(kind, op);
}

// Arms the fault but leaves the open to the row's call. The module's kind and the fault's kind are
// separate because the open creates two objects: with an E140 in the slot, a failed create on
// QXSIM_PROBE and one on QXSIM_E140 are different rows with different messages.
void OpenWithFault(int kind, int faultKind, int op) {
    QXSIM_PlaceModule(0, kind, nullptr);
    QXSIM_SetFirmwareRunning(0, 1);
    QXSIM_FailAlways(faultKind, op);
}

// Longer than the 128 entries of the E440's control table, so the row that asks for 200 channels
// still passes an array that holds them, and the refusal comes from the channel count alone.
const unsigned short kTable[256] = {};
const unsigned short kRanges[4] = {};

// The channel count is what the rows vary; the other settings are fixed. The trailing null
// pointers are optional outputs: a row that passes them still expects a failure with a different
// cause.
int E154Config(unsigned short channels, const unsigned short *table = kTable) {
    return E154_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, channels, table, 100.0, 0.0, nullptr, nullptr,
                                        nullptr);
}
// Gives 1 on success. The E140 stream rows call it before the start, since a stream is refused
// while the ADC has no channels configured.
int E140Config(unsigned short channels, const unsigned short *table = kTable) {
    return E140_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, channels, table, 100.0, 0.0, nullptr, nullptr,
                                        nullptr);
}
int E440Config(unsigned short channels, const unsigned short *table = kTable) {
    return E440_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, channels, table, 100.0, 0.0,
                                        QX_E440_ADC_FIFO_DEFAULT_BASE, QX_E440_ADC_FIFO_DEFAULT_LENGTH,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}
// Here the input ranges can be replaced and the control table is fixed, so the row with a null
// table calls the library function directly.
int E2010Config(unsigned short channels, const unsigned short *ranges = kRanges) {
    return E2010_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, channels, kTable, ranges, kRanges,
                                         1000.0, 0.0, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// With no buffer of its own a caller gets the static one, which holds 65536 samples; a larger
// count would need a buffer passed in. It is static to keep 128 KB off the stack. The three
// outputs are dropped, as the rows look only at the result and the error record.
int GetData(std::uint32_t count, std::uint32_t timeoutMs, bool wait, short *data) {
    static short buffer[1 << 16];
    std::uint32_t processed = 0, rest = 0;
    unsigned char overflow = 0;
    return QX_GetRealTimeAdcData(data ? data : buffer, count, timeoutMs, wait ? 1 : 0, &processed, &rest,
                                 &overflow);
}

// The words are all zero, and count must not exceed the 65536 the array holds. The last pointer is
// null, which the library has to accept for the timeout row to get as far as its timeout.
int WriteWords(std::uint32_t count, std::uint32_t timeoutMs) {
    static short words[1 << 16];
    std::uint32_t processed = 0, freeQnt = 0;
    return QX_WriteRealTimeData(words, count, timeoutMs, &processed, &freeQnt, nullptr);
}

// Declared again after its definition only to add the default arguments, so the calls below can
// give just a count and a timeout, and then wait.
int GetData(std::uint32_t count, std::uint32_t timeoutMs, bool wait = true, short *data = nullptr);

// An E140 ADC stream whose ninth read request (the first re-queue) fails; a wait for more than the
// stream can bring before that ends with the thread's failure.
void AdcStreamWithFailedRequeue() {
    Open(QXSIM_E140);
    E140Config(1);
    QXSIM_SetAdcStreamUnpaced(0, 1);
    // Both the pacing and the fault are set before the start, because the stream's thread begins
    // to submit reads as soon as it runs.
    QXSIM_FailNthCall(QXSIM_E140, QXSIM_OP_SUBMIT_READ, 9);
    // The failure happens later, in the stream's thread, so this result tells nothing of it; it
    // comes out of the next get or stop.
    QX_StartRealTimeAdcSampling(1024, 32);
}

// One failure case: setUp brings the library to the state, call must then return 0, and the last
// three fields are compared with the error record it leaves.
struct Row {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    std::function<void()> setUp;
    std::function<int()> call; // the call's result, 0 for the failure
    int code;
    // Must open the message and be followed at once by a colon and a space.
    const char *function;
    const char *cause; // a part of the message that tells the cause
};

// GoogleTest prints a parameter with this operator; without it a failing row would be shown as raw
// bytes. It stands in Row's own namespace so that the lookup by argument type finds it.
std::ostream &operator<<(std::ostream &os, const Row &r) {
    return os << r.name;
}

auto Nothing = [] {};

// To add a row, choose the setup by when the fault must strike: OpenWithFault if the open itself
// is to fail, OpenThenFail if a later call is. A function that reports failure by other means than
// a result of 0 needs a lambda that turns it into 0.
const Row kRows[] = {
    // Connection
    {"OpenNullIndex", Nothing,
     [] {
         // No module is placed either, yet the code expected is the argument error, so the pointer
         // has to be checked before the search for a module.
         char n[32];
         return QX_OpenModule(n, nullptr);
     },
     QX_ERR_ARGUMENT, "QX_OpenModule", "_moduleIdx is null"},
    {"OpenNoModule", Nothing, OpenFirst, QX_ERR_NO_MODULE_FOUND, "QX_OpenModule", "127 slots"},
    {"OpenProbeNotCreated", [] { OpenWithFault(QXSIM_E140, QXSIM_PROBE, QXSIM_OP_CREATE); }, OpenFirst,
     QX_ERR_VENDOR, "QX_OpenModule", "CreateLInstance(\"Lusbbase\")"},
    {"OpenNameUnreadable", [] { OpenWithFault(QXSIM_E140, QXSIM_PROBE, QXSIM_OP_QUERY_MODULE_NAME); },
     OpenFirst, QX_ERR_VENDOR, "QX_OpenModule", "QueryModuleName"},
    {"OpenUnknownName", [] { QXSIM_PlaceModule(4, QXSIM_E140, "XYZ"); }, OpenFirst, QX_ERR_UNKNOWN_MODULE,
     "QX_OpenModule", "slot 4: the module reports \"XYZ\""},
    {"OpenKindNotCreated", [] { OpenWithFault(QXSIM_E140, QXSIM_E140, QXSIM_OP_CREATE); }, OpenFirst,
     QX_ERR_VENDOR, "QX_OpenModule", "CreateLInstance"},
    {"OpenSlotFails", [] { OpenWithFault(QXSIM_E140, QXSIM_E140, QXSIM_OP_OPEN_SLOT); }, OpenFirst,
     QX_ERR_VENDOR, "QX_OpenModule", "slot 0: OpenSlot"},
    {"OpenInvalidHandle",
     [] {
         QXSIM_PlaceModule(0, QXSIM_E154, nullptr);
         QXSIM_SetInvalidHandle(0, 1);
     },
     OpenFirst, QX_ERR_VENDOR, "QX_OpenModule", "INVALID_HANDLE_VALUE"},
    {"OpenSpeedUnreadable", [] { OpenWithFault(QXSIM_E154, QXSIM_E154, QXSIM_OP_QUERY_USB_SPEED); },
     OpenFirst, QX_ERR_VENDOR, "QX_OpenModule", "QueryUsbSpeed"},
    {"OpenFirmwareNotLoaded",
     [] {
         OpenWithFault(QXSIM_E440, QXSIM_E440, QXSIM_OP_LOAD_FIRMWARE);
         // Must follow OpenWithFault, which marks the firmware as running. Stopped, it has to be
         // loaded by the open, and that load meets the fault.
         QXSIM_SetFirmwareRunning(0, 0);
     },
     OpenFirst, QX_ERR_VENDOR, "QX_OpenModule", "LoadFirmware"},
    {"OpenFirmwareNotRunning",
     [] {
         OpenWithFault(QXSIM_E2010, QXSIM_E2010, QXSIM_OP_PROBE_FIRMWARE);
         // Stopped again after OpenWithFault for the same reason as in the row above; here the
         // load may succeed and it is the check afterwards that fails.
         QXSIM_SetFirmwareRunning(0, 0);
     },
     OpenFirst, QX_ERR_VENDOR, "QX_OpenModule", "ProbeFirmware"},
    {"OpenDescriptionUnreadable", [] { OpenWithFault(QXSIM_E140, QXSIM_E140, QXSIM_OP_QUERY_DESCRIPTION); },
     OpenFirst, QX_ERR_VENDOR, "QX_OpenModule", "QueryDescription"},
    {"OpenInSlotBeyondTheLast", Nothing,
     [] {
         char n[32];
         unsigned char i;
         // The slots run from 0 to 126, so the count itself, 127, is the first number out of
         // range.
         return QX_OpenModuleInSlot(QX_SLOT_COUNT, n, &i);
     },
     QX_ERR_ARGUMENT, "QX_OpenModuleInSlot", "slot 127"},
    {"OpenInSlotEmpty", [] { QXSIM_PlaceModule(0, QXSIM_E140, nullptr); },
     [] {
         char n[32];
         unsigned char i;
         // Slot 0 holds a module, but the call asks for slot 1 and must not fall back to a search.
         return QX_OpenModuleInSlot(1, n, &i);
     },
     QX_ERR_NO_MODULE_FOUND, "QX_OpenModuleInSlot", "no module answers in slot 1"},
    {"QuerySlotEmpty", Nothing,
     [] {
         char n[32];
         return QX_QuerySlot(3, n);
     },
     QX_ERR_NO_MODULE_FOUND, "QX_QuerySlot", "slot 3"},
    {"QuerySlotBeyondTheLast", Nothing,
     [] {
         char n[32];
         return QX_QuerySlot(200, n);
     },
     QX_ERR_ARGUMENT, "QX_QuerySlot", "slot 200"},
    {"QuerySlotNullName", Nothing, [] { return QX_QuerySlot(0, nullptr); }, QX_ERR_ARGUMENT, "QX_QuerySlot",
     "_moduleName"},

    // ADC channel words and conversion
    {"SingleNullResult", Nothing, [] { return QX_ProcessSingleAdcSample(1, 0, 0, 1, nullptr); },
     QX_ERR_ARGUMENT, "QX_ProcessSingleAdcSample", "_result"},
    {"SingleE2010ChannelBeyondFour", [] { Open(QXSIM_E2010); },
     [] {
         double v;
         // The second argument is the channel, counted from 0: an E2010 has 0 to 3, so 4 is the
         // first one refused.
         return QX_ProcessSingleAdcSample(1, 4, 0, 1, &v);
     },
     QX_ERR_ARGUMENT, "QX_ProcessSingleAdcSample", "channel 4"},
    {"ArrayNullData", Nothing,
     [] {
         double r[1];
         return QX_ProcessAdcArray(nullptr, 1, 0, 1, r);
     },
     QX_ERR_ARGUMENT, "QX_ProcessAdcArray", "_pSampleData"},
    {"ArrayNoChannels", [] { Open(QXSIM_E154); },
     [] {
         short c[1] = {};
         double r[1];
         // The setup opens the module but configures no channels. The pointers and the count are
         // valid, so that is the only reason left for a refusal.
         return QX_ProcessAdcArray(c, 1, 0, 1, r);
     },
     QX_ERR_NO_PARAMETERS, "QX_ProcessAdcArray", "no channels"},
    {"ArrayE2010RangeBeyondThree",
     [] {
         Open(QXSIM_E2010);
         // Static, so the pointer given to the configuration stays valid after this setup has
         // returned and the conversion runs.
         static const unsigned short ranges[4] = {7, 0, 0, 0};
         // The result is ignored: the range of 7 is expected to be refused by the conversion, not
         // here.
         E2010Config(1, ranges);
     },
     [] {
         short c[1] = {};
         double r[1];
         return QX_ProcessAdcArray(c, 1, 0, 1, r);
     },
     QX_ERR_ARGUMENT, "QX_ProcessAdcArray", "input range 7"},

    // ADC acquisition parameters
    {"E154NoChannels", [] { Open(QXSIM_E154); }, [] { return E154Config(0); }, QX_ERR_ARGUMENT,
     "E154_SetAdcSynchroParameters", "_channelsQuantity is 0"},
    {"E140NoModule", Nothing, [] { return E140Config(1); }, QX_ERR_NO_MODULE, "E140_SetAdcSynchroParameters",
     "no module"},
    {"E440TooManyChannels", [] { Open(QXSIM_E440); }, [] { return E440Config(200); }, QX_ERR_ARGUMENT,
     "E440_SetAdcSynchroParameters", "200 channels exceed the control table's 128"},
    {"E2010NullTable", [] { Open(QXSIM_E2010); },
     [] {
         return E2010_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, nullptr, kRanges, kRanges,
                                              1.0, 0.0, nullptr, nullptr, nullptr, nullptr, nullptr);
     },
     QX_ERR_ARGUMENT, "E2010_SetAdcSynchroParameters", "_controlTable"},
    {"E2010NullRanges", [] { Open(QXSIM_E2010); },
     [] {
         return E2010_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, kTable, nullptr, kRanges,
                                              1.0, 0.0, nullptr, nullptr, nullptr, nullptr, nullptr);
     },
     QX_ERR_ARGUMENT, "E2010_SetAdcSynchroParameters", "_inputRange"},
    {"E140OnAnE440", [] { Open(QXSIM_E440); }, [] { return E140Config(1); }, QX_ERR_WRONG_KIND,
     "E140_SetAdcSynchroParameters", "an E440, not an E140"},
    {"E154FirstQueryFails", [] { OpenThenFail(QXSIM_E154, QXSIM_OP_QUERY_ADC_PARS); },
     [] { return E154Config(1); }, QX_ERR_VENDOR, "E154_SetAdcSynchroParameters", "QueryAdcPars"},
    {"E440ApplyFails", [] { OpenThenFail(QXSIM_E440, QXSIM_OP_APPLY_ADC_PARS); },
     [] { return E440Config(1); }, QX_ERR_VENDOR, "E440_SetAdcSynchroParameters", "ApplyAdcPars"},
    {"E2010SecondQueryFails",
     [] {
         Open(QXSIM_E2010);
         // The function queries the parameters, applies them and queries them again. Failing the
         // second query lets the first and the apply through, which the message shows with "after
         // ApplyAdcPars".
         QXSIM_FailNthCall(QXSIM_E2010, QXSIM_OP_QUERY_ADC_PARS, 2);
     },
     [] { return E2010Config(1); }, QX_ERR_VENDOR, "E2010_SetAdcSynchroParameters", "after ApplyAdcPars"},

    // Single ADC sample
    {"SampleNoModule", Nothing,
     [] {
         unsigned char e;
         // The function returns volts, so failure shows in the flag e. The lambda gives 0 only if
         // the voltage is 0.0 and e was set to 0; any other outcome gives 1 and fails the row. As
         // e starts uninitialised, the library has to write it.
         return QX_DoSingleAdcSample(0, 0, &e) == 0.0 && e == 0 ? 0 : 1;
     },
     QX_ERR_NO_MODULE, "QX_DoSingleAdcSample", "no module"},
    {"SampleOnAnE2010", [] { Open(QXSIM_E2010); },
     [] {
         unsigned char e;
         return QX_DoSingleAdcSample(0, 0, &e) == 0.0 && e == 0 ? 0 : 1;
     },
     QX_ERR_WRONG_KIND, "QX_DoSingleAdcSample", "E2010"},
    {"SampleAdcFails", [] { OpenThenFail(QXSIM_E140, QXSIM_OP_SAMPLE_ADC); },
     [] {
         unsigned char e;
         // The channel word 0xC5 must appear in the message padded to four digits, 0x00C5.
         return QX_DoSingleAdcSample(0xC5, 0, &e) == 0.0 && e == 0 ? 0 : 1;
     },
     QX_ERR_VENDOR, "QX_DoSingleAdcSample", "SampleAdc of channel word 0x00C5"},

    // ADC streaming
    {"AdcStartNoModule", Nothing, [] { return QX_StartRealTimeAdcSampling(1024, 32); }, QX_ERR_NO_MODULE,
     "QX_StartRealTimeAdcSampling", "no module"},
    {"AdcStartOddRing",
     [] {
         Open(QXSIM_E140);
         // Channels are configured first so that the ring size is the only thing left to refuse.
         E140Config(1);
     },
     [] { return QX_StartRealTimeAdcSampling(1025, 32); }, QX_ERR_ARGUMENT, "QX_StartRealTimeAdcSampling",
     "1025 is odd"},
    {"AdcStartSmallRing",
     [] {
         Open(QXSIM_E140);
         // The ring asked for below is 1022: even, so it passes the check for odd sizes, and just
         // under the minimum of 1024.
         E140Config(1);
     },
     [] { return QX_StartRealTimeAdcSampling(1022, 32); }, QX_ERR_ARGUMENT, "QX_StartRealTimeAdcSampling",
     "1022 is below 1024"},
    {"AdcStartWhileRunning",
     [] {
         Open(QXSIM_E140);
         E140Config(1);
         // The first start belongs to the setup; the same start repeated is the call under test.
         // The fixture's TearDown stops the stream.
         QX_StartRealTimeAdcSampling(1024, 32);
     },
     [] { return QX_StartRealTimeAdcSampling(1024, 32); }, QX_ERR_STREAM_RUNNING,
     "QX_StartRealTimeAdcSampling", "already running"},
    {"AdcGetNoStream", Nothing, [] { return GetData(1, 10); }, QX_ERR_NO_STREAM, "QX_GetRealTimeAdcData",
     "no ADC stream"},
    {"AdcGetNullData",
     [] {
         Open(QXSIM_E140);
         E140Config(1);
         QX_StartRealTimeAdcSampling(1024, 32);
     },
     [] {
         std::uint32_t n;
         // The last two pointers are null as well, but the message has to name _pData.
         return QX_GetRealTimeAdcData(nullptr, 1, 10, 1, &n, nullptr, nullptr);
     },
     QX_ERR_ARGUMENT, "QX_GetRealTimeAdcData", "_pData"},
    {"AdcGetTimesOut",
     [] {
         Open(QXSIM_E140);
         E140Config(1);
         // Stalled before the start, so that no samples slip in and the wait for 100 of them runs
         // out its 25 ms.
         QXSIM_SetAdcStreamStalled(0, 1);
         QX_StartRealTimeAdcSampling(1024, 32);
     },
     [] { return GetData(100, 25); }, QX_ERR_TIMEOUT, "QX_GetRealTimeAdcData",
     "of 100 samples arrived within 25 ms"},
    {"AdcGetMoreThanTheRing",
     [] {
         Open(QXSIM_E140);
         E140Config(1);
         // The call asks for 2048 samples from a ring of 1024. Such a wait could not be met, so it
         // is refused as an argument error instead of waiting.
         QX_StartRealTimeAdcSampling(1024, 32);
     },
     [] { return GetData(2048, 0); }, QX_ERR_ARGUMENT, "QX_GetRealTimeAdcData",
     "2048 samples exceed the ring's 1024"},
    {"AdcGetAfterTheThreadFailed", AdcStreamWithFailedRequeue, [] { return GetData(1000, 0); },
     QX_ERR_THREAD_FAILED, "QX_GetRealTimeAdcData",
     "the stream stopped: SubmitRead failed in the vendor library"},
    {"AdcStopAfterTheThreadFailed",
     [] {
         AdcStreamWithFailedRequeue();
         // Waits until the thread has failed. Without it the stop could come before the ninth read
         // request and find a stream in good order.
         GetData(1000, 0);
     },
     [] { return QX_StopRealTimeAdcSampling(); }, QX_ERR_THREAD_FAILED, "QX_StopRealTimeAdcSampling",
     "SubmitRead"},
    {"AdcStopAfterStartFailed",
     [] {
         Open(QXSIM_E154);
         E154Config(1);
         // Set between the configuration and the start: the stream's thread meets the fault, and
         // the stop is where the reason is reported.
         QXSIM_FailAlways(QXSIM_E154, QXSIM_OP_START_ADC_STREAM);
         QX_StartRealTimeAdcSampling(1024, 32);
     },
     [] { return QX_StopRealTimeAdcSampling(); }, QX_ERR_THREAD_FAILED, "QX_StopRealTimeAdcSampling",
     "StartAdcStream"},

    // DAC streaming
    {"DacStartNoModule", Nothing, [] { return QX_StartRealTimeDacSampling(1024, 32); }, QX_ERR_NO_MODULE,
     "QX_StartRealTimeDacSampling", "no module"},
    {"DacStartOddRing", [] { Open(QXSIM_E140); }, [] { return QX_StartRealTimeDacSampling(2047, 32); },
     QX_ERR_ARGUMENT, "QX_StartRealTimeDacSampling", "2047 is odd"},
    {"DacStartWhileRunning",
     [] {
         Open(QXSIM_E140);
         // Unlike the ADC stream, this one is started without setting any parameters first.
         QX_StartRealTimeDacSampling(1024, 32);
     },
     [] { return QX_StartRealTimeDacSampling(1024, 32); }, QX_ERR_STREAM_RUNNING,
     "QX_StartRealTimeDacSampling", "already running"},
    {"DacStopOnAnE154",
     [] {
         Open(QXSIM_E154);
         // The missing DAC stream is reported by the stop, so the result of the start is not
         // looked at here.
         QX_StartRealTimeDacSampling(1024, 32);
     },
     [] { return QX_StopRealTimeDacSampling(); }, QX_ERR_THREAD_FAILED, "QX_StopRealTimeDacSampling",
     "the E154 has no DAC stream"},
    {"DacStopAfterTheFifoFillFailed",
     [] {
         Open(QXSIM_E440);
         // Must come before the start, since the stream fills the module's FIFO when it begins and
         // that write is the one to fail.
         QXSIM_FailAlways(QXSIM_E440, QXSIM_OP_WRITE_DSP_BLOCK);
         QX_StartRealTimeDacSampling(1024, 32);
     },
     [] { return QX_StopRealTimeDacSampling(); }, QX_ERR_THREAD_FAILED, "QX_StopRealTimeDacSampling",
     "WriteDspBlock"},
    {"DacWriteNoStream", Nothing, [] { return WriteWords(1, 0); }, QX_ERR_NO_STREAM, "QX_WriteRealTimeData",
     "no DAC stream"},
    {"DacWriteNullCount",
     [] {
         Open(QXSIM_E140);
         QX_StartRealTimeDacSampling(1024, 32);
     },
     [] {
         short w[1] = {};
         std::uint32_t n;
         // The count of processed words is given and the free count is not, so the message has to
         // name the second.
         return QX_WriteRealTimeData(w, 1, 0, &n, nullptr, nullptr);
     },
     QX_ERR_ARGUMENT, "QX_WriteRealTimeData", "_pointFreeQnt"},
    {"DacWriteTimesOut",
     [] {
         Open(QXSIM_E140);
         // With the DAC taking nothing, 4096 words cannot all enter a ring of 1024. A write larger
         // than the ring is not refused for its size, as a read is; it waits for room until the 20
         // ms are over.
         QXSIM_SetDacStreamMode(0, QXSIM_DAC_STALLED);
         QX_StartRealTimeDacSampling(1024, 32);
     },
     [] { return WriteWords(4096, 20); }, QX_ERR_TIMEOUT, "QX_WriteRealTimeData",
     "of 4096 words went into the ring within 20 ms"},

    // DAC stream parameters
    {"E140DacNoModule", Nothing, [] { return QX_E140_SetDacSyncParameters(100.0, 0, 0, nullptr); },
     QX_ERR_NO_MODULE, "QX_E140_SetDacSyncParameters", "no module"},
    {"E440DacOnAnE140", [] { Open(QXSIM_E140); },
     [] { return QX_E440_SetDacSyncParameters(100.0, 0, nullptr); }, QX_ERR_WRONG_KIND,
     "QX_E440_SetDacSyncParameters", "an E140, not an E440"},
    {"E440DacNoDac",
     [] {
         QXSIM_PlaceModule(0, QXSIM_E440, nullptr);
         QXSIM_SetFirmwareRunning(0, 1);
         // The steps of Open are written out here because the missing DAC has to be set before the
         // module is opened.
         QXSIM_SetHasDac(0, 0);
         OpenFirst();
     },
     [] { return QX_E440_SetDacSyncParameters(100.0, 0, nullptr); }, QX_ERR_WRONG_KIND,
     "QX_E440_SetDacSyncParameters", "reports no DAC"},
    {"E140DacQueryFails", [] { OpenThenFail(QXSIM_E140, QXSIM_OP_QUERY_DAC_PARS); },
     [] { return QX_E140_SetDacSyncParameters(100.0, 0, 0, nullptr); }, QX_ERR_VENDOR,
     "QX_E140_SetDacSyncParameters", "QueryDacPars"},
    {"E440DacApplyFails", [] { OpenThenFail(QXSIM_E440, QXSIM_OP_APPLY_DAC_PARS); },
     [] { return QX_E440_SetDacSyncParameters(300.0, 0, nullptr); }, QX_ERR_VENDOR,
     "QX_E440_SetDacSyncParameters", "ApplyDacPars"},

    // DAC output and conversion
    {"DacVoltageNoModule", Nothing, [] { return QX_SetDacVoltage(1.0, 0, 0); }, QX_ERR_NO_MODULE,
     "QX_SetDacVoltage", "no module"},
    {"DacVoltageUncalibratedChannel", [] { Open(QXSIM_E140); }, [] { return QX_SetDacVoltage(1.0, 128, 1); },
     QX_ERR_ARGUMENT, "QX_SetDacVoltage", "DAC 128"},
    {"DacVoltageSampleFails", [] { OpenThenFail(QXSIM_E140, QXSIM_OP_SAMPLE_DAC); },
     [] { return QX_SetDacVoltage(1.0, 1, 0); }, QX_ERR_VENDOR, "QX_SetDacVoltage",
     "SampleDac of code 409 on DAC 1"},
    {"DacDataNull", Nothing,
     [] {
         short r[1];
         return QX_ProcessDacData(nullptr, 1, 0, r);
     },
     QX_ERR_ARGUMENT, "QX_ProcessDacData", "_data"},

    // Digital lines
    {"InputsNoModule", Nothing,
     [] {
         unsigned char e;
         // As with the single sample, failure shows in e: a state of 0 alone could also mean that
         // all inputs are low.
         return QX_GetInputState(&e) == 0 && e == 0 ? 0 : 1;
     },
     QX_ERR_NO_MODULE, "QX_GetInputState", "no module"},
    {"InputsReadFails", [] { OpenThenFail(QXSIM_E440, QXSIM_OP_READ_TTL_INPUTS); },
     [] {
         unsigned char e;
         return QX_GetInputState(&e) == 0 && e == 0 ? 0 : 1;
     },
     QX_ERR_VENDOR, "QX_GetInputState", "ReadTtlInputs"},
    {"OutputsNoModule", Nothing, [] { return QX_SetOutputState(1); }, QX_ERR_NO_MODULE, "QX_SetOutputState",
     "no module"},
    {"OutputsEnableFails", [] { OpenThenFail(QXSIM_E154, QXSIM_OP_ENABLE_TTL_OUTPUTS); },
     [] { return QX_SetOutputState(1); }, QX_ERR_VENDOR, "QX_SetOutputState", "EnableTtlOutputs"},
    {"OutputsWriteFails", [] { OpenThenFail(QXSIM_E154, QXSIM_OP_WRITE_TTL_OUTPUTS); },
     [] { return QX_SetOutputState(0xA5); }, QX_ERR_VENDOR, "QX_SetOutputState", "WriteTtlOutputs(0x00A5)"},
};

class FailureRow : public SimTest, public ::testing::WithParamInterface<Row> {
  protected:
    // Rows may leave a stream running or failed. Both are stopped before the base class's teardown
    // so that no stream thread is still at work during it; the results do not matter, as many rows
    // have no stream.
    void TearDown() override {
        QX_StopRealTimeAdcSampling();
        QX_StopRealTimeDacSampling();
        SimTest::TearDown();
    }
};

TEST_P(FailureRow, GivesItsCodeAndAMessageNamingTheFunctionAndCause) {
    const Row &row = GetParam();
    row.setUp();
    // An assert, because after a call that did not fail there is no failure record to compare.
    ASSERT_EQ(row.call(), 0);
    const std::string message = LastMessage();
    // A null buffer of size 0 asks for the code alone. The message is streamed out so that a wrong
    // code shows its reason.
    EXPECT_EQ(QX_GetLastError(nullptr, 0), row.code) << message;
    // rfind with position 0 tests for a prefix. The colon matters: a message starting with
    // "QX_OpenModuleInSlot: " does not pass for "QX_OpenModule".
    EXPECT_EQ(message.rfind(std::string(row.function) + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(row.cause), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureRow, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &test) {
                             return std::string(test.param.name);
                         });

class LastError : public SimTest {};

// In a process of its own, where no kind's ADC has been configured since the library was loaded.
TEST_F(LastError, AStreamWithoutAdcParametersIsRefusedWithTheReason) {
    // In this style GoogleTest runs the test program anew for the child, which then holds a
    // freshly loaded library. A plain fork would inherit whatever earlier tests had configured.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child can report only through its exit code: the library's error code if the start was
    // refused with the right message, or 100 if either was wrong.
    EXPECT_EXIT(
        {
            Open(QXSIM_E140);
            const int started = QX_StartRealTimeAdcSampling(1024, 32);
            const bool named =
                LastMessage() == "QX_StartRealTimeAdcSampling: the E140's ADC has no channels configured";
            std::exit(started == 0 && named ? QX_GetLastError(nullptr, 0) : 100);
        },
        ::testing::ExitedWithCode(QX_ERR_NO_PARAMETERS), "");
}

TEST_F(LastError, ASuccessClearsTheCodeAndTheMessage) {
    EXPECT_EQ(QX_SetOutputState(1), 0);
    ASSERT_EQ(QX_GetLastError(nullptr, 0), QX_ERR_NO_MODULE);
    // The successful open inside is the call that has to clear the failure recorded above.
    Open(QXSIM_E140);
    EXPECT_EQ(QX_GetLastError(nullptr, 0), QX_ERR_NONE);
    EXPECT_EQ(QX_SetOutputState(1), 1);
    EXPECT_EQ(QX_GetLastError(nullptr, 0), QX_ERR_NONE);
    EXPECT_EQ(LastMessage(), "");
}

// The stop inside the open (or the close) reports its stream's failure to no one: the open succeeds.
TEST_F(LastError, AnOpenThatStopsAFailedStreamSucceedsWithoutAReason) {
    AdcStreamWithFailedRequeue();
    // Blocks until the stream's thread has failed, so the open below surely has a failed stream to
    // stop.
    GetData(1000, 0);
    ASSERT_EQ(QX_GetLastError(nullptr, 0), QX_ERR_THREAD_FAILED);
    EXPECT_EQ(OpenFirst(), 1);
    EXPECT_EQ(QX_GetLastError(nullptr, 0), QX_ERR_NONE) << LastMessage();
}

// Covers three buffer sizes: one too small for the text, one with room for the terminator alone,
// and none.
TEST_F(LastError, TheMessageIsCutToFitAndAlwaysTerminated) {
    QX_SetOutputState(1);
    char text[8];
    // Filled with a visible character so that a missing terminator would show in the comparison.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(QX_GetLastError(text, sizeof text), QX_ERR_NO_MODULE);
    // Eight bytes hold seven characters and the terminator.
    EXPECT_STREQ(text, "QX_SetO");
    char one = 'x';
    QX_GetLastError(&one, 1);
    EXPECT_EQ(one, '\0');
    char untouched = 'x';
    // The pointer is valid but the size is 0, so not even a terminator may be written.
    QX_GetLastError(&untouched, 0);
    EXPECT_EQ(untouched, 'x');
}

// Two threads fail in turn, each waiting for the other's failure before it reads its own: a shared record
// would show the other thread's code or message.
TEST_F(LastError, TwoThreadsFailuresDoNotMix) {
    // Hands the turn over: 1 when the first thread has failed, 2 when the second has, 3 when the
    // first has read its record back. Being atomic, it also orders the library calls of the two
    // threads.
    std::atomic<int> step{0};
    // Each of these is written by one thread and read here only after the joins, so they need no
    // lock.
    std::string seenA, seenB;
    int codeA = -1, codeB = -1;
    std::thread a([&] {
        QX_SetOutputState(1); // no module
        step = 1;
        WaitUntil([&] { return step.load() == 2; });
        codeA = QX_GetLastError(nullptr, 0);
        seenA = LastMessage();
        QX_CreateAdcChannel(1, 1, 1); // cannot fail: leaves the record as it was
        step = 3;
    });
    std::thread b([&] {
        WaitUntil([&] { return step.load() == 1; });
        double volts = 0;
        (void)volts;
        // Fails with another code and another function than the first thread's call, so a mix-up
        // would show in both the code and the message.
        QX_ProcessSingleAdcSample(1, 0, 0, 1, nullptr); // null result
        step = 2;
        WaitUntil([&] { return step.load() == 3; });
        codeB = QX_GetLastError(nullptr, 0);
        seenB = LastMessage();
    });
    a.join();
    b.join();
    EXPECT_EQ(codeA, QX_ERR_NO_MODULE);
    EXPECT_EQ(seenA.rfind("QX_SetOutputState: ", 0), 0u) << seenA;
    EXPECT_EQ(codeB, QX_ERR_ARGUMENT);
    EXPECT_EQ(seenB.rfind("QX_ProcessSingleAdcSample: ", 0), 0u) << seenB;
    // And this thread made no call at all since its last success.
    EXPECT_EQ(QX_GetLastError(nullptr, 0), QX_ERR_NONE);
}

// More threads than the records pool holds, one after the other: each ended thread's record is reused.
TEST_F(LastError, ManyShortLivedThreadsEachGetTheirOwnReason) {
    // Only one of these threads lives at a time. If the records of ended threads were not given
    // back, the pool would run out before the 600th.
    for (int i = 0; i < 600; ++i) {
        int code = -1;
        std::thread t([&] {
            QX_SetOutputState(1);
            code = QX_GetLastError(nullptr, 0);
        });
        // The join ends the thread before the next one starts and makes code readable here.
        t.join();
        ASSERT_EQ(code, QX_ERR_NO_MODULE) << "thread " << i;
    }
}

class Slots : public SimTest {
  protected:
    char name[QX_MODULE_NAME_SIZE] = {};
    // Starts at a value that is none of the kinds the tests expect, so a call that fails to write
    // it is noticed.
    unsigned char idx = 0xEE;
};

TEST_F(Slots, AQueryNamesTheModuleInAnySlotAsTheOpenWould) {
    QXSIM_PlaceModule(5, QXSIM_E2010, nullptr);
    // The letter is appended to the device name, so the query below reports "E20-10B".
    QXSIM_SetDeviceName(5, "E20-10", 'B');
    // 126 is the last valid slot.
    QXSIM_PlaceModule(126, QXSIM_E140, nullptr);
    EXPECT_EQ(QX_QuerySlot(5, name), 1);
    EXPECT_STREQ(name, "E20-10B");
    EXPECT_EQ(QX_QuerySlot(126, name), 1);
    EXPECT_STREQ(name, "E140A");
    EXPECT_EQ(QX_QuerySlot(0, name), 0);
    // The query has to release what it created to read the name, also for the empty slot just
    // before.
    EXPECT_EQ(QXSIM_LiveObjects(), 0u);
    // A query only identifies the module; loading firmware is left to the open.
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E2010, QXSIM_OP_LOAD_FIRMWARE), 0u);
}

TEST_F(Slots, AQueryLeavesTheOpenModuleAndItsStreamAlone) {
    QXSIM_PlaceModule(2, QXSIM_E140, nullptr);
    QXSIM_PlaceModule(4, QXSIM_E154, nullptr);
    ASSERT_EQ(QX_OpenModuleInSlot(2, name, &idx), 1);
    ASSERT_EQ(E140Config(1), 1);
    ASSERT_EQ(QX_StartRealTimeAdcSampling(1024, 32), 1);
    EXPECT_EQ(QX_QuerySlot(4, name), 1);
    EXPECT_STREQ(name, "E154A");
    EXPECT_EQ(QX_QuerySlot(2, name), 1); // the open one answers too
    EXPECT_STREQ(name, "E140A");
    // No release means that the open module's object outlived both queries, including the one of
    // its own slot.
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E140, QXSIM_OP_RELEASE_INSTANCE), 0u);
    // Samples still arrive, so the queries did not stop the stream either.
    EXPECT_EQ(GetData(64, 0), 1);
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
}

TEST_F(Slots, OpenInSlotOpensThatModuleAndNoOther) {
    // A search from slot 0 would find this one first, which is how a wrong choice would show.
    QXSIM_PlaceModule(0, QXSIM_E154, nullptr);
    QXSIM_PlaceModule(9, QXSIM_E440, nullptr);
    // Stopped so that the open has to load it, which the check of FirmwareRunning confirms.
    QXSIM_SetFirmwareRunning(9, 0);
    ASSERT_EQ(QX_OpenModuleInSlot(9, name, &idx), 1);
    EXPECT_EQ(idx, QX_KIND_E440);
    EXPECT_STREQ(name, "E440E");
    EXPECT_EQ(QXSIM_FirmwareRunning(9), 1);
    // Exactly one slot was probed, so no search took place.
    EXPECT_EQ(QXSIM_CallCount(QXSIM_PROBE, QXSIM_OP_OPEN_SLOT), 1u);
    // An unknown module in the chosen slot is refused with 255, as the search refuses it.
    QXSIM_PlaceModule(3, QXSIM_E140, "XYZ");
    EXPECT_EQ(QX_OpenModuleInSlot(3, name, &idx), 0);
    EXPECT_EQ(idx, QX_KIND_UNKNOWN);
    // Zero covers the E440 as well: the refused open has still closed the module that was open
    // before.
    EXPECT_EQ(QXSIM_LiveObjects(), 0u);
}

TEST(LibraryVersion, IsTheHeadersVersion) {
    // The major number sits in the top byte, the minor from bit 16 and the patch below it: 1.2.3
    // would give 0x01020003.
    EXPECT_EQ(QX_GetLibraryVersion(),
              (std::uint32_t{QX_VERSION_MAJOR} << 24) | (QX_VERSION_MINOR << 16) | QX_VERSION_PATCH);
    // The two functions report separate version numbers, and a mix-up of them would fail here.
    EXPECT_NE(QX_GetLibraryVersion(), QX_GetDllVersion());
}

} // namespace
