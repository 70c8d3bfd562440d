// The digital lines of every kind: the input word with its success flag, and the outputs, enabled once per
// opened module before their first write.
#include "sim_fixture.h"

namespace {

class DigitalLines : public SimTest, public ::testing::WithParamInterface<int> {
  protected:
    int Kind() const { return GetParam(); }
    unsigned Calls(int op) const { return QXSIM_CallCount(Kind(), op); }
    // Goes through the library alone and leaves the simulator as it is: the module stays in slot 0
    // and the call counts run on across the two opens.
    void Reopen() {
        QX_CloseModule();
        char name[32];
        unsigned char idx = 0;
        ASSERT_EQ(QX_OpenModule(name, &idx), 1);
    }
};

TEST_P(DigitalLines, InputWordAndItsFlag) {
    // 0x55 is neither flag value, so a call that leaves the flag unwritten fails the check. It is
    // set again before each case because the previous read overwrote it.
    unsigned char ok = 0x55;
    EXPECT_EQ(QX_GetInputState(&ok), 0);
    EXPECT_EQ(ok, 0) << "no module open";
    OpenModuleOfKind(Kind());

    const struct {
        std::uint16_t lines;
        bool fails;
        unsigned short word;
        unsigned char flag;
    } cases[] = {{0x0000, false, 0x0000, 1},
                 {0xFFFF, false, 0xFFFF, 1},
                 {0x8001, false, 0x8001, 1},
                 {0x1234, true, 0, 0}};
    for (const auto &c : cases) {
        QXSIM_SetTtlInputs(0, c.lines);
        // Three reads have already succeeded by the failing case, so 1 counts from this call on:
        // the next read fails, and the one after it works again.
        if (c.fails) QXSIM_FailNthCall(Kind(), QXSIM_OP_READ_TTL_INPUTS, 1);
        ok = 0x55;
        EXPECT_EQ(QX_GetInputState(&ok), c.word);
        EXPECT_EQ(ok, c.flag) << "lines " << c.lines;
    }
    QXSIM_SetTtlInputs(0, 0x4321);
    // The flag is optional: with a null pointer the word still comes back.
    EXPECT_EQ(QX_GetInputState(nullptr), 0x4321);
}

TEST_P(DigitalLines, OutputsAreEnabledOnceAndWrittenWithAllSixteenBits) {
    EXPECT_EQ(QX_SetOutputState(1), 0) << "no module open";
    OpenModuleOfKind(Kind());
    EXPECT_NE(QX_SetOutputState(0xA5C3), 0);
    // The second write sets all the bits, so the checks below see the latest word and the upper
    // byte, while the enable count stays at 1.
    EXPECT_NE(QX_SetOutputState(0xFFFF), 0);
    EXPECT_EQ(Calls(QXSIM_OP_ENABLE_TTL_OUTPUTS), 1u);
    EXPECT_EQ(Calls(QXSIM_OP_WRITE_TTL_OUTPUTS), 2u);
    EXPECT_EQ(QXSIM_TtlOutputs(0), 0xFFFFu);
    unsigned char ok = 0;
    EXPECT_EQ(QX_GetInputState(&ok), 0xFFFF) << "the inputs read back the outputs";

    Reopen();
    EXPECT_NE(QX_SetOutputState(0x0001), 0);
    // The count includes the enable from before the reopen: one for each open makes 2.
    EXPECT_EQ(Calls(QXSIM_OP_ENABLE_TTL_OUTPUTS), 2u) << "a new open enables again";
}

// The outputs may count as enabled only after the enable succeeds. The first call stops at the
// failed enable with no write; the second enables again and writes, so the enable count of 2
// includes the failed attempt.
TEST_P(DigitalLines, FailedEnableIsTriedAgainAndWritesNothing) {
    OpenModuleOfKind(Kind());
    QXSIM_FailNthCall(Kind(), QXSIM_OP_ENABLE_TTL_OUTPUTS, 1);
    EXPECT_EQ(QX_SetOutputState(0x00F0), 0);
    EXPECT_EQ(Calls(QXSIM_OP_WRITE_TTL_OUTPUTS), 0u);
    EXPECT_NE(QX_SetOutputState(0x00F0), 0);
    EXPECT_EQ(Calls(QXSIM_OP_ENABLE_TTL_OUTPUTS), 2u);
    EXPECT_EQ(QXSIM_TtlOutputs(0), 0x00F0u);
}

// Here the enable succeeds and only the write fails, so the retry goes straight to the write: two
// calls, one enable.
TEST_P(DigitalLines, FailedWriteKeepsTheOutputsEnabled) {
    OpenModuleOfKind(Kind());
    QXSIM_FailNthCall(Kind(), QXSIM_OP_WRITE_TTL_OUTPUTS, 1);
    EXPECT_EQ(QX_SetOutputState(0x0F00), 0);
    EXPECT_NE(QX_SetOutputState(0x0F00), 0);
    EXPECT_EQ(Calls(QXSIM_OP_ENABLE_TTL_OUTPUTS), 1u);
    EXPECT_EQ(QXSIM_TtlOutputsEnabled(0), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DigitalLines,
                         ::testing::Values(QXSIM_E154, QXSIM_E140, QXSIM_E440, QXSIM_E2010));

} // namespace
