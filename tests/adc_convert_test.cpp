// Channel words and the conversion of codes to calibrated codes and volts, singly and by walking the
// control table, for every kind. The modules' stored calibration and control tables are set up through
// the simulator and the kinds' own parameter calls.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform.h"
#include "sim_fixture.h"

namespace {

// Taken when the program starts, before any test: the library state is as loaded, all zero, with
// moduleId 0 (E154) and no channels in any block.
struct LoadState {
    int arrayResult;
    double arrayOut[2] = {-7.0, -7.0};
    int calibratedResult;
    double calibratedValue = -7.0;
    LoadState() {
        const short codes[2] = {100, 200};
        arrayResult = QX_ProcessAdcArray(codes, 2, 1, 1, arrayOut);
        calibratedResult = QX_ProcessSingleAdcSample(1234, 0, 1, 1, &calibratedValue);
    }
};
const LoadState atLoad;

TEST(AdcConvertAtLoad, ArrayFailsForNoChannelsAndCalibratedSampleIsZero) {
    EXPECT_EQ(atLoad.arrayResult, 0);
    EXPECT_EQ(atLoad.arrayOut[0], -7.0) << "nothing is written";
    EXPECT_EQ(atLoad.arrayOut[1], -7.0);
    EXPECT_EQ(atLoad.calibratedResult, 1);
    EXPECT_EQ(atLoad.calibratedValue, 0.0);
}

TEST(CreateAdcChannel, PacksChannelModeAndGainDroppingExcessBits) {
    const struct {
        unsigned short ch, gain, diff, word;
    } cases[] = {
        {33, 5, 3, 0x61}, {31, 3, 1, 0xFF}, {0, 0, 0, 0},   {5, 3, 0, 0xC5}, {0xFFFF, 0xFFFF, 0xFFFF, 0xFF},
        {32, 4, 2, 0},    {0, 0, 1, 0x20},  {0, 2, 0, 0x80}};
    for (const auto &c : cases)
        EXPECT_EQ(QX_CreateAdcChannel(c.ch, c.gain, c.diff), c.word)
            << c.ch << " " << c.gain << " " << c.diff;
}

// The volts-per-code tables as the vendor's ranges give them.
const double kScaleGain[4][4] = {{0.0025, 0.0008, 0.00025, 0.00008},
                                 {0.00125, 0.0003125, 0.000078125, 0.00001953125},
                                 {0.00125, 0.0003125, 0.000078125, 0.00001953125},
                                 {0.000375, 0.000125, 0.0000375, 0.0}};

double StoredOffset(unsigned i) {
    return -4.0 + 1.5 * i;
}
double StoredScale(unsigned i) {
    return 0.5 + 0.25 * i;
}

class AdcConvert : public SimTest {
  protected:
    // Opens a module of the kind whose stored calibration entry i is StoredOffset(i), StoredScale(i).
    void OpenCalibrated(int kind) {
        OpenModuleOfKind(kind, [] {
            for (unsigned i = 0; i < 128; ++i)
                ASSERT_EQ(QXSIM_SetAdcCalibration(0, i, StoredOffset(i), StoredScale(i)), 1);
        });
    }

