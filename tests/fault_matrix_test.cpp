// The fault matrix: every operation of the vendor interface, at every place where the library calls it
// (the N-th call inside a running stream included), fails through the simulator's fault table, on every
// kind whose path makes that call. A row names the exported call that meets the fault and what that call
// must give; every row then checks what the failure leaves behind (no interface object held where the
// call failed, no stream, nothing queued with the module) and that the library works again once the
// fault has gone. Under the asan preset LeakSanitizer checks that no failure leaks; that every call
// returns is shown by the suite finishing.
#include <cstdint>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace {

constexpr unsigned kSlot = 0;
// Not an operation of the table: the cancellation of the service thread's pending I/O. (With the stop
// sequence's StopAdcStream failing too, only the system's cancellation at the end of the thread would
// retire the requests, which the in-process model of POSIX does not have: such a row would only show the
// simulator filling released memory there.)
constexpr int kCancellation = QXSIM_OP_COUNT;

// The exported call that meets the fault.
enum class Call {
    Open,           // QX_OpenModule while a module is open
    Close,          // QX_CloseModule
    AdcPars,        // the kind's *_SetAdcSynchroParameters
    AdcSample,      // QX_DoSingleAdcSample
    AdcStream,      // an ADC stream from its start to its stop
    CloseAdcStream, // QX_CloseModule while an ADC stream runs
    DacPars,        // QX_E140_SetDacSyncParameters or QX_E440_SetDacSyncParameters
    DacVoltage,     // QX_SetDacVoltage
    TtlInputs,      // QX_GetInputState
    TtlOutputs,     // QX_SetOutputState
    DacStream,      // a DAC stream from its start to its stop
    CloseDacStream, // QX_CloseModule while a DAC stream runs
};

// Kinds as bits, for the kinds whose path makes a call.
enum : unsigned {
    kE154Bit = 1u << QXSIM_E154,
    kE140Bit = 1u << QXSIM_E140,
    kE440Bit = 1u << QXSIM_E440,
    kE2010Bit = 1u << QXSIM_E2010,
    kEveryKind = kE154Bit | kE140Bit | kE440Bit | kE2010Bit,
    kFirmwareKinds = kE440Bit | kE2010Bit,
    kSingleSampleKinds = kE154Bit | kE140Bit | kE440Bit,
    kDacStreamKinds = kE140Bit | kE440Bit,
};

// A service thread calls its stream's stop operation twice: before it starts the stream, and in the stop
// sequence.
constexpr unsigned kStopBeforeStart = 1;
constexpr unsigned kStopSequence = 2;

struct Site {
    const char *what;
    Call call;
    unsigned kinds;
    bool onProbe; // the fault is on the probe object, not on the module's own
    int op;
    unsigned nth; // the failing call, counted from the call under test; 0: every call
    // What the call under test returns; for a stream, what its stop returns. Ignored for a close.
    int result;
    bool openAfter;       // a module is open after the call
    bool firmwareStopped; // the module's firmware does not run before the call
    bool afterPackets;    // a stream's fault comes once packets have flowed
};

