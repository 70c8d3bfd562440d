// Volts to DAC codes: single outputs on a DAC channel and stream arrays for the two channels, with and
// without the module's stored calibration.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <limits>
#include <vector>

#include "sim_fixture.h"

namespace {

class DacOutput : public SimTest {
  protected:
    // Opens a module of the kind in slot 0 with the revision character and the calibration given.
    void OpenWith(int kind, char revision) {
        OpenModuleOfKind(kind, [&] {
            QXSIM_SetDeviceName(0, kind == QXSIM_E2010 ? "E20-10" : "E1x0", revision);
            for (const auto &c : kCalibration)
                QXSIM_SetDacCalibration(0, c.entry, c.offset, c.scale);
        });
    }

    // The code of the voltage alone at position i of a stream: at an odd position it is channel 1's.
    static short SingleCode(double volts, std::size_t i, unsigned char needCalibr) {
        const double pair[2] = {0.0, volts};
        short codes[2] = {};
        EXPECT_EQ(QX_ProcessDacData(i % 2 ? pair : pair + 1, i % 2 ? 2 : 1, needCalibr, codes), 1);
        return codes[i % 2];
    }

    static short Converted(double volts, unsigned char needCalibr) {
        short code = 0x5555;
        EXPECT_EQ(QX_ProcessDacData(&volts, 1, needCalibr, &code), 1);
        return code;
    }

    struct Entry {
        unsigned entry;
        double offset, scale;
    };
    static constexpr Entry kCalibration[] = {{0, 10.0, 2.0}, {1, -4.0, 0.5}, {5, 1.5, 1.25}};
};

struct CodeCase {
    int kind;
    double volts;
    short code;
};

class VoltsToCode : public DacOutput, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(VoltsToCode, TruncatesTowardZeroAndSaturatesAtTheCodesLimits) {
    const CodeCase &c = GetParam();
    OpenWith(c.kind, 'A');
    EXPECT_EQ(QX_SetDacVoltage(c.volts, 0, 0), 1);
    EXPECT_EQ(QXSIM_LastDacCode(0, 0), c.code);
    EXPECT_EQ(Converted(c.volts, 0), c.code);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, VoltsToCode,
    ::testing::Values(CodeCase{QXSIM_E140, 5.0, 2047}, CodeCase{QXSIM_E140, -5.0, -2047},
                      CodeCase{QXSIM_E440, 1.0, 409}, CodeCase{QXSIM_E2010, 0.1, 40},
                      CodeCase{QXSIM_E140, 2.5, 1023}, CodeCase{QXSIM_E140, -2.5, -1023},
                      CodeCase{QXSIM_E140, 6.0, 2456}, CodeCase{QXSIM_E154, 5.0, 127},
                      CodeCase{QXSIM_E154, 1.0, 25}, CodeCase{QXSIM_E440, 0.0, 0},
                      CodeCase{QXSIM_E140, 80.03, 32764}, CodeCase{QXSIM_E140, 99.0, 32767},
                      CodeCase{QXSIM_E140, -99.0, -32768}, CodeCase{QXSIM_E140, 80.06, 32767},
                      CodeCase{QXSIM_E440, 1e10, 32767}, CodeCase{QXSIM_E440, -1e10, -32768},
                      CodeCase{QXSIM_E440, 1e15, 32767}, CodeCase{QXSIM_E154, 1e300, 32767},
                      CodeCase{QXSIM_E140, kInf, 32767}, CodeCase{QXSIM_E140, -kInf, -32768}));

// A voltage beyond what a code can carry puts out the nearer limit, also after calibration; a single NaN
// voltage is refused without a module call.
TEST_F(DacOutput, BeyondTheCodesSaturatesAndNaNIsRefused) {
    OpenWith(QXSIM_E140, 'A');
    // Channel 0: offset 10, scale 2, so 20000 codes (48.85 V) calibrate beyond the codes.
    EXPECT_EQ(QX_SetDacVoltage(48.85, 0, 1), 1);
    EXPECT_EQ(QXSIM_LastDacCode(0, 0), 32767);
    EXPECT_EQ(QX_SetDacVoltage(-48.85, 0, 1), 1);
    EXPECT_EQ(QXSIM_LastDacCode(0, 0), -32768);
    const double pair[2] = {48.85, -99.0};
    short codes[2] = {};
    ASSERT_EQ(QX_ProcessDacData(pair, 2, 1, codes), 1);
    EXPECT_EQ(codes[0], 32767);
    EXPECT_EQ(codes[1], -16386) << "-32768 codes, offset -4, scale 0.5";

    EXPECT_EQ(QX_SetDacVoltage(1.0, 0, 0), 1);
    QXSIM_ResetCounts();
    EXPECT_EQ(QX_SetDacVoltage(kNaN, 0, 0), 0);
    EXPECT_EQ(QX_SetDacVoltage(-kNaN, 1, 1), 0);
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E140, QXSIM_OP_SAMPLE_DAC), 0u);
    EXPECT_EQ(QXSIM_LastDacCode(0, 0), 409) << "the output keeps its voltage";
}