    // The control table through the kind's own call; for the E2010 with the ranges of as many physical
    // channels as the table has entries, up to four.
    int Configure(int kind, const std::vector<unsigned short> &table,
                  std::vector<unsigned short> ranges = {}) {
        ranges.resize(4, 0);
        AdcSettings settings;
        settings.channels = static_cast<unsigned short>(table.size());
        settings.table = table.data();
        settings.rateKhz = kind == QXSIM_E2010 ? 1000.0 : 100.0;
        settings.ranges = ranges.data();
        return ConfigureAdcOfKind(kind, settings);
    }
};

// The Part's worked examples; volts compared as doubles, not bits.
struct ExampleCase {
    const char *what;
    int kind;
    unsigned short word;
    short code;
    unsigned char calibr, volts;
    double expected;
};

class ConversionExample : public AdcConvert, public ::testing::WithParamInterface<ExampleCase> {};

TEST_P(ConversionExample, GivesTheValue) {
    const ExampleCase &c = GetParam();
    SCOPED_TRACE(c.what);
    OpenCalibrated(c.kind);
    // Stored entry 0: offset -4, scale 0.5. E2010 channel 2 is at range 1, channel 3 at range 0.
    ASSERT_EQ(Configure(c.kind, {0, 1, 2, 3}, {0, 2, 1, 0}), 1);
    double result = -7.0;
    EXPECT_EQ(QX_ProcessSingleAdcSample(c.code, c.word, c.calibr, c.volts, &result), 1);
    EXPECT_DOUBLE_EQ(result, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ConversionExample,
    ::testing::Values(ExampleCase{"E154 full scale", QXSIM_E154, 0x00, 2000, 0, 1, 5.0},
                      ExampleCase{"E154 gain 1", QXSIM_E154, 0x40, -2000, 0, 1, -1.6},
                      ExampleCase{"E140 gain 3", QXSIM_E140, 0xC0, 8000, 0, 1, 0.15625},
                      ExampleCase{"E440 gain 3", QXSIM_E440, 0xC5, 8000, 0, 1, 0.15625},
                      ExampleCase{"E2010 range 1", QXSIM_E2010, 2, 8000, 0, 1, 1.0},
                      ExampleCase{"code itself", QXSIM_E140, 0xC0, -32768, 0, 0, -32768.0},
                      ExampleCase{"E2010 code itself", QXSIM_E2010, 1, 32767, 0, 0, 32767.0},
                      ExampleCase{"calibrated code", QXSIM_E154, 0x3F, 100, 1, 0, 48.0},
                      ExampleCase{"E2010 calibrated code", QXSIM_E2010, 3, 100, 1, 0, 48.0},
                      ExampleCase{"calibrated volts", QXSIM_E440, 0x1F, 100, 1, 1, 48.0 * 0.00125}));

// Every kind, gain (range) index and flag pair: (code + offset) * scale exactly, with offset and scale
// from the table of flags; the channel word's other bits never matter.
struct FormulaCase {
    int kind;
    unsigned index; // gain index, or for the E2010 the range index
};

class ConversionFormula : public AdcConvert, public ::testing::WithParamInterface<FormulaCase> {};

TEST_P(ConversionFormula, IsBitExactForEveryFlagPair) {
    const FormulaCase &c = GetParam();
    OpenCalibrated(c.kind);
    const bool e2010 = c.kind == QXSIM_E2010;
    // The E2010 channel 3 carries the range; its calibration entry is the range, whatever the channel.
    ASSERT_EQ(Configure(c.kind, {0, 1, 2, 3}, {0, 0, 0, static_cast<unsigned short>(c.index)}), 1);
    const std::vector<unsigned short> words =
        e2010 ? std::vector<unsigned short>{3}
              : std::vector<unsigned short>{static_cast<unsigned short>(c.index << 6),
                                            static_cast<unsigned short>(c.index << 6 | 0x3F),
                                            static_cast<unsigned short>(c.index << 6 | 0xFF00),
                                            static_cast<unsigned short>(c.index << 6 | 0xAB25)};
    const short codes[] = {-32768, -8000, -1, 0, 1, 1999, 32767};
    const double sg = kScaleGain[c.kind][c.index];
    for (int flags = 0; flags < 4; ++flags) {
        const bool calibr = flags & 1, volts = flags & 2;
        const double offset = calibr ? StoredOffset(c.index) : 0.0;
        const double calScale = StoredScale(c.index) * sg;
        const double scale = calibr ? (volts ? calScale : StoredScale(c.index)) : (volts ? sg : 1.0);
        for (unsigned short word : words) {
            for (short code : codes) {
                const double expected = (code + offset) * scale;
                double result = -7.0;
                ASSERT_EQ(QX_ProcessSingleAdcSample(code, word, calibr, volts ? 5 : 0, &result), 1);
                EXPECT_EQ(result, expected) << "flags " << flags << " word " << word << " code " << code;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ConversionFormula,
    ::testing::Values(FormulaCase{QXSIM_E154, 0}, FormulaCase{QXSIM_E154, 1}, FormulaCase{QXSIM_E154, 2},
                      FormulaCase{QXSIM_E154, 3}, FormulaCase{QXSIM_E140, 0}, FormulaCase{QXSIM_E140, 1},
                      FormulaCase{QXSIM_E140, 2}, FormulaCase{QXSIM_E140, 3}, FormulaCase{QXSIM_E440, 0},
                      FormulaCase{QXSIM_E440, 1}, FormulaCase{QXSIM_E440, 2}, FormulaCase{QXSIM_E440, 3},
                      FormulaCase{QXSIM_E2010, 0}, FormulaCase{QXSIM_E2010, 1}, FormulaCase{QXSIM_E2010, 2}));

TEST_F(AdcConvert, SingleConversionFailsWithoutWritingForNullResultOrUnknownE2010Channel) {
    OpenCalibrated(QXSIM_E2010);
    // Channel 1 holds range index 3, which the E2010 does not have.
    ASSERT_EQ(Configure(QXSIM_E2010, {0, 1, 2, 3}, {0, 3, 2, 1}), 1);
    double result = -7.0;
    EXPECT_EQ(QX_ProcessSingleAdcSample(100, 0, 1, 1, nullptr), 0);
    const unsigned short channels[] = {1, 4, 0xFFFF};
    for (unsigned short channel : channels) {
        EXPECT_EQ(QX_ProcessSingleAdcSample(100, channel, 0, 1, &result), 0) << channel;
        EXPECT_EQ(result, -7.0);
    }
    EXPECT_EQ(QX_ProcessSingleAdcSample(100, 2, 0, 1, &result), 1);
}

// A frame begins with the array, on every call: control table {A, B} converts five codes with A, B, A,
// B, A and the next three again from A.
TEST_F(AdcConvert, ArrayWalksTheControlTableFromItsStartOnEveryCall) {
    OpenCalibrated(QXSIM_E140);
    const unsigned short a = QX_CreateAdcChannel(0, 0, 0), b = QX_CreateAdcChannel(1, 3, 0);
    ASSERT_EQ(Configure(QXSIM_E140, {a, b}), 1);
    const short codes[5] = {8000, 8000, -4000, 4000, 16};
    const unsigned short walk[5] = {a, b, a, b, a};
    for (std::uint32_t size : {5u, 3u}) {
        double out[6] = {-7, -7, -7, -7, -7, -7};
        ASSERT_EQ(QX_ProcessAdcArray(codes, size, 0, 1, out), 1);
        for (std::uint32_t i = 0; i < size; ++i) {
            double single = 0.0;
            ASSERT_EQ(QX_ProcessSingleAdcSample(codes[i], walk[i], 0, 1, &single), 1);
            EXPECT_EQ(out[i], single) << "size " << size << " sample " << i;
        }
        EXPECT_EQ(out[size], -7.0) << "wrote past the array";
    }
    EXPECT_EQ(walk[1], 0xC1);
}

struct ArrayCase {
    int kind;
    unsigned channels;
};

class ArrayConversion : public AdcConvert, public ::testing::WithParamInterface<ArrayCase> {};

// The array's precomputed factors give exactly the bits of the single conversion, for every flag pair,
// over many whole frames and a partial last one.
TEST_P(ArrayConversion, IsBitIdenticalToSingleConversions) {
    const ArrayCase &c = GetParam();
    OpenCalibrated(c.kind);
    const bool e2010 = c.kind == QXSIM_E2010;
    std::vector<unsigned short> table(c.channels);
    for (unsigned j = 0; j < c.channels; ++j)
        table[j] = e2010 ? static_cast<unsigned short>(j % 4)
                         : QX_CreateAdcChannel(static_cast<unsigned short>(j),
                                               static_cast<unsigned short>(j * 7 / 3),
                                               static_cast<unsigned short>(j / 2));
    ASSERT_EQ(Configure(c.kind, table, {2, 0, 1, 2}), 1);
    // Several runs of whole cycles and a partial frame at the end, whatever the channel count.
    std::vector<short> codes(5000 + c.channels * 40 + c.channels / 2 + 1);
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<short>((i * 40503u) ^ 0x5A5Au);
    for (int flags = 0; flags < 4; ++flags) {
        std::vector<double> out(codes.size() + 1, -7.0), single(codes.size(), -9.0);
        ASSERT_EQ(QX_ProcessAdcArray(codes.data(), static_cast<std::uint32_t>(codes.size()), flags & 1,
                                     flags & 2, out.data()),
                  1);
        for (std::size_t i = 0; i < codes.size(); ++i)
            ASSERT_EQ(
                QX_ProcessSingleAdcSample(codes[i], table[i % c.channels], flags & 1, flags & 2, &single[i]),
                1);
        EXPECT_EQ(std::memcmp(out.data(), single.data(), codes.size() * sizeof(double)), 0)
            << "flags " << flags;
        EXPECT_EQ(out.back(), -7.0) << "wrote past the array";
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, ArrayConversion,
                         ::testing::Values(ArrayCase{QXSIM_E154, 1}, ArrayCase{QXSIM_E154, 16},
                                           ArrayCase{QXSIM_E140, 3}, ArrayCase{QXSIM_E140, 128},
                                           ArrayCase{QXSIM_E440, 4}, ArrayCase{QXSIM_E440, 17},
                                           ArrayCase{QXSIM_E440, 5}, ArrayCase{QXSIM_E140, 6},
                                           ArrayCase{QXSIM_E2010, 2}, ArrayCase{QXSIM_E2010, 255},
                                           ArrayCase{QXSIM_E2010, 256}));

TEST_F(AdcConvert, ArrayFailureRowsWriteNothing) {
    OpenCalibrated(QXSIM_E154);
    ASSERT_EQ(Configure(QXSIM_E154, {0, 0x40}), 1);
    const short codes[2] = {1, 2};
    double out[2] = {-7.0, -7.0};
    EXPECT_EQ(QX_ProcessAdcArray(nullptr, 2, 0, 1, out), 0);
    EXPECT_EQ(QX_ProcessAdcArray(codes, 2, 0, 1, nullptr), 0);
    EXPECT_EQ(QX_ProcessAdcArray(nullptr, 0, 0, 1, nullptr), 0);
    EXPECT_EQ(QX_ProcessAdcArray(codes, 0, 0, 1, out), 1) << "an empty array is converted";
    EXPECT_EQ(out[0], -7.0);
    EXPECT_EQ(out[1], -7.0);
}

// An E2010 control-table position that names a channel or range beyond the tables fails the whole call
// before anything is written, once the codes reach it; positions the codes do not reach do not matter.
TEST_F(AdcConvert, ArrayRefusesE2010PositionsItCannotConvert) {
    OpenCalibrated(QXSIM_E2010);
    const struct {
        std::vector<unsigned short> table, ranges;
    } cases[] = {{{0, 5}, {0, 0, 0, 0}}, {{0, 1}, {0, 3, 0, 0}}};
    for (const auto &c : cases) {
        ASSERT_EQ(Configure(QXSIM_E2010, c.table, c.ranges), 1);
        const short codes[3] = {10, 20, 30};
        double out[3] = {-7.0, -7.0, -7.0};
        EXPECT_EQ(QX_ProcessAdcArray(codes, 1, 0, 1, out), 1);
        EXPECT_EQ(out[0], 10 * 0.000375);
        out[0] = -7.0;
        EXPECT_EQ(QX_ProcessAdcArray(codes, 3, 0, 1, out), 0);
        for (double v : out)
            EXPECT_EQ(v, -7.0);
    }
}

// The conversion needs no open module: the last module's kind, calibration and control table still apply.
// A host may convert on a thread with a small stack (LabVIEW's and .NET's may be): the longest control
// table converts on a thread of the service threads' size, the system's smallest on POSIX.
TEST_F(AdcConvert, ArrayConvertsOnAThreadWithASmallStack) {
    OpenCalibrated(QXSIM_E2010);
    std::vector<unsigned short> table(256);
    for (unsigned j = 0; j < table.size(); ++j)
        table[j] = static_cast<unsigned short>(j % 4);
    ASSERT_EQ(Configure(QXSIM_E2010, table, {0, 1, 2, 1}), 1);
    struct Job {
        std::vector<short> codes = std::vector<short>(1000, 123);
        std::vector<double> out = std::vector<double>(1000, -7.0);
        int result = -1;
    } job;
    platform::ThreadHandle t = platform::CreateThread(
        [](void *p) -> std::uint32_t {
            auto *j = static_cast<Job *>(p);
            j->result = QX_ProcessAdcArray(j->codes.data(), 1000, 1, 1, j->out.data());
            return 0;
        },
        &job, platform::kServiceThreadStack, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(platform::JoinThread(t));
    EXPECT_EQ(job.result, 1);
    double single = 0.0;
    ASSERT_EQ(QX_ProcessSingleAdcSample(123, 999 % 4, 1, 1, &single), 1);
    EXPECT_EQ(job.out[999], single);
}

TEST_F(AdcConvert, ClosingKeepsKindCalibrationAndTable) {
    OpenCalibrated(QXSIM_E440);
    ASSERT_EQ(Configure(QXSIM_E440, {0x80, 0x00}), 1);
    QX_CloseModule();
    const short codes[2] = {100, 100};
    double out[2] = {};
    ASSERT_EQ(QX_ProcessAdcArray(codes, 2, 1, 0, out), 1);
    EXPECT_EQ(out[0], (100 + StoredOffset(2)) * StoredScale(2));
    EXPECT_EQ(out[1], (100 + StoredOffset(0)) * StoredScale(0));
}

} // namespace