// clang-format off
const Site kSites[] = {
    // The probe object's calls, then the kind's, in the order of the opening steps. A release's result
    // is ignored: the old module's (the first release of the kind) and the probe's.
    {"probe_not_created",      Call::Open, kEveryKind, true,  QXSIM_OP_CREATE,             0, 0, false, false, false},
    {"no_slot_opens",          Call::Open, kEveryKind, true,  QXSIM_OP_OPEN_SLOT,          0, 0, false, false, false},
    {"name_unread",            Call::Open, kEveryKind, true,  QXSIM_OP_QUERY_MODULE_NAME,  0, 0, false, false, false},
    {"probe_release_fails",    Call::Open, kEveryKind, true,  QXSIM_OP_RELEASE_INSTANCE,   0, 1, true,  false, false},
    {"old_release_fails",      Call::Open, kEveryKind, false, QXSIM_OP_RELEASE_INSTANCE,   1, 1, true,  false, false},
    {"object_not_created",     Call::Open, kEveryKind, false, QXSIM_OP_CREATE,             0, 0, false, false, false},
    {"slot_does_not_open",     Call::Open, kEveryKind, false, QXSIM_OP_OPEN_SLOT,          0, 0, false, false, false},
    {"handle_invalid",         Call::Open, kEveryKind, false, QXSIM_OP_QUERY_HANDLE,       0, 0, false, false, false},
    {"speed_unread",           Call::Open, kEveryKind, false, QXSIM_OP_QUERY_USB_SPEED,    0, 0, false, false, false},
    {"first_probe_fails",      Call::Open, kFirmwareKinds, false, QXSIM_OP_PROBE_FIRMWARE, 1, 1, true,  false, false},
    {"firmware_never_runs",    Call::Open, kFirmwareKinds, false, QXSIM_OP_PROBE_FIRMWARE, 0, 0, false, false, false},
    {"load_fails",             Call::Open, kFirmwareKinds, false, QXSIM_OP_LOAD_FIRMWARE,  0, 0, false, true,  false},
    {"second_probe_fails",     Call::Open, kFirmwareKinds, false, QXSIM_OP_PROBE_FIRMWARE, 2, 0, false, true,  false},
    {"description_unread",     Call::Open, kEveryKind, false, QXSIM_OP_QUERY_DESCRIPTION,  0, 0, false, false, false},

    {"release_fails",          Call::Close, kEveryKind, false, QXSIM_OP_RELEASE_INSTANCE,  0, 0, false, false, false},

    {"first_query",            Call::AdcPars, kEveryKind, false, QXSIM_OP_QUERY_ADC_PARS,  1, 0, true, false, false},
    {"apply",                  Call::AdcPars, kEveryKind, false, QXSIM_OP_APPLY_ADC_PARS,  0, 0, true, false, false},
    {"second_query",           Call::AdcPars, kEveryKind, false, QXSIM_OP_QUERY_ADC_PARS,  2, 0, true, false, false},

    {"sample",                 Call::AdcSample, kSingleSampleKinds, false, QXSIM_OP_SAMPLE_ADC, 0, 0, true, false, false},

    // The service thread's calls: its first stop, the eight first requests, the start, the requests
    // queued again while the stream runs, and the stop sequence's stop and cancellation.
    {"first_stop",             Call::AdcStream, kEveryKind, false, QXSIM_OP_STOP_ADC_STREAM,  kStopBeforeStart, 0, true, false, false},
    {"first_submit",           Call::AdcStream, kEveryKind, false, QXSIM_OP_SUBMIT_READ,      1, 0, true, false, false},
    {"eighth_submit",          Call::AdcStream, kEveryKind, false, QXSIM_OP_SUBMIT_READ,      8, 0, true, false, false},
    {"start",                  Call::AdcStream, kEveryKind, false, QXSIM_OP_START_ADC_STREAM, 1, 0, true, false, false},
    {"first_requeue",          Call::AdcStream, kEveryKind, false, QXSIM_OP_SUBMIT_READ,      9, 0, true, false, true},
    {"fortieth_submit",        Call::AdcStream, kEveryKind, false, QXSIM_OP_SUBMIT_READ,     40, 0, true, false, true},
    {"stop_sequence_stop",     Call::AdcStream, kEveryKind, false, QXSIM_OP_STOP_ADC_STREAM,  kStopSequence, 0, true, false, true},
    {"cancellation",           Call::AdcStream, kEveryKind, false, kCancellation,             0, 0, true, false, true},
    {"stop_inside_close",      Call::CloseAdcStream, kEveryKind, false, QXSIM_OP_STOP_ADC_STREAM, kStopSequence, 0, false, false, true},

    {"first_query",            Call::DacPars, kDacStreamKinds, false, QXSIM_OP_QUERY_DAC_PARS, 1, 0, true, false, false},
    {"apply",                  Call::DacPars, kDacStreamKinds, false, QXSIM_OP_APPLY_DAC_PARS, 0, 0, true, false, false},
    {"second_query",           Call::DacPars, kDacStreamKinds, false, QXSIM_OP_QUERY_DAC_PARS, 2, 0, true, false, false},

    {"output",                 Call::DacVoltage, kEveryKind, false, QXSIM_OP_SAMPLE_DAC, 0, 0, true, false, false},
    {"read",                   Call::TtlInputs,  kEveryKind, false, QXSIM_OP_READ_TTL_INPUTS,    0, 0, true, false, false},
    {"enable",                 Call::TtlOutputs, kEveryKind, false, QXSIM_OP_ENABLE_TTL_OUTPUTS, 0, 0, true, false, false},
    {"write",                  Call::TtlOutputs, kEveryKind, false, QXSIM_OP_WRITE_TTL_OUTPUTS,  0, 0, true, false, false},

    // The DAC service thread's calls: its first stop, the E440's FIFO fill, the zero packet, the start,
    // the packets queued while the stream runs, and the stop sequence's stop and device handle.
    {"first_stop",             Call::DacStream, kDacStreamKinds, false, QXSIM_OP_STOP_DAC_STREAM,  kStopBeforeStart, 0, true, false, false},
    {"fifo_fill",              Call::DacStream, kE440Bit,        false, QXSIM_OP_WRITE_DSP_BLOCK,  1, 0, true, false, false},
    {"first_packet",           Call::DacStream, kDacStreamKinds, false, QXSIM_OP_SUBMIT_WRITE,     1, 0, true, false, false},
    {"start",                  Call::DacStream, kDacStreamKinds, false, QXSIM_OP_START_DAC_STREAM, 1, 0, true, false, false},
    {"second_packet",          Call::DacStream, kDacStreamKinds, false, QXSIM_OP_SUBMIT_WRITE,     2, 0, true, false, false},
    {"tenth_packet",           Call::DacStream, kDacStreamKinds, false, QXSIM_OP_SUBMIT_WRITE,    10, 0, true, false, true},
    {"stop_sequence_stop",     Call::DacStream, kDacStreamKinds, false, QXSIM_OP_STOP_DAC_STREAM,  kStopSequence, 0, true, false, true},
    {"stop_sequence_handle",   Call::DacStream, kDacStreamKinds, false, QXSIM_OP_QUERY_HANDLE,     1, 0, true, false, true},
    {"stop_inside_close",      Call::CloseDacStream, kDacStreamKinds, false, QXSIM_OP_STOP_DAC_STREAM, kStopSequence, 0, false, false, true},
};
// clang-format on

