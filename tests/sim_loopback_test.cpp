// ADC inputs wired to the DAC outputs of a simulated E140 or E440: what a host streams or outputs on a DAC
// comes back, in volts, on the wired ADC channel, while the other channels keep their own signals.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace {

constexpr unsigned kSlot = 0;
// Volts: the DAC's truncation to a code, and a few ADC codes of noise at the widest range.
constexpr double kTolerance = 0.02;
// Gain indices 0 and 1 of both kinds.
constexpr double kWidestRange = 10.0, kSecondRange = 2.5;
constexpr double kFullScaleCode = 8000.0, kLastCode = 8191.0;
// Codes: the instant of a sample as the test computes it may round to another noise draw than the module's.
constexpr int kOwnSignalSlack = 4;

struct KindCase {
    int kind;
    const char *name;
};

const KindCase kKinds[] = {{QXSIM_E140, "E140"}, {QXSIM_E440, "E440"}};

std::string KindName(const ::testing::TestParamInfo<KindCase> &info) {
    return info.param.name;
}

class Loopback : public SimTest, public ::testing::WithParamInterface<KindCase> {
  protected:
    int Kind() const { return GetParam().kind; }

    // Sets the ADC to the table at the rate; the frame rate the module set in Hz, 0 when refused.
    double ConfigureAdc(const std::vector<unsigned short> &table, double rateKhz) {
        const auto n = static_cast<unsigned short>(table.size());
        double kadr = 0.0, rate = 0.0, delay = 0.0;
        const int ok = Kind() == QXSIM_E140
                           ? E140_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, n, table.data(), rateKhz, 0.0,
                                                          &kadr, &rate, &delay)
                           : E440_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, n, table.data(), rateKhz, 0.0,
                                                          0, 0, nullptr, nullptr, &kadr, &rate, &delay);
        adcRateHz_ = rate * 1000.0;
        return ok ? kadr * 1000.0 : 0.0;
    }

    // The DAC rate the module set, in words per second of both channels together; 0 when refused.
    double ConfigureDac(double rateKhz) {
        double actual = 0.0;
        const int ok = Kind() == QXSIM_E140 ? QX_E140_SetDacSyncParameters(rateKhz, 0, 0, &actual)
                                            : QX_E440_SetDacSyncParameters(rateKhz, 1024, &actual);
        return ok ? actual * 1000.0 : 0.0;
    }

    // The volts into DAC codes as a host converts them, DAC 0 and DAC 1 alternating, and into the ring.
    static bool Stream(const std::vector<double> &volts) {
        std::vector<short> codes(volts.size());
        const auto n = static_cast<std::uint32_t>(volts.size());
        if (!QX_ProcessDacData(volts.data(), n, 0, codes.data())) return false;
        std::uint32_t processed = 0, free = 0;
        return QX_WriteRealTimeData(codes.data(), n, 20000, &processed, &free, nullptr) == 1 &&
               processed == n;
    }

    // Samples of whole frames from a started ADC stream, in volts by the table's gains.
    static std::vector<double> RecordVolts(std::uint32_t samples, std::vector<short> *codes) {
        codes->assign(samples, 0);
        std::uint32_t processed = 0;
        if (QX_GetRealTimeAdcData(codes->data(), samples, 20000, 1, &processed, nullptr, nullptr) != 1 ||
            processed != samples)
            return {};
        std::vector<double> volts(samples);
        if (!QX_ProcessAdcArray(codes->data(), samples, 0, 1, volts.data())) return {};
        return volts;
    }

    // Whether a single sample of the channel word reads volts, or its negative.
    static bool NearSingleSample(unsigned short word, double volts) {
        return std::fabs(std::fabs(QX_DoSingleAdcSample(word, 0, nullptr)) - volts) < kTolerance;
    }

    double adcRateHz_ = 0.0;
};

// The first sample of the column (0-based entry of each frame) that fails the test, or -1.
template <typename Test>
long FirstFailing(const std::vector<double> &volts, unsigned channels, unsigned entry, Test test) {
    for (std::size_t i = entry; i < volts.size(); i += channels)
        if (!test(volts[i], i)) return static_cast<long>(i);
    return -1;
}

