// Single ADC samples in volts through the simulated modules, and the signal those modules carry on their
// physical channels.
#include <cmath>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace {

class AdcSingle : public SimTest {};

TEST_F(AdcSingle, NoModuleOpenFailsWithZero) {
    EXPECT_EQ(QX_DoSingleAdcSample(0, 0, nullptr), 0.0);
    unsigned char error = 7;
    EXPECT_EQ(QX_DoSingleAdcSample(0x41, 1, &error), 0.0);
    EXPECT_EQ(error, 0);
}

TEST_F(AdcSingle, E2010HasNoSingleSampleAndIsNotAsked) {
    OpenModuleOfKind(QXSIM_E2010);
    const unsigned short words[] = {0, 1, 3, 0xC5, 0xFFFF};
    for (unsigned short word : words) {
        unsigned char error = 7;
        EXPECT_EQ(QX_DoSingleAdcSample(word, 0, &error), 0.0) << word;
        EXPECT_EQ(error, 0);
    }
    for (int op = 0; op < QXSIM_OP_COUNT; ++op)
        EXPECT_EQ(QXSIM_CallCount(QXSIM_E2010, op), 0u) << "operation " << op;
}

// The module gives a fixed code on the physical channel the word names; other channels give others, so a
// word that reached the module changed would show.
struct SampleCase {
    const char *what;
    int kind;
    unsigned short word;
    short code;
    unsigned char calibr;
    double volts;
};

class SingleSample : public AdcSingle, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(SingleSample, ConvertsTheModulesCodeWithTheWordsGain) {
    const SampleCase &c = GetParam();
    SCOPED_TRACE(c.what);
    ASSERT_EQ(QXSIM_PlaceModule(0, c.kind, nullptr), 1);
    // Stored calibration of gain index 1: offset 10, scale 2.
    ASSERT_EQ(QXSIM_SetAdcCalibration(0, 1, 10.0, 2.0), 1);
    for (unsigned ch = 0; ch < 32; ++ch)
        ASSERT_EQ(QXSIM_SetAdcFixedCode(0, ch, static_cast<int16_t>(-1000 - static_cast<int>(ch))), 1);
    ASSERT_EQ(QXSIM_SetAdcFixedCode(0, c.word & 0x1F, c.code), 1);
    char name[32];
    unsigned char idx;
    ASSERT_EQ(QX_OpenModule(name, &idx), 1);
    unsigned char error = 7;
    EXPECT_DOUBLE_EQ(QX_DoSingleAdcSample(c.word, c.calibr, &error), c.volts);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(QXSIM_CallCount(c.kind, QXSIM_OP_SAMPLE_ADC), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SingleSample,
    ::testing::Values(SampleCase{"E154 gain 0", QXSIM_E154, 0x03, 1000, 0, 2.5},
                      SampleCase{"E140 channel 5 gain 3", QXSIM_E140, 0xC5, 8000, 0, 0.15625},
                      SampleCase{"E440 differential gain 2", QXSIM_E440, 0xBF, -4000, 0, -0.3125},
                      SampleCase{"E140 calibrated gain 1", QXSIM_E140, 0x47, 990, 1, 1000 * 2.0 * 0.0003125},
                      SampleCase{"E154 calibrated gain 1", QXSIM_E154, 0x50, -10, 1, 0.0},
                      SampleCase{"E440 zero is a sample", QXSIM_E440, 0x00, 0, 0, 0.0}));

TEST_F(AdcSingle, FailingSampleGivesZeroAndTheFlag) {
    for (int kind : {QXSIM_E154, QXSIM_E140, QXSIM_E440}) {
        OpenModuleOfKind(kind);
        QXSIM_SetAdcFixedCode(0, 0, 4000);
        QXSIM_FailAlways(kind, QXSIM_OP_SAMPLE_ADC);
        unsigned char error = 7;
        EXPECT_EQ(QX_DoSingleAdcSample(0, 0, &error), 0.0) << "kind " << kind;
        EXPECT_EQ(error, 0);
        EXPECT_EQ(QX_DoSingleAdcSample(0, 0, nullptr), 0.0);
        QXSIM_ClearFaults();
    }
}

// --- The modules' own signal ----------------------------------------------------------------------------

struct KindSignal {
    int kind;
    unsigned channels;
    unsigned gains;
    double fullScale, lastCode;
};
const KindSignal kKinds[] = {{QXSIM_E154, 32, 4, 2000, 2047},
                             {QXSIM_E140, 32, 4, 8000, 8191},
                             {QXSIM_E440, 32, 4, 8000, 8191},
                             {QXSIM_E2010, 4, 3, 8000, 8191}};

// For the E2010, the range of every physical channel is set through the library.
void SetE2010Range(unsigned short range) {
    const unsigned short table[4] = {0, 1, 2, 3}, ranges[4] = {range, range, range, range}, switches[4] = {};
    ASSERT_EQ(E2010_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, table, ranges, switches,
                                            1000.0, 0.0, nullptr, nullptr, nullptr, nullptr, nullptr),
              1);
}