struct Row {
    int kind;
    Site site;
};

std::vector<Row> AllRows() {
    std::vector<Row> rows;
    for (const Site &s : kSites)
        for (int kind = QXSIM_E154; kind <= QXSIM_E2010; ++kind)
            if (s.kinds & (1u << kind)) rows.push_back(Row{kind, s});
    return rows;
}

const char *const kKindNames[] = {"E154", "E140", "E440", "E2010"};

std::string RowName(const ::testing::TestParamInfo<Row> &info) {
    static const char *const calls[] = {"Open",      "Close",          "AdcPars",   "AdcSample",
                                        "AdcStream", "CloseAdcStream", "DacPars",   "DacVoltage",
                                        "TtlInputs", "TtlOutputs",     "DacStream", "CloseDacStream"};
    return std::string(kKindNames[info.param.kind]) + "_" + calls[static_cast<int>(info.param.site.call)] +
           "_" + info.param.site.what;
}

bool StreamCall(Call c) {
    return c == Call::AdcStream || c == Call::CloseAdcStream || c == Call::DacStream ||
           c == Call::CloseDacStream;
}

bool AdcStreamCall(Call c) {
    return c == Call::AdcStream || c == Call::CloseAdcStream;
}

constexpr std::uint32_t kAdcRing = 65536;
constexpr std::uint32_t kAdcPacket = 256;
constexpr std::uint32_t kDacRing = 4096;
constexpr std::uint32_t kDacPacket = 256;

class FaultMatrix : public SimTest, public ::testing::WithParamInterface<Row> {
  protected:
    void TearDown() override {
        QX_StopRealTimeAdcSampling();
        QX_StopRealTimeDacSampling();
        SimTest::TearDown();
    }

    int Kind() const { return GetParam().kind; }
    const Site &TestedSite() const { return GetParam().site; }

    // The module open and set up as the call under test needs it; the counts start from here.
    void Prepare() {
        OpenModuleOfKind(Kind());
        if (TestedSite().call == Call::AdcSample || AdcStreamCall(TestedSite().call)) {
            ASSERT_EQ(ConfigureAdcOfKind(Kind(), 1, 100.0), 1);
            ASSERT_EQ(QXSIM_SetAdcStreamCounting(kSlot, 1, 0), 1);
        }
        if (TestedSite().call == Call::DacStream || TestedSite().call == Call::CloseDacStream) {
            ASSERT_EQ(SetDacRate(), 1);
        }
        if (TestedSite().firmwareStopped) {
            ASSERT_EQ(QXSIM_SetFirmwareRunning(kSlot, 0), 1);
        }
        QXSIM_ResetCounts();
    }