// DAC 0 holds a level on ADC channel 2 (gain 0) while DAC 1 plays a slow square on channel 3 (gain 1);
// channel 4 (gain 0), wired to nothing, carries its own signal (a sine) throughout.
TEST_P(Loopback, AStreamedLevelAndSquareComeBackOnTheWiredChannels) {
    OpenModuleOfKind(Kind());
    ASSERT_EQ(QXSIM_SetAdcLoopback(kSlot, 2, 0), 1);
    ASSERT_EQ(QXSIM_SetAdcLoopback(kSlot, 3, 1), 1);
    const std::vector<unsigned short> table = {QX_CreateAdcChannel(2, 0, 0), QX_CreateAdcChannel(3, 1, 0),
                                               QX_CreateAdcChannel(4, 0, 0)};
    const unsigned channels = static_cast<unsigned>(table.size());
    const double frameHz = ConfigureAdc(table, 30.0);
    ASSERT_GT(frameHz, 0.0);
    const double dacWordsPerSecond = ConfigureDac(20.0);
    ASSERT_GT(dacWordsPerSecond, 0.0);

    // Three seconds of output, more than the record needs even if it starts late; after that the DAC
    // holds its last words, which keeps both signals what they were.
    const double level = 2.0, square = 1.5, squareHz = 20.0;
    const double dacFrameHz = dacWordsPerSecond / 2;
    const auto dacFrames = static_cast<std::size_t>(3.0 * dacFrameHz);
    std::vector<double> out(2 * dacFrames);
    for (std::size_t f = 0; f < dacFrames; ++f) {
        out[2 * f] = level;
        out[2 * f + 1] =
            std::fmod(static_cast<double>(f) * squareHz / dacFrameHz, 1.0) < 0.5 ? square : -square;
    }
    ASSERT_EQ(QX_StartRealTimeDacSampling(131072, 1024), 1);
    ASSERT_TRUE(Stream(out));
    // The stream begins with packets of silence; the record starts once the signals are out.
    ASSERT_TRUE(
        WaitUntil([&] { return NearSingleSample(table[0], level) && NearSingleSample(table[1], square); }));

    ASSERT_EQ(QX_StartRealTimeAdcSampling(65536, 960), 1);
    const auto frames = static_cast<std::uint32_t>(0.3 * frameHz);
    std::vector<short> codes;
    const std::vector<double> volts = RecordVolts(frames * channels, &codes);
    EXPECT_EQ(QX_StopRealTimeAdcSampling(), 1);
    EXPECT_EQ(QX_StopRealTimeDacSampling(), 1);
    ASSERT_EQ(volts.size(), frames * channels);

    const long badLevel = FirstFailing(
        volts, channels, 0, [&](double v, std::size_t) { return std::fabs(v - level) < kTolerance; });
    EXPECT_EQ(badLevel, -1) << "DAC 0's level on channel 2 at sample " << badLevel << ": "
                            << volts[static_cast<std::size_t>(badLevel)];
    const long badSquare = FirstFailing(volts, channels, 1, [&](double v, std::size_t) {
        return std::fabs(std::fabs(v) - square) < kTolerance;
    });
    EXPECT_EQ(badSquare, -1) << "DAC 1's square on channel 3 at sample " << badSquare << ": "
                             << volts[static_cast<std::size_t>(badSquare)];

    // The square's edges come back, and never closer together than its half period: a gap in the output
    // can only hold a level longer.
    std::vector<std::size_t> edges;
    for (std::size_t f = 1; f < frames; ++f)
        if ((volts[f * channels + 1] > 0) != (volts[(f - 1) * channels + 1] > 0)) edges.push_back(f);
    ASSERT_GE(edges.size(), 2u) << "the square does not come back";
    const double halfPeriodFrames = frameHz / squareHz / 2;
    for (std::size_t e = 1; e < edges.size(); ++e)
        EXPECT_GE(edges[e] - edges[e - 1], 0.9 * halfPeriodFrames) << "edge " << e;

    // Each sample of channel 4 is its own signal at the sample's instant in the stream.
    const long badOwn = FirstFailing(volts, channels, 2, [&](double, std::size_t i) {
        const double t = static_cast<double>(i / channels) / frameHz + 2 / adcRateHz_;
        std::int16_t own = 0;
        return QXSIM_AdcSignalCode(kSlot, table[2], t, &own) == 1 &&
               std::abs(codes[i] - own) <= kOwnSignalSlack;
    });
    EXPECT_EQ(badOwn, -1) << "channel 4 at sample " << badOwn << " is not its own signal";
}

struct SingleCase {
    int dac;
    double setVolts;
    unsigned short adcChannel, gain;
    double expectedVolts;
};

