// Opening, identifying and closing the module, through the simulator's slots and fault injection.
#include <cstring>
#include <string>

#include "sim_fixture.h"

namespace {

// Every test opens through the same two output buffers, so a value left by one Open() is still
// there when the next one in that test runs.
class Connection : public SimTest {
  protected:
    int Open() { return QX_OpenModule(name, &idx); }

    // The longest name expected here has 25 characters; with its terminator and the guard byte
    // behind it, 27 of the 32 bytes are looked at.
    char name[32] = {};
    // 0xEE is neither a kind's index (0 to 3) nor 255, so a first Open() that never writes the
    // index fails the comparison.
    unsigned char idx = 0xEE;
};

struct NameCase {
    const char *reported;
    int kind; // the kind whose object the library must ask for; -1 when the name is unknown
    unsigned char expectedIdx;
};

class ReportedName : public Connection, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ReportedName, SelectsKindByWholeNameIgnoringCase) {
    const NameCase &c = GetParam();
    // The module in the slot is of the kind the name implies, so a recognised name opens it.
    ASSERT_EQ(QXSIM_PlaceModule(0, c.kind < 0 ? QXSIM_E440 : c.kind, c.reported), 1);
    // With the firmware running there is nothing to load, so the name alone decides the result.
    QXSIM_SetFirmwareRunning(0, 1);
    EXPECT_EQ(Open(), c.kind >= 0 ? 1 : 0);
    EXPECT_EQ(idx, c.expectedIdx);
    // An unknown name must be turned down before an object of any kind is made, and the probe
    // object must be gone too. The loop needs the kind constants to be consecutive from E154 to
    // E2010.
    if (c.kind < 0) {
        EXPECT_EQ(QXSIM_LiveObjects(), 0u);
        for (int k = QXSIM_E154; k <= QXSIM_E2010; ++k)
            EXPECT_EQ(QXSIM_CallCount(k, QXSIM_OP_CREATE), 0u);
    }
}

// The unknown names are near misses: "e14O" ends in a letter O, "E2010" lacks the hyphen, "E44" is
// only a prefix and "E4400" has one character too many.
INSTANTIATE_TEST_SUITE_P(
    Names, ReportedName,
    ::testing::Values(NameCase{"E154", QXSIM_E154, 0}, NameCase{"E140", QXSIM_E140, 1},
                      NameCase{"E440", QXSIM_E440, 2}, NameCase{"E20-10", QXSIM_E2010, 3},
                      NameCase{"e440", QXSIM_E440, 2}, NameCase{"e20-10", QXSIM_E2010, 3},
                      NameCase{"e14O", -1, 255}, NameCase{"E2010", -1, 255}, NameCase{"E44", -1, 255},
                      NameCase{"E4400", -1, 255}, NameCase{"XYZ", -1, 255}, NameCase{"", -1, 255}));

TEST_F(Connection, OnlyTheFirstOccupiedSlotIsConsidered) {
    QXSIM_PlaceModule(3, QXSIM_E440, "XYZ");
    QXSIM_PlaceModule(5, QXSIM_E140, nullptr);
    EXPECT_EQ(Open(), 0);
    EXPECT_EQ(idx, 255);
    // Slots 0 to 2 are empty and slot 3 opens, which makes four attempts; the search ends there
    // although slot 5 holds a module with a known name.
    EXPECT_EQ(QXSIM_CallCount(QXSIM_PROBE, QXSIM_OP_OPEN_SLOT), 4u); // slots 0..3
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E140, QXSIM_OP_CREATE), 0u);

    QXSIM_ClearSlot(3);
    EXPECT_EQ(Open(), 1);
    EXPECT_EQ(idx, 1);
    EXPECT_STREQ(name, "E140A");
}