std::vector<int16_t> SignalOverOneSecond(unsigned short entry, unsigned points = 2000) {
    std::vector<int16_t> codes(points);
    for (unsigned i = 0; i < points; ++i)
        EXPECT_EQ(QXSIM_AdcSignalCode(0, entry, i / double(points), &codes[i]), 1);
    return codes;
}

// Each physical channel carries a signal of its own in the same volts at every gain: it never clips, even
// at the highest gain, yet fills a good part of that range, and a lower gain shows it in fewer codes.
TEST_F(AdcSingle, EachChannelCarriesItsOwnSignalThatNoGainClips) {
    for (const KindSignal &k : kKinds) {
        OpenModuleOfKind(k.kind);
        std::vector<std::vector<int16_t>> highestGain;
        for (unsigned ch = 0; ch < k.channels; ++ch) {
            std::vector<int> peak(k.gains);
            for (unsigned g = 0; g < k.gains; ++g) {
                if (k.kind == QXSIM_E2010) SetE2010Range(static_cast<unsigned short>(g));
                const auto entry = static_cast<unsigned short>(k.kind == QXSIM_E2010 ? ch : ch | g << 6);
                const std::vector<int16_t> codes = SignalOverOneSecond(entry);
                for (int16_t code : codes)
                    peak[g] = std::max(peak[g], std::abs(int(code)));
                if (g == k.gains - 1) highestGain.push_back(codes);
            }
            EXPECT_LT(peak[k.gains - 1], k.lastCode) << "kind " << k.kind << " channel " << ch << " clips";
            EXPECT_GT(peak[k.gains - 1], 0.3 * k.fullScale) << "kind " << k.kind << " channel " << ch;
            EXPECT_LT(peak[0], peak[k.gains - 1] / 2) << "kind " << k.kind << " channel " << ch;
        }
        for (unsigned a = 0; a < k.channels; ++a)
            for (unsigned b = a + 1; b < k.channels; ++b)
                EXPECT_NE(highestGain[a], highestGain[b])
                    << "kind " << k.kind << " channels " << a << ", " << b;
    }
}

TEST_F(AdcSingle, SignalIsDeterministicAndAFixedCodeOverridesItUntilCleared) {
    OpenModuleOfKind(QXSIM_E140);
    const std::vector<int16_t> own = SignalOverOneSecond(0x85);
    EXPECT_EQ(SignalOverOneSecond(0x85), own);
    EXPECT_EQ(SignalOverOneSecond(0x25 | 0x80), own) << "the mode bit selects no other channel";
    ASSERT_EQ(QXSIM_SetAdcFixedCode(0, 5, -1234), 1);
    for (int16_t code : SignalOverOneSecond(0xC5, 50))
        EXPECT_EQ(code, -1234);
    EXPECT_EQ(SignalOverOneSecond(0x84), SignalOverOneSecond(0x84)) << "other channels keep their signal";
    ASSERT_EQ(QXSIM_ClearAdcFixedCode(0, 5), 1);
    EXPECT_EQ(SignalOverOneSecond(0x85), own);
    EXPECT_EQ(QXSIM_SetAdcFixedCode(0, 32, 0), 0);
    OpenModuleOfKind(QXSIM_E2010);
    EXPECT_EQ(QXSIM_SetAdcFixedCode(0, 4, 0), 0) << "the E2010 has four channels";
}

// The stream engine reads the signal from its own thread while the host reconfigures and tests set codes;
// the sanitizer builds check that this needs no lock.
TEST_F(AdcSingle, SignalCanBeReadWhileSettingsChange) {
    OpenModuleOfKind(QXSIM_E2010);
    std::atomic<bool> readsFailed{false};
    std::thread reader([&] {
        for (unsigned i = 0; i < 20000; ++i) {
            int16_t code = 0;
            if (QXSIM_AdcSignalCode(0, static_cast<uint16_t>(i % 4), i * 1e-6, &code) != 1)
                readsFailed = true;
        }
    });
    for (unsigned round = 0; round < 50; ++round) {
        SetE2010Range(static_cast<unsigned short>(round % 3));
        QXSIM_SetAdcFixedCode(0, round % 4, static_cast<int16_t>(round));
        QXSIM_ClearAdcFixedCode(0, (round + 2) % 4);
    }
    reader.join();
    EXPECT_FALSE(readsFailed);
}

// A single sample reads the live signal: volts within what the channel carries at any gain.
TEST_F(AdcSingle, DefaultSignalGivesPlausibleVolts) {
    OpenModuleOfKind(QXSIM_E154);
    for (unsigned short gain = 0; gain < 4; ++gain) {
        for (unsigned short ch = 0; ch < 4; ++ch) {
            unsigned char error = 0;
            const double v = QX_DoSingleAdcSample(QX_CreateAdcChannel(ch, gain, 0), 0, &error);
            EXPECT_EQ(error, 1);
            EXPECT_LT(std::fabs(v), 0.16) << "gain " << gain << " channel " << ch;
        }
    }
}

} // namespace
