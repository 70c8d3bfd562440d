// The DAC stream parameters of the E140 and the E440: the rate limit, what reaches the module, what the
// host is told back, and every way the exchange can fail.
#include <string>

#include "sim_fixture.h"

namespace {

// Stored in the output before a call, so a test can tell a rate that was never written from one
// written as 0.0.
constexpr double kUntouched = 42.0;

// Both wrappers have the same signature, so a table row can pick either with a conditional
// expression. Here the two flags are fixed at 0.
int SetE140(double rate, double *actual) {
    return QX_E140_SetDacSyncParameters(rate, 0, 0, actual);
}
// The FIFO length of 1000 is one the library accepts, so the outcome depends on the rate and the
// module alone.
int SetE440(double rate, double *actual) {
    return QX_E440_SetDacSyncParameters(rate, 1000, actual);
}

// Adds up queries and applies over the whole range of kinds, so a request that went to the wrong
// kind is counted too. The loop relies on the kind constants being consecutive.
unsigned DacParameterCalls() {
    unsigned calls = 0;
    for (int kind = QXSIM_E154; kind <= QXSIM_E2010; ++kind)
        calls +=
            QXSIM_CallCount(kind, QXSIM_OP_QUERY_DAC_PARS) + QXSIM_CallCount(kind, QXSIM_OP_APPLY_DAC_PARS);
    return calls;
}

double ModuleRate() {
    double rate = 0.0;
    // EXPECT, because gtest's ASSERT macros need a function that returns void. If the read fails,
    // the caller gets 0.0.
    EXPECT_EQ(QXSIM_GetDacSettings(0, &rate, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    return rate;
}

struct RateCase {
    int kind;
    double requested;
    double sent; // what the module is asked for
};

class DacParams : public SimTest {};

class DacRate : public SimTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(DacRate, IsLimitedOnlyFromAboveAndReportedAsTheModuleSetIt) {
    const RateCase &c = GetParam();
    OpenModuleOfKind(c.kind);
    double actual = kUntouched;
    EXPECT_EQ((c.kind == QXSIM_E140 ? SetE140 : SetE440)(c.requested, &actual), 1);
    // Exact comparison is right here: the request is either passed on as it is or replaced by the
    // limit, with no arithmetic on it.
    EXPECT_EQ(QXSIM_RequestedDacRate(0), c.sent);
    EXPECT_EQ(actual, ModuleRate());
    EXPECT_GT(actual, 0.0) << "the module's clock gives every request a rate";
}

// The limits are 200 for the E140 and 125 for the E440, each tried above, at and below. There is
// no lower limit: -5.0 reaches the module as -5.0.
INSTANTIATE_TEST_SUITE_P(
    Limits, DacRate,
    ::testing::Values(RateCase{QXSIM_E140, 250.0, 200.0}, RateCase{QXSIM_E140, 200.0, 200.0},
                      RateCase{QXSIM_E140, 150.0, 150.0}, RateCase{QXSIM_E140, 0.0, 0.0},
                      RateCase{QXSIM_E140, -5.0, -5.0}, RateCase{QXSIM_E440, 300.0, 125.0},
                      RateCase{QXSIM_E440, 125.0, 125.0}, RateCase{QXSIM_E440, 33.3, 33.3},
                      RateCase{QXSIM_E440, 0.0, 0.0}, RateCase{QXSIM_E440, -1.0, -1.0}));

TEST_F(DacParams, E140RateIsTheOneTheModuleClockGives) {
    OpenModuleOfKind(QXSIM_E140);
    double actual = 0.0;
    ASSERT_EQ(SetE140(150.0, &actual), 1);
    // 16000 / 150 is 106.67; the divider is the whole number 107, which gives about 149.53.
    EXPECT_DOUBLE_EQ(actual, 16000.0 / 107) << "not the request: the module's divider";
}

TEST_F(DacParams, E140FlagsGoToTheModuleUnchanged) {
    OpenModuleOfKind(QXSIM_E140);
    // The two flags differ, so swapping them on the way to the module would show.
    ASSERT_EQ(QX_E140_SetDacSyncParameters(100.0, 7, 200, nullptr), 1) << "a null _actualRate is skipped";
    unsigned sync = 0, zero = 0;
    ASSERT_EQ(QXSIM_GetDacSettings(0, nullptr, &sync, &zero, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(sync, 7u);
    EXPECT_EQ(zero, 200u);
}

TEST_F(DacParams, E440FifoLengthPassesUnchangedAtTheFixedBase) {
    OpenModuleOfKind(QXSIM_E440);
    // No FIFO, an ordinary one, and the longest, which ends exactly where the processor's memory
    // does.
    const unsigned short lengths[] = {0, 1000, QX_E440_DSP_MEMORY_WORDS - QX_E440_DAC_FIFO_BASE};
    for (unsigned short length : lengths) {
        ASSERT_EQ(QX_E440_SetDacSyncParameters(100.0, length, nullptr), 1);
        unsigned base = 0, fifoLength = 0;
        int enabled = 0;
        ASSERT_EQ(QXSIM_GetDacSettings(0, nullptr, nullptr, nullptr, &enabled, &base, &fifoLength), 1);
        EXPECT_EQ(base, unsigned{QX_E440_DAC_FIFO_BASE});
        EXPECT_EQ(fifoLength, length);
        // The DAC is enabled even when the FIFO length is 0.
        EXPECT_EQ(enabled, 1);
    }
}

// The stream fills the FIFO at its start: one that runs past the processor's memory is refused here, before
// the module is asked, and the module keeps the FIFO it had.
TEST_F(DacParams, E440FifoPastTheProcessorsMemoryIsRefused) {
    OpenModuleOfKind(QXSIM_E440);
    // An accepted FIFO of 1000 words comes first, so the end of the test can show that the
    // refusals left it in place.
    ASSERT_EQ(QX_E440_SetDacSyncParameters(100.0, 1000, nullptr), 1);
    // Without this the accepted call's own apply would be counted below.
    QXSIM_ResetCounts();
    // 0x1001 is one word too long: from base 0x3000 it ends at 0x4001. 0xFFFF catches a sum kept
    // in 16 bits: 0x3000 + 0xFFFF would wrap to 0x2FFF and seem to fit.
    for (unsigned length : {0x1001u, 0x4000u, 0xFFFFu}) {
        double rate = -1;
        EXPECT_EQ(QX_E440_SetDacSyncParameters(100.0, static_cast<unsigned short>(length), &rate), 0)
            << length;
        char reason[200];
        EXPECT_EQ(QX_GetLastError(reason, sizeof reason), QX_ERR_ARGUMENT);
        EXPECT_NE(std::string(reason).find("runs past the processor's 0x4000 words"), std::string::npos)
            << reason;
    }
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E440, QXSIM_OP_APPLY_DAC_PARS), 0u);
    unsigned fifoLength = 0;
    ASSERT_EQ(QXSIM_GetDacSettings(0, nullptr, nullptr, nullptr, nullptr, nullptr, &fifoLength), 1);
    EXPECT_EQ(fifoLength, 1000u);
}

struct FailureCase {
    // Becomes the test's name, so it must be unique and hold only letters, digits and underscores.
    const char *what;
    int kind;    // the module open, -1 for none
    bool hasDac; // what its description says
    bool e140;   // which operation is called
    int op;      // the failing module operation, -1 for none
    // Which call of op fails, counted from 1; 0 in the rows where op is -1.
    unsigned nth;
    // kUntouched where the output must not be written at all.
    double actualAfter;
    bool moduleCalled;
};

class DacParamsFailure : public SimTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DacParamsFailure, ReturnsZeroAndReportsTheRateOfItsRow) {
    const FailureCase &c = GetParam();
    if (c.kind >= 0) {
        // Set up step by step, since the row's DAC flag is set after the module is placed and
        // before it is opened.
        ASSERT_EQ(QXSIM_PlaceModule(0, c.kind, nullptr), 1);
        QXSIM_SetFirmwareRunning(0, 1);
        QXSIM_SetHasDac(0, c.hasDac);
        char name[32];
        unsigned char idx = 0;
        ASSERT_EQ(QX_OpenModule(name, &idx), 1);
        // From here the counts cover just the call under test, not what opening the module did.
        QXSIM_ResetCounts();
    }
    if (c.op >= 0) QXSIM_FailNthCall(c.kind, c.op, c.nth);
    double actual = kUntouched;
    // 300.0 is above both limits, so a reported 125.0 can only be the limited rate, not the
    // request.
    EXPECT_EQ((c.e140 ? SetE140 : SetE440)(300.0, &actual), 0);
    EXPECT_EQ(actual, c.actualAfter);
    EXPECT_EQ(DacParameterCalls() > 0, c.moduleCalled);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DacParamsFailure,
    ::testing::Values(
        FailureCase{"E140_no_module", -1, true, true, -1, 0, kUntouched, false},
        FailureCase{"E440_no_module", -1, true, false, -1, 0, kUntouched, false},
        FailureCase{"E140_on_E440", QXSIM_E440, true, true, -1, 0, 0.0, false},
        FailureCase{"E440_on_E140", QXSIM_E140, true, false, -1, 0, 0.0, false},
        FailureCase{"E140_on_E154", QXSIM_E154, true, true, -1, 0, 0.0, false},
        FailureCase{"E440_on_E2010", QXSIM_E2010, true, false, -1, 0, 0.0, false},
        FailureCase{"E140_without_DAC", QXSIM_E140, false, true, -1, 0, 0.0, false},
        FailureCase{"E440_without_DAC", QXSIM_E440, false, false, -1, 0, 0.0, false},
        FailureCase{"E140_first_query", QXSIM_E140, true, true, QXSIM_OP_QUERY_DAC_PARS, 1, 0.0, true},
        FailureCase{"E440_first_query", QXSIM_E440, true, false, QXSIM_OP_QUERY_DAC_PARS, 1, 0.0, true},
        FailureCase{"E140_apply", QXSIM_E140, true, true, QXSIM_OP_APPLY_DAC_PARS, 1, 0.0, true},
        FailureCase{"E440_apply", QXSIM_E440, true, false, QXSIM_OP_APPLY_DAC_PARS, 1, 125.0, true},
        FailureCase{"E140_second_query", QXSIM_E140, true, true, QXSIM_OP_QUERY_DAC_PARS, 2, 0.0, true},
        FailureCase{"E440_second_query", QXSIM_E440, true, false, QXSIM_OP_QUERY_DAC_PARS, 2, 125.0, true}),
    [](const ::testing::TestParamInfo<FailureCase> &test) { return std::string(test.param.what); });

} // namespace