TEST_F(Connection, NoModuleInAnySlotFailsWithIndexZero) {
    EXPECT_EQ(Open(), 0);
    // Index 255 is kept for a name that was read but not recognised. 0 is also the E154's index,
    // so only the return value tells an empty bus from an opened E154.
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(QXSIM_CallCount(QXSIM_PROBE, QXSIM_OP_OPEN_SLOT), unsigned{QX_SLOT_COUNT});
    EXPECT_EQ(QXSIM_LiveObjects(), 0u);
}

struct FirmwareCase {
    int kind;
    bool running;
    unsigned probes;
    unsigned loads;
};

class Firmware : public Connection, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(Firmware, IsLoadedOnlyWhenItDoesNotRunYet) {
    const FirmwareCase &c = GetParam();
    QXSIM_PlaceModule(0, c.kind, nullptr);
    QXSIM_SetFirmwareRunning(0, c.running);
    EXPECT_EQ(Open(), 1);
    EXPECT_EQ(QXSIM_CallCount(c.kind, QXSIM_OP_PROBE_FIRMWARE), c.probes);
    EXPECT_EQ(QXSIM_CallCount(c.kind, QXSIM_OP_LOAD_FIRMWARE), c.loads);
    // Opening leaves an E440 or E2010 running in either case, while for the other kinds the state
    // stays as the test set it.
    EXPECT_EQ(QXSIM_FirmwareRunning(0), c.kind == QXSIM_E440 || c.kind == QXSIM_E2010 ? 1 : c.running);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Firmware,
    ::testing::Values(FirmwareCase{QXSIM_E440, false, 2, 1}, FirmwareCase{QXSIM_E440, true, 1, 0},
                      FirmwareCase{QXSIM_E2010, false, 2, 1}, FirmwareCase{QXSIM_E2010, true, 1, 0},
                      FirmwareCase{QXSIM_E154, false, 0, 0}, FirmwareCase{QXSIM_E140, false, 0, 0}));

// The kind comes from the module name the slot reports, not from the device name set here, so even
// an empty device name opens. A zero revision adds no character.
TEST_F(Connection, NameIsDeviceNameFollowedByRevision) {
    const struct {
        const char *device;
        char revision;
        const char *expected;
    } cases[] = {{"E440", 'E', "E440E"},
                 {"E440", 0, "E440"},
                 {"ABCDEFGHIJKLMNOPQRSTUVWX", 'Z', "ABCDEFGHIJKLMNOPQRSTUVWXZ"},
                 {"", 'C', "C"}};
    for (const auto &c : cases) {
        QXSIM_PlaceModule(0, QXSIM_E440, nullptr);
        QXSIM_SetDeviceName(0, c.device, c.revision);
        // The fill must come before Open(): it keeps an old terminator from hiding a missing one,
        // and marks the bytes the library must not touch.
        std::memset(name, 0x7F, sizeof name);
        EXPECT_EQ(Open(), 1) << c.device;
        EXPECT_STREQ(name, c.expected);
        // For "E440E" the terminator is at index 5, so index 6 must still hold the fill.
        EXPECT_EQ(name[std::strlen(c.expected) + 1], 0x7F) << "wrote past the name";
    }
}

struct FailureCase {
    const char *what;
    // The object whose call fails: QXSIM_PROBE for the one that searches the slots and reads the
    // name, otherwise the object of the recognised kind.
    int kind;
    int op;
    unsigned nth; // 0: every call
    unsigned char expectedIdx;
};

class OpenFailure : public Connection, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpenFailure, LeavesNoObjectAndTheOldModuleClosed) {
    const FailureCase &c = GetParam();
    QXSIM_PlaceModule(0, QXSIM_E440, nullptr);
    ASSERT_EQ(Open(), 1);
    // The first, successful opening must not count, or the release figures below would not be
    // those of the failing one.
    QXSIM_ResetCounts();
    std::strcpy(name, "untouched");

