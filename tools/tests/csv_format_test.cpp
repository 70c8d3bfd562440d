// The CSV rows' text: the same as printf gave it, read back to the value at the stated precision, every
// row's own time however long the record, and the same text whatever the number of threads.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csv_format.h"

namespace qxacq {
namespace {

// Gives the reference text that the tests hold the formatters to. The longest text asked of it, a
// sign, nine digits, a point and an exponent, fits well within 64 bytes.
std::string Printed(const char *format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// The string is built from the buffer and what FormatCsvVolts returns, so the text needs no
// terminating null.
std::string Volts(double v) {
    char text[32];
    return std::string(text, FormatCsvVolts(text, v));
}

std::string Time(const CsvTimeFormat &format, double seconds) {
    char text[64];
    return std::string(text, format.Format(text, seconds));
}

TEST(CsvFormat, VoltsAreWhatPrintfGaveAndReadBackToSevenDigits) {
    // The values cover the turns %.7g takes: -0.0 keeps its sign as "-0", -0.000125 stays in fixed
    // notation while -2.5e-7 takes an exponent, 10.000001 rounds to "10" with its zeros dropped,
    // and 1234567.5 lies exactly halfway between two seven-digit values.
    const double table[] = {0.0,
                            -0.0,
                            1.5,
                            -0.000125,
                            9.999,
                            -10.0,
                            10.000001,
                            1e-300,
                            -2.5e-7,
                            1.2345678e9,
                            123456.75,
                            -0.0015578125,
                            3e38,
                            1234567.5,
                            0.1 + 0.2,
                            1.0 / 3.0,
                            -2.0 / 3.0,
                            0.00124625,
                            8000 * 0.00124625 - 0.0015578125};
    for (double v : table) {
        const std::string text = Volts(v);
        EXPECT_EQ(text, Printed("%.7g", v)) << v;
        const double back = std::strtod(text.c_str(), nullptr);
        // Seven digits are off by at most half a unit in the last, which is relatively largest
        // when the leading digit is 1: 0.0000005 in 1.000000, hence 5e-7. For zero the bound is
        // itself zero, so it must read back exactly.
        EXPECT_LE(std::fabs(back - v), std::fabs(v) * 5e-7) << text;
    }
    // And for the values the module's codes turn into, at every scale the kinds use.
    std::mt19937 random(19);
    std::uniform_int_distribution<int> code(-32768, 32767);
    for (double scale : {0.00124625, 0.000375, 1.0 / 8000.0, 3.0 / 8192.0, 0.0000456})
        for (int i = 0; i < 20000; ++i) {
            const double v = code(random) * scale - 0.0015578125;
            // ASSERT rather than EXPECT ends the test at the first difference, where a systematic
            // one could otherwise report up to 100,000 failures.
            ASSERT_EQ(Volts(v), Printed("%.7g", v)) << v;
        }
}

TEST(CsvFormat, TimeIsWhatPrintfGaveWhileNineDigitsTellTheRowsApart) {
    // The larger times sit at the edge of what nine digits hold: 3599.99996 uses all nine and
    // still resolves 0.00001 s, finer than its rows' 0.00004 s.
    const struct {
        double rowSeconds, seconds;
    } table[] = {{4e-5, 0.0},  {4e-5, 4e-5},       {4e-5, 0.00012},   {4e-5, 3599.99996}, {1e-3, 0.001},
                 {4e-7, 1e-6}, {4e-7, 59.9999996}, {1e-7, 0.1234567}, {10.0, 86400.0}};
    for (const auto &c : table) {
        const CsvTimeFormat format(c.rowSeconds);
        EXPECT_EQ(Time(format, c.seconds), Printed("%.9g", c.seconds)) << c.rowSeconds << " " << c.seconds;
    }
}

TEST(CsvFormat, ALongRecordAtAHighRateKeepsEveryRowsOwnTime) {
    // An E2010's frames of four channels at 10 MHz are 400 ns apart: past 100 s, nine digits give whole
    // microseconds, and rows would share their time.
    const struct {
        // The first case is frame 250,000,000 at 4e-7 s, or 100 s; the next row is at 100.0000004
        // s, and %.9g would print "100" for both. The last is at about 109951.16 s with rows 1e-7
        // s apart, which takes thirteen digits.
        double rowSeconds;
        std::uint64_t frame;
    } table[] = {
        {4e-7, 250'000'000ull}, {4e-7, 9'000'000'000ull}, {4e-5, 250'000'000ull}, {1e-7, 1ull << 40}};
    for (const auto &c : table) {
        const CsvTimeFormat format(c.rowSeconds);
        const double t = static_cast<double>(c.frame) * c.rowSeconds;
        const double next = static_cast<double>(c.frame + 1) * c.rowSeconds;
        const std::string a = Time(format, t), b = Time(format, next);
        EXPECT_NE(a, b) << "frame " << c.frame << " at " << c.rowSeconds << " s";
        // Differing texts alone could both be wrong. Within half a row's spacing, the printed time
        // still rounds to its own frame number.
        EXPECT_LE(std::fabs(std::strtod(a.c_str(), nullptr) - t), c.rowSeconds / 2) << a;
        EXPECT_LE(std::fabs(std::strtod(b.c_str(), nullptr) - next), c.rowSeconds / 2) << b;
    }
}

TEST(CsvFormat, RowsCarryTheStreamsFrameNumbersAndTheCodes) {
    CsvLayout layout;
    layout.channels = 2;
    layout.codes = true;
    layout.secondsPerStreamFrame = 0.001;
    layout.stride = 3;
    // The time format takes the spacing of written rows, stride times the stream's frame period: 3
    // * 0.001 s.
    const CsvTimeFormat time(0.003);
    const short codes[] = {1200, -32768, 32767, 0};
    const double volts[] = {1.5, -0.25, -0.000125, 9.999};
    // The byte already in the buffer must survive, since rows are appended to what is there.
    std::vector<char> out = {'x'};
    // The first row is stream frame 7, at 0.007 s; the second is a stride later, frame 10, at 0.01
    // s.
    AppendCsvRows(layout, time, codes, volts, 2, 7, out);
    EXPECT_EQ(std::string(out.begin(), out.end()),
              "x0.007,1.5,-0.25,1200,-32768\n0.01,-0.000125,9.999,32767,0\n");
}

TEST(CsvFormat, ThreadsTogetherWriteTheTextOfOne) {
    CsvLayout layout;
    layout.channels = 3;
    layout.codes = true;
    layout.secondsPerStreamFrame = 1e-6;
    layout.stride = 2;
    // Blocks too small to share, of a few slices, and with a remainder.
    for (std::size_t frames :
         {std::size_t{0}, std::size_t{1}, std::size_t{5000}, std::size_t{20000}, std::size_t{100003}}) {
        std::vector<short> codes(frames * layout.channels);
        std::vector<double> volts(codes.size());
        for (std::size_t i = 0; i < codes.size(); ++i) {
            // The product wraps into the range of a short: i = 5 gives 39595, stored as -25941. As
            // 7919 is odd, 65536 successive samples take every code once.
            codes[i] = static_cast<short>(i * 7919);
            // Each channel its own conversion, as the module's calibration gives.
            volts[i] = codes[i] * (0.00124625 + 1e-6 * static_cast<double>(i % 3)) + 0.5 -
                       0.25 * static_cast<double>(i % 3);
        }
        std::vector<char> one;
        AppendCsvRows(layout, CsvTimeFormat(2e-6), codes.data(), volts.data(), frames, 11, one);
        for (unsigned threads : {1u, 2u, kCsvMostFormatThreads, 64u}) {
            CsvFormatter formatter(layout, threads);
            std::string joined;
            // The second pass reuses the formatter, so text left over from the first would show.
            // Only the second pass's text is compared, as joined is cleared each time.
            for (int repeat = 0; repeat < 2; ++repeat) {
                joined.clear();
                for (const std::vector<char> &piece :
                     formatter.Format(codes.data(), volts.data(), frames, 11))
                    joined.append(piece.begin(), piece.end());
            }
            // Where they part, rather than texts of megabytes.
            const std::string expected(one.begin(), one.end());
            // With both ends given, the search stops at the shorter text's end, so the offset is
            // valid for substr in both. A text that is merely a prefix of the other is caught by
            // the equality check below.
            const auto parted = std::mismatch(joined.begin(), joined.end(), expected.begin(), expected.end());
            const auto at = static_cast<std::size_t>(parted.first - joined.begin());
            EXPECT_TRUE(joined == expected)
                << frames << " frames, " << threads << " threads: \"" << joined.substr(at, 40)
                << "\" where \"" << expected.substr(at, 40) << "\" was due, at byte " << at;
        }
    }
}

} // namespace
} // namespace qxacq