// A single output on a DAC reads back on the channel wired to it, through that channel's range and, beyond
// the range, at the converter's last code.
TEST_P(Loopback, ASingleDacOutputComesBackOnASingleSample) {
    OpenModuleOfKind(Kind());
    ASSERT_EQ(QXSIM_SetAdcLoopback(kSlot, 2, 0), 1);
    ASSERT_EQ(QXSIM_SetAdcLoopback(kSlot, 3, 1), 1);
    const SingleCase cases[] = {
        {0, 1.25, 2, 0, 1.25},
        {1, -0.5, 3, 1, -0.5},
        {1, 2.0, 3, 0, 2.0},
        {0, 4.0, 2, 1, kLastCode * kSecondRange / kFullScaleCode},
        {0, -4.5, 2, 1, -kLastCode * kSecondRange / kFullScaleCode},
    };
    for (const SingleCase &c : cases) {
        ASSERT_EQ(QX_SetDacVoltage(c.setVolts, static_cast<unsigned short>(c.dac), 0), 1);
        unsigned char error = 0;
        const double v = QX_DoSingleAdcSample(QX_CreateAdcChannel(c.adcChannel, c.gain, 0), 0, &error);
        EXPECT_EQ(error, 1);
        EXPECT_NEAR(v, c.expectedVolts, kTolerance)
            << "DAC " << c.dac << " at " << c.setVolts << " V, ADC channel " << c.adcChannel;
    }
    // Each wired channel follows its own DAC only.
    ASSERT_EQ(QX_SetDacVoltage(-1.0, 0, 0), 1);
    ASSERT_EQ(QX_SetDacVoltage(3.0, 1, 0), 1);
    EXPECT_NEAR(QX_DoSingleAdcSample(QX_CreateAdcChannel(2, 0, 0), 0, nullptr), -1.0, kTolerance);
    EXPECT_NEAR(QX_DoSingleAdcSample(QX_CreateAdcChannel(3, 0, 0), 0, nullptr), 3.0, kTolerance);
    // Unwired, the channel carries its own signal again, which stays well within the narrowest range.
    ASSERT_EQ(QXSIM_SetAdcLoopback(kSlot, 3, -1), 1);
    EXPECT_LT(std::fabs(QX_DoSingleAdcSample(QX_CreateAdcChannel(3, 0, 0), 0, nullptr)), 0.16);
}

// After a stream stops, the DAC holds the stream's last word until the next single output.
TEST_P(Loopback, TheDacHoldsTheStreamsLastWordAfterAStop) {
    OpenModuleOfKind(Kind());
    ASSERT_EQ(QXSIM_SetAdcLoopback(kSlot, 2, 0), 1);
    const unsigned short word = QX_CreateAdcChannel(2, 0, 0);
    ASSERT_EQ(QX_SetDacVoltage(-2.5, 0, 0), 1);
    ASSERT_GT(ConfigureDac(20.0), 0.0);
    ASSERT_EQ(QX_StartRealTimeDacSampling(4096, 1024), 1);
    ASSERT_TRUE(Stream(std::vector<double>(2048, 3.5)));
    EXPECT_TRUE(
        WaitUntil([&] { return std::fabs(QX_DoSingleAdcSample(word, 0, nullptr) - 3.5) < kTolerance; }));
    ASSERT_EQ(QX_StopRealTimeDacSampling(), 1);
    EXPECT_NEAR(QX_DoSingleAdcSample(word, 0, nullptr), 3.5, kTolerance);
    ASSERT_EQ(QX_SetDacVoltage(0.75, 0, 0), 1);
    EXPECT_NEAR(QX_DoSingleAdcSample(word, 0, nullptr), 0.75, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Loopback, ::testing::ValuesIn(kKinds), KindName);

struct RefusedCase {
    int kind;
    unsigned adcChannel;
    int dac;
};

using LoopbackSetting = SimTest;

TEST_F(LoopbackSetting, IsRefusedWhereNoDacStreamOrChannelIsThere) {
    const RefusedCase cases[] = {
        {QXSIM_E154, 2, 0}, {QXSIM_E2010, 2, 0}, {QXSIM_E140, 32, 0}, {QXSIM_E440, 2, 2}, {QXSIM_E440, 2, -2},
    };
    for (const RefusedCase &c : cases) {
        ASSERT_EQ(QXSIM_PlaceModule(kSlot, c.kind, nullptr), 1);
        EXPECT_EQ(QXSIM_SetAdcLoopback(kSlot, c.adcChannel, c.dac), 0)
            << "kind " << c.kind << ", ADC " << c.adcChannel << ", DAC " << c.dac;
    }
    EXPECT_EQ(QXSIM_SetAdcLoopback(1, 2, 0), 0) << "empty slot";
    EXPECT_EQ(QXSIM_SetAdcLoopback(QXSIM_SLOTS, 2, 0), 0) << "no such slot";
}

} // namespace