struct NaNCase {
    std::uint32_t size;
    std::vector<std::size_t> nans; // the first one listed is the first in the array
};

class DacArrayNaN : public DacOutput, public ::testing::WithParamInterface<NaNCase> {};

// An array with NaN voltages is converted whole: each NaN as 0 V (after calibration, when asked), every
// other voltage as alone; the result is 0 and the reason names the first NaN's index.
TEST_P(DacArrayNaN, ConvertsEveryVoltageAndNamesTheFirstNaN) {
    const NaNCase &c = GetParam();
    OpenWith(QXSIM_E140, 'A');
    std::vector<double> volts(c.size);
    for (std::size_t i = 0; i < volts.size(); ++i)
        volts[i] = (static_cast<double>(i % 13) - 6.0) * 0.37;
    for (std::size_t k = 0; k < c.nans.size(); ++k)
        volts[c.nans[k]] = k % 2 ? -kNaN : kNaN;
    const unsigned char flags[] = {0, 1};
    for (unsigned char flag : flags) {
        std::vector<short> result(c.size + 1, 0x5555);
        EXPECT_EQ(QX_ProcessDacData(volts.data(), c.size, flag, result.data()), 0);
        char reason[256];
        EXPECT_EQ(QX_GetLastError(reason, sizeof reason), QX_ERR_ARGUMENT);
        EXPECT_NE(std::strstr(reason, ("index " + std::to_string(c.nans[0]) + " ").c_str()), nullptr)
            << reason;
        for (std::size_t i = 0; i < c.size; ++i) {
            const double alone = std::isnan(volts[i]) ? 0.0 : volts[i];
            ASSERT_EQ(result[i], SingleCode(alone, i, flag)) << "flag " << int(flag) << " index " << i;
        }
        EXPECT_EQ(result[c.size], 0x5555) << "wrote past _size";
    }
}

// 200 voltages are whole groups of eight; 203 leave three for the element-wise rest.
INSTANTIATE_TEST_SUITE_P(Table, DacArrayNaN,
                         ::testing::Values(NaNCase{200, {0}}, NaNCase{200, {101}}, NaNCase{200, {199}},
                                           NaNCase{203, {201}}, NaNCase{203, {202}}, NaNCase{1, {0}},
                                           NaNCase{203, {37, 90, 150, 202}}, NaNCase{200, {11, 13, 12}},
                                           NaNCase{203, {200, 201, 202}}));

TEST_F(DacOutput, ACalibrationThatGivesNoNumberIsRefused) {
    ASSERT_EQ(QXSIM_PlaceModule(0, QXSIM_E440, nullptr), 1);
    QXSIM_SetFirmwareRunning(0, 1);
    QXSIM_SetDacCalibration(0, 0, 0.0, 1.0);
    QXSIM_SetDacCalibration(0, 1, kInf, 0.0);
    char name[32];
    unsigned char idx = 0;
    ASSERT_EQ(QX_OpenModule(name, &idx), 1);
    EXPECT_EQ(QX_SetDacVoltage(1.0, 1, 1), 0);
    EXPECT_EQ(QX_SetDacVoltage(1.0, 1, 0), 1) << "uncalibrated, the channel works";
    const double volts[2] = {1.0, 1.0};
    short codes[2] = {7, 7};
    EXPECT_EQ(QX_ProcessDacData(volts, 2, 1, codes), 0);
    EXPECT_EQ(codes[0], 7);
    EXPECT_EQ(QX_ProcessDacData(volts, 1, 1, codes), 1) << "channel 1's coefficients are not used";
    EXPECT_EQ(codes[0], 409);
}