    // This step fails through the handle the slot hands out, not through a failing call, so it has
    // its own switch.
    if (c.op == QXSIM_OP_QUERY_HANDLE)
        QXSIM_SetInvalidHandle(0, 1);
    else if (c.nth == 0)
        QXSIM_FailAlways(c.kind, c.op);
    else
        QXSIM_FailNthCall(c.kind, c.op, c.nth);
    // The first opening left the firmware running. Unless it is stopped again, the second one
    // would neither load nor probe twice, and the fault would never be reached.
    if (c.op == QXSIM_OP_LOAD_FIRMWARE || c.op == QXSIM_OP_PROBE_FIRMWARE) QXSIM_SetFirmwareRunning(0, 0);

    EXPECT_EQ(Open(), 0);
    EXPECT_EQ(idx, c.expectedIdx);
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(QXSIM_LiveObjects(), 0u);
    // If the probe stage or the creation itself fails, there is no new E440 object and the old
    // module's release is the only one. A later failure, such as in "speed", adds the release of
    // the new object, which makes two.
    const bool kindObjectMade = c.kind != QXSIM_PROBE && c.op != QXSIM_OP_CREATE;
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E440, QXSIM_OP_RELEASE_INSTANCE), kindObjectMade ? 2u : 1u)
        << "the old module and the failed object are released";
}