    int SetDacRate(double *actual = nullptr) const {
        if (Kind() == QXSIM_E140) return QX_E140_SetDacSyncParameters(250.0, 0, 0, actual);
        return QX_E440_SetDacSyncParameters(300.0, 256, actual);
    }

    bool Arm() const {
        if (TestedSite().op == kCancellation) return QXSIM_FailAdcCancel(kSlot, 1) == 1;
        const int object = TestedSite().onProbe ? QXSIM_PROBE : Kind();
        if (TestedSite().nth == 0)
            QXSIM_FailAlways(object, TestedSite().op);
        else
            QXSIM_FailNthCall(object, TestedSite().op, TestedSite().nth);
        return true;
    }

    void Disarm() const {
        QXSIM_ClearFaults();
        QXSIM_FailAdcCancel(kSlot, 0);
        QXSIM_SetAdcStreamStalled(kSlot, 0);
        QXSIM_SetDacStreamMode(kSlot, QXSIM_DAC_PACED);
    }

    static bool AdcRingExists() {
        short s = 0;
        return QX_GetRealTimeAdcData(&s, 0, 0, 0, nullptr, nullptr, nullptr) == 1;
    }

    static bool DacRingExists() {
        const short s = 0;
        std::uint32_t processed = 0, room = 0;
        return QX_WriteRealTimeData(&s, 0, 0, &processed, &room, nullptr) == 1;
    }

    // A waiting take for a whole ring ends, and fails, once the thread has failed; from a thread that
    // goes on streaming it would get its samples well within the limit.
    static void ExpectTheHostSeesTheThreadFail() {
        std::vector<short> out(kAdcRing);
        std::uint32_t processed = 0xDEAD;
        EXPECT_EQ(QX_GetRealTimeAdcData(out.data(), kAdcRing, 60000, 1, &processed, nullptr, nullptr), 0);
        EXPECT_EQ(processed, 0u);
    }

    // The call under test; its result (a stream's: its stop's).
    int RunCall() {
        char name[32] = "untouched";
        unsigned char idx = 0xEE;
        switch (TestedSite().call) {
        case Call::Open: {
            const int r = QX_OpenModule(name, &idx);
            EXPECT_EQ(idx, r == 1 || !TestedSite().onProbe ? Kind() : 0) << "kind reported";
            if (r == 0) {
                EXPECT_STREQ(name, "untouched");
            }
            return r;
        }
        case Call::Close:
        case Call::CloseAdcStream:
        case Call::CloseDacStream:
            if (TestedSite().call != Call::Close) StartStreamAndLetItRun();
            QX_CloseModule();
            return 0;
        case Call::AdcPars: {
            double rate = -1.0;
            const unsigned short table[1] = {0};
            const int r = ConfigureAdcOfKind(Kind(), 1, 100.0, table, &rate);
            EXPECT_EQ(rate, -1.0) << "no output on a failure";
            return r;
        }
        case Call::AdcSample: {
            unsigned char ok = 7;
            EXPECT_EQ(QX_DoSingleAdcSample(0, 0, &ok), 0.0);
            return ok;
        }
        case Call::AdcStream:
        case Call::DacStream:
            StartStreamAndLetItRun();
            if (ThreadFailsBeforeTheStop()) ExpectTheThreadToFailByItself();
            return TestedSite().call == Call::AdcStream ? QX_StopRealTimeAdcSampling()
                                                        : QX_StopRealTimeDacSampling();
        case Call::DacPars:
            return RunDacPars();
        case Call::DacVoltage:
            return QX_SetDacVoltage(1.0, 0, 0);
        case Call::TtlInputs: {
            unsigned char ok = 7;
            EXPECT_EQ(QX_GetInputState(&ok), 0);
            return ok;
        }
        case Call::TtlOutputs:
            return QX_SetOutputState(0x5A5A);
        }
        return -1;
    }