TEST_F(DacOutput, E140RevisionBStreamsSixteenBitCodesButOutputsTwelveBitOnes) {
    OpenWith(QXSIM_E140, 'B');
    EXPECT_EQ(Converted(5.0, 0), 32767);
    EXPECT_EQ(Converted(1.0, 0), 6553);
    EXPECT_EQ(Converted(6.0, 0), 32767) << "beyond 16 bits: the nearer limit";
    EXPECT_EQ(QX_SetDacVoltage(5.0, 0, 0), 1);
    EXPECT_EQ(QXSIM_LastDacCode(0, 0), 2047);

    OpenWith(QXSIM_E440, 'B');
    EXPECT_EQ(Converted(5.0, 0), 2047) << "only the E140's revision B";
}

TEST_F(DacOutput, SingleOutputCalibratesOnlyForFlagOneWithTheChannelsEntry) {
    OpenWith(QXSIM_E140, 'A');
    const struct {
        double volts;
        unsigned short dacNum;
        unsigned char needCalibr;
        unsigned channel; // the module's channel the code shows on
        short code;
    } cases[] = {{1.0, 0, 1, 0, 838},   {-1.0, 0, 1, 0, -798}, {1.0, 1, 1, 1, 202},
                 {-1.0, 1, 1, 1, -206}, {1.0, 0, 2, 0, 409},   {1.0, 1, 255, 1, 409}};
    for (const auto &c : cases) {
        EXPECT_EQ(QX_SetDacVoltage(c.volts, c.dacNum, c.needCalibr), 1);
        EXPECT_EQ(QXSIM_LastDacCode(0, c.channel), c.code) << c.volts << " V, flag " << int(c.needCalibr);
    }
}

TEST_F(DacOutput, CalibrationForAChannelBeyondTheTableFailsBeforeTheModule) {
    OpenWith(QXSIM_E440, 'A');
    EXPECT_EQ(QX_SetDacVoltage(1.0, 128, 1), 0);
    EXPECT_EQ(QX_SetDacVoltage(1.0, 65535, 1), 0);
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E440, QXSIM_OP_SAMPLE_DAC), 0u);
    // Within the table, or without calibration, the module decides: it has only two DAC channels.
    EXPECT_EQ(QX_SetDacVoltage(1.0, 127, 1), 0);
    EXPECT_EQ(QX_SetDacVoltage(1.0, 128, 0), 0);
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E440, QXSIM_OP_SAMPLE_DAC), 2u);
}

TEST_F(DacOutput, SingleOutputReturnsTheModulesResult) {
    EXPECT_EQ(QX_SetDacVoltage(1.0, 0, 0), 0) << "no module open";
    OpenWith(QXSIM_E154, 'A');
    QXSIM_FailNthCall(QXSIM_E154, QXSIM_OP_SAMPLE_DAC, 1);
    EXPECT_EQ(QX_SetDacVoltage(1.0, 0, 0), 0);
    EXPECT_EQ(QX_SetDacVoltage(1.0, 0, 0), 1);
}

TEST_F(DacOutput, StreamArrayAlternatesTheTwoChannelsCalibration) {
    OpenWith(QXSIM_E440, 'A');
    const double volts[5] = {1.0, 1.0, -1.0, -1.0, 1.0};
    const short calibrated[5] = {838, 202, -798, -206, 838}; // odd size: the last one is channel 0's
    const unsigned char flags[] = {1, 2, 255};
    for (unsigned char flag : flags) {
        short codes[6] = {1, 1, 1, 1, 1, 0x7777};
        ASSERT_EQ(QX_ProcessDacData(volts, 5, flag, codes), 1);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(codes[i], calibrated[i]) << "flag " << int(flag) << " index " << i;
        EXPECT_EQ(codes[5], 0x7777) << "wrote past _size";
    }
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E440, QXSIM_OP_SAMPLE_DAC), 0u);
}