// The expected index is 0 while the name is not yet known and 2, the E440's, from the creation of
// its object on. "second probe" fails call 2 because the first probe has to lead to a load.
INSTANTIATE_TEST_SUITE_P(
    Steps, OpenFailure,
    ::testing::Values(FailureCase{"probe object", QXSIM_PROBE, QXSIM_OP_CREATE, 0, 0},
                      FailureCase{"no slot opens", QXSIM_PROBE, QXSIM_OP_OPEN_SLOT, 0, 0},
                      FailureCase{"name", QXSIM_PROBE, QXSIM_OP_QUERY_MODULE_NAME, 0, 0},
                      FailureCase{"kind object", QXSIM_E440, QXSIM_OP_CREATE, 0, 2},
                      FailureCase{"slot", QXSIM_E440, QXSIM_OP_OPEN_SLOT, 0, 2},
                      FailureCase{"handle", QXSIM_E440, QXSIM_OP_QUERY_HANDLE, 0, 2},
                      FailureCase{"speed", QXSIM_E440, QXSIM_OP_QUERY_USB_SPEED, 0, 2},
                      FailureCase{"load", QXSIM_E440, QXSIM_OP_LOAD_FIRMWARE, 0, 2},
                      FailureCase{"second probe", QXSIM_E440, QXSIM_OP_PROBE_FIRMWARE, 2, 2},
                      FailureCase{"description", QXSIM_E440, QXSIM_OP_QUERY_DESCRIPTION, 0, 2}),
    [](const ::testing::TestParamInfo<FailureCase> &test) {
        // GoogleTest takes only letters, digits and underscores in a parameter name, so "second
        // probe" becomes "second_probe".
        std::string n = test.param.what;
        for (char &ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

// The kind after a failed open, as a conversion that depends on it shows: 5 V is 127 codes on an E154
// and 2047 on the other kinds. An unknown name leaves the kind as it was; a failure after the name was
// recognised leaves the new kind.
TEST_F(Connection, AFailedOpenLeavesTheKindItHadRecognised) {
    // The conversion works without an open module, for the kind remembered last, so it can be
    // asked after a failed open. Flag 0 keeps the calibration out of the result.
    auto codeForFiveVolts = [] {
        const double volts = 5.0;
        short code = 0;
        EXPECT_EQ(QX_ProcessDacData(&volts, 1, 0, &code), 1);
        return code;
    };
    QXSIM_PlaceModule(0, QXSIM_E140, nullptr);
    ASSERT_EQ(Open(), 1);
    QX_CloseModule();
    // The baseline: closing does not reset the kind, so a later change can only come from the
    // failed opens.
    ASSERT_EQ(codeForFiveVolts(), 2047);

    QXSIM_PlaceModule(0, QXSIM_E154, "XYZ");
    EXPECT_EQ(Open(), 0);
    EXPECT_EQ(idx, 255);
    EXPECT_EQ(codeForFiveVolts(), 2047) << "an unknown name changed the kind";

    QXSIM_PlaceModule(0, QXSIM_E154, nullptr);
    // The description is read after the name was recognised, so this open fails with the kind
    // already switched from E140 to E154.
    QXSIM_FailAlways(QXSIM_E154, QXSIM_OP_QUERY_DESCRIPTION);
    EXPECT_EQ(Open(), 0);
    EXPECT_EQ(idx, QXSIM_E154);
    EXPECT_EQ(codeForFiveVolts(), 127) << "the kind recognised before the failure";
}

// The E2010's probe takes one argument, always 0; the simulator refuses any other.
TEST_F(Connection, TheE2010sFirmwareIsProbedWithZero) {
    for (int running : {1, 0}) {
        QXSIM_PlaceModule(0, QXSIM_E2010, nullptr);
        QXSIM_SetFirmwareRunning(0, running);
        // Without the reset, the second pass would add the first pass's probe to its own two and
        // see three.
        QXSIM_ResetCounts();
        EXPECT_EQ(Open(), 1);
        // Running firmware: one probe. Else probe, load, probe again.
        EXPECT_EQ(QXSIM_CallCount(QXSIM_E2010, QXSIM_OP_PROBE_FIRMWARE), running ? 1u : 2u);
        EXPECT_EQ(QXSIM_CallCount(QXSIM_E2010, QXSIM_OP_LOAD_FIRMWARE), running ? 0u : 1u);
    }
}

// The arguments are checked before the old module is closed, so a bad call costs the caller
// nothing: no release, no probe object, and the open module remains.
TEST_F(Connection, NullIndexOrNameFailsBeforeAnyStep) {
    QXSIM_PlaceModule(0, QXSIM_E440, nullptr);
    ASSERT_EQ(Open(), 1);
    QXSIM_ResetCounts();
    EXPECT_EQ(QX_OpenModule(name, nullptr), 0);
    EXPECT_EQ(QX_OpenModule(nullptr, &idx), 0);
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E440, QXSIM_OP_RELEASE_INSTANCE), 0u);
    EXPECT_EQ(QXSIM_CallCount(QXSIM_PROBE, QXSIM_OP_CREATE), 0u);
    EXPECT_EQ(QXSIM_LiveObjects(), 1u) << "the open module stays open";
}

TEST_F(Connection, ReopeningClosesTheOldModuleFirst) {
    QXSIM_PlaceModule(0, QXSIM_E440, nullptr);
    ASSERT_EQ(Open(), 1);
    ASSERT_EQ(Open(), 1);
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E440, QXSIM_OP_CREATE), 2u);
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E440, QXSIM_OP_RELEASE_INSTANCE), 1u);
    // Two objects made and one released leave one; a total of one also shows that neither opening
    // left its probe object behind.
    EXPECT_EQ(QXSIM_LiveObjects(), 1u);
}

TEST_F(Connection, CloseIsHarmlessWithoutModuleAndWhenRepeated) {
    QX_CloseModule();
    EXPECT_EQ(QXSIM_LiveObjects(), 0u);
    QXSIM_PlaceModule(0, QXSIM_E154, nullptr);
    ASSERT_EQ(Open(), 1);
    QX_CloseModule();
    QX_CloseModule();
    // The second close must find nothing left to release; a count of 2 would mean the same object
    // was released twice.
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E154, QXSIM_OP_RELEASE_INSTANCE), 1u);
    EXPECT_EQ(QXSIM_LiveObjects(), 0u);
}

TEST_F(Connection, DllVersionNeedsNoModule) {
    EXPECT_EQ(QX_GetDllVersion(), 0x00030005u);
}

} // namespace