    // The start gives 1 or 0, as the thread was slow or quick to fail; a fault meant for a running
    // stream waits until packets have flowed. Where the fault meets the stop, the module stalls first:
    // after a failed stop it would go on filling or reading the released packets, and stalled it keeps
    // whatever the library left queued, for the checks to see.
    void StartStreamAndLetItRun() const {
        if (AdcStreamCall(TestedSite().call)) {
            QX_StartRealTimeAdcSampling(kAdcRing, kAdcPacket);
            if (TestedSite().afterPackets) {
                EXPECT_TRUE(WaitUntil([] { return QXSIM_AdcPacketsCompleted(kSlot) >= 1; }));
            }
            if (!ThreadFailsBeforeTheStop()) QXSIM_SetAdcStreamStalled(kSlot, 1);
            return;
        }
        QX_StartRealTimeDacSampling(kDacRing, kDacPacket);
        // A ring's worth of words keeps the thread queuing packets well past the tenth.
        const std::vector<short> words(kDacRing, 0x0123);
        std::uint32_t processed = 0, room = 0;
        QX_WriteRealTimeData(words.data(), kDacRing, 0, &processed, &room, nullptr);
        if (TestedSite().afterPackets) {
            EXPECT_TRUE(WaitUntil([] { return QXSIM_DacWordsPlayed(kSlot) >= 2 * kDacPacket; }));
        }
        if (!ThreadFailsBeforeTheStop()) QXSIM_SetDacStreamMode(kSlot, QXSIM_DAC_STALLED);
    }

    // The stream's stop operation as the stop sequence calls it.
    bool FaultOnTheStopSequenceStop() const {
        const int op = TestedSite().op;
        return (op == QXSIM_OP_STOP_ADC_STREAM || op == QXSIM_OP_STOP_DAC_STREAM) &&
               TestedSite().nth == kStopSequence;
    }

    // The stop sequence's own calls (its stop, the cancellation and the device handle it asks for) fail
    // only once the host stops the stream.
    bool ThreadFailsBeforeTheStop() const {
        const int op = TestedSite().op;
        return !FaultOnTheStopSequenceStop() && op != kCancellation && op != QXSIM_OP_QUERY_HANDLE;
    }

    void ExpectTheThreadToFailByItself() const {
        if (AdcStreamCall(TestedSite().call)) {
            ExpectTheHostSeesTheThreadFail();
        } else {
            EXPECT_TRUE(WaitUntil([] { return QXSIM_DacStreamRunning(kSlot) == 0; }));
        }
    }

    // The E140 reports 0.0 on every failure; the E440 has reported the limited request before it
    // writes the module, and keeps it when the write or the read-back fails.
    int RunDacPars() const {
        double actual = -1.0;
        const int r = SetDacRate(&actual);
        const bool limitedReported = Kind() == QXSIM_E440 && TestedSite().op == QXSIM_OP_APPLY_DAC_PARS;
        const bool e440ReadBack = Kind() == QXSIM_E440 && TestedSite().nth == 2;
        EXPECT_EQ(actual, limitedReported || e440ReadBack ? 125.0 : 0.0);
        return r;
    }