TEST_F(DacOutput, LongArraysConvertEachVoltageAsASingleOneWould) {
    OpenWith(QXSIM_E440, 'A');
    // Long enough for the quick conversion of whole blocks, with values that need the exact one among
    // them, and an odd length for a rest.
    std::vector<double> volts(1001);
    for (std::size_t i = 0; i < volts.size(); ++i)
        volts[i] = (static_cast<double>(i % 97) - 48.0) * 0.125;
    const double wide[] = {1e10, -6e6, -kInf, kInf, 5.2e6, -5.3e6};
    for (std::size_t k = 0; k < 6; ++k)
        volts[300 + 131 * k] = wide[k];
    const unsigned char flags[] = {0, 1};
    for (unsigned char flag : flags) {
        std::vector<short> codes(volts.size());
        ASSERT_EQ(QX_ProcessDacData(volts.data(), static_cast<uint32_t>(volts.size()), flag, codes.data()),
                  1);
        for (std::size_t i = 0; i < volts.size(); ++i) {
            // Alone, a value at an odd position would be calibrated for channel 0: pair it with one before.
            const double pair[2] = {0.0, volts[i]};
            short single[2];
            ASSERT_EQ(QX_ProcessDacData(i % 2 ? pair : pair + 1, i % 2 ? 2 : 1, flag, single), 1);
            ASSERT_EQ(codes[i], single[i % 2]) << "flag " << int(flag) << " index " << i;
        }
    }
}

TEST_F(DacOutput, IdentityCalibrationLeavesCodesAlone) {
    ASSERT_EQ(QXSIM_PlaceModule(0, QXSIM_E140, nullptr), 1);
    QXSIM_SetDacCalibration(0, 0, 0.0, 1.0);
    QXSIM_SetDacCalibration(0, 1, 0.0, 1.0);
    char name[32];
    unsigned char idx = 0;
    ASSERT_EQ(QX_OpenModule(name, &idx), 1);
    const double volts[4] = {5.0, -2.5, 6.0, 0.1};
    short plain[4], calibrated[4];
    ASSERT_EQ(QX_ProcessDacData(volts, 4, 0, plain), 1);
    ASSERT_EQ(QX_ProcessDacData(volts, 4, 1, calibrated), 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(plain[i], calibrated[i]);
}

TEST_F(DacOutput, StreamArrayEdgeCases) {
    const double volts[1] = {1.0};
    short code = 0x1234;
    EXPECT_EQ(QX_ProcessDacData(nullptr, 1, 0, &code), 0);
    EXPECT_EQ(QX_ProcessDacData(volts, 1, 0, nullptr), 0);
    EXPECT_EQ(QX_ProcessDacData(volts, 0, 1, &code), 1);
    EXPECT_EQ(code, 0x1234) << "nothing written for _size 0";

    // Closed, it converts for the kind that was open last.
    OpenWith(QXSIM_E154, 'A');
    QX_CloseModule();
    EXPECT_EQ(Converted(5.0, 0), 127);
}

// Exits with 0 when a library that has never opened a module converts as for an E154 whose description is
// still all zero: 127 codes at full scale, and every calibrated code 0.
void ConvertBeforeAnyOpenAndExit() {
    const double volts[2] = {5.0, 1.0};
    short plain[2] = {}, calibrated[2] = {1, 1};
    const bool converted =
        QX_ProcessDacData(volts, 2, 0, plain) == 1 && QX_ProcessDacData(volts, 2, 1, calibrated) == 1;
    const bool asE154 = plain[0] == 127 && plain[1] == 25 && calibrated[0] == 0 && calibrated[1] == 0;
    std::exit(converted && asE154 ? 0 : 1);
}

// The library's state lives as long as the process, so this runs in a process of its own: the
// "threadsafe" style starts the test program afresh for it.
TEST(DacConversionBeforeAnyOpen, IsTheE154sWithAnAllZeroCalibration) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ConvertBeforeAnyOpenAndExit(), ::testing::ExitedWithCode(0), "");
}

} // namespace