    void ExpectNothingLeftOfTheStream() const {
        EXPECT_FALSE(AdcRingExists()) << "an ADC ring is left";
        EXPECT_FALSE(DacRingExists()) << "a DAC ring is left";
        EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1) << "an ADC stream is left";
        EXPECT_EQ(QX_StopRealTimeDacSampling(), 1) << "a DAC stream is left";
        EXPECT_EQ(QXSIM_AdcPendingReads(kSlot), 0u) << "reads left queued into released memory";
        EXPECT_EQ(QXSIM_PendingDacRequests(kSlot), 0u) << "writes left queued from released memory";
        // A module whose stop failed may go on converting; every other way out leaves it stopped.
        const bool stopFailed = FaultOnTheStopSequenceStop() && TestedSite().openAfter;
        if (!stopFailed) {
            EXPECT_EQ(QXSIM_AdcStreamRunning(kSlot), 0);
            EXPECT_EQ(QXSIM_DacStreamRunning(kSlot), 0);
        }
    }

    // Once the fault has gone, the same call works again on the module.
    void ExpectTheCallWorksAgain() {
        if (QXSIM_LiveObjects() == 0) {
            char name[32];
            unsigned char idx = 0;
            ASSERT_EQ(QX_OpenModule(name, &idx), 1);
            ASSERT_EQ(idx, Kind());
        }
        EXPECT_EQ(QXSIM_LiveObjects(), 1u);
        switch (TestedSite().call) {
        case Call::Open:
        case Call::Close:
            break;
        case Call::AdcPars:
        case Call::AdcSample:
        case Call::AdcStream:
        case Call::CloseAdcStream:
            ExpectAdcWorks();
            break;
        case Call::DacPars:
        case Call::DacStream:
        case Call::CloseDacStream:
            ExpectDacStreamWorks();
            break;
        case Call::DacVoltage:
            EXPECT_NE(QX_SetDacVoltage(1.0, 0, 0), 0);
            EXPECT_EQ(QXSIM_LastDacCode(kSlot, 0), Kind() == QXSIM_E154 ? 25 : 409);
            break;
        case Call::TtlInputs:
        case Call::TtlOutputs: {
            EXPECT_NE(QX_SetOutputState(0x1234), 0);
            EXPECT_EQ(QXSIM_TtlOutputs(kSlot), 0x1234u);
            unsigned char ok = 0;
            QX_GetInputState(&ok);
            EXPECT_EQ(ok, 1);
            break;
        }
        }
    }

    void ExpectAdcWorks() const {
        ASSERT_EQ(ConfigureAdcOfKind(Kind(), 1, 100.0), 1);
        if (Kind() != QXSIM_E2010) {
            unsigned char ok = 0;
            QX_DoSingleAdcSample(0, 0, &ok);
            EXPECT_EQ(ok, 1);
        }
        ASSERT_EQ(QXSIM_SetAdcStreamCounting(kSlot, 1, 7), 1);
        ASSERT_EQ(QX_StartRealTimeAdcSampling(kAdcRing, kAdcPacket), 1);
        std::vector<short> out(2000);
        std::uint32_t processed = 0;
        EXPECT_EQ(QX_GetRealTimeAdcData(out.data(), 2000, 0, 1, &processed, nullptr, nullptr), 1);
        EXPECT_EQ(processed, 2000u);
        for (std::size_t i = 0; i < 2000; ++i)
            ASSERT_EQ(out[i], static_cast<short>(7 + i)) << "sample " << i;
        EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
    }

    void ExpectDacStreamWorks() const {
        ASSERT_EQ(SetDacRate(), 1);
        // Counted before the start: the leading zero packets may play before the start returns.
        const unsigned before = QXSIM_DacWordsPlayed(kSlot);
        ASSERT_EQ(QX_StartRealTimeDacSampling(kDacRing, kDacPacket), 1);
        std::vector<short> words(3 * kDacPacket, 0x0321);
        std::uint32_t processed = 0, room = 0;
        EXPECT_EQ(QX_WriteRealTimeData(words.data(), 3 * kDacPacket, 20000, &processed, &room, nullptr), 1);
        EXPECT_TRUE(WaitUntil([&] { return QXSIM_DacWordsPlayed(kSlot) - before >= 5 * kDacPacket; }));
        EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
    }
};

TEST_P(FaultMatrix, GivesTheDocumentedResultAndLeavesAUsableLibrary) {
    Prepare();
    ASSERT_TRUE(Arm());
    const int result = RunCall();
    const bool closes = TestedSite().call == Call::Close || TestedSite().call == Call::CloseAdcStream ||
                        TestedSite().call == Call::CloseDacStream;
    if (!closes) {
        EXPECT_EQ(result, TestedSite().result);
    }
    EXPECT_EQ(QXSIM_LiveObjects(), TestedSite().openAfter ? 1u : 0u) << "interface objects held";
    if (StreamCall(TestedSite().call)) ExpectNothingLeftOfTheStream();
    Disarm();
    ExpectTheCallWorksAgain();
}

INSTANTIATE_TEST_SUITE_P(Sites, FaultMatrix, ::testing::ValuesIn(AllRows()), RowName);

// A new operation of the vendor interface gets its rows here, or this fails.
TEST(FaultMatrixCoverage, EveryOperationOfTheInterfaceFailsSomewhere) {
    for (int op = 0; op < QXSIM_OP_COUNT; ++op) {
        bool covered = false;
        for (const Site &s : kSites)
            covered = covered || s.op == op;
        EXPECT_TRUE(covered) << "operation " << op << " has no row";
    }
}

} // namespace
