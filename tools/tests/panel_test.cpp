// The panel's parts without a browser: the trace window's columns, statistics and frame layout, the
// checks of who asks, the form fields, and the live module on the simulator, whose control API shows
// what the panel put out and takes back.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "access.h"
#include "errors.h"
#include "live_module.h"
#include "server.h"
#include "sim_fixture.h"
#include "trace_window.h"

namespace qxacq::panel {
namespace {

// Checks the panel's pieces directly, without a server. WordAt and CodeAt copy header words and
// 16-bit codes out of a trace frame, so the window tests can compare its bytes with small records
// worked out by hand. The access and form tests only pass strings in and look at the answer. The
// LivePanel tests place a simulated module first, let a LiveModule act on it, and then ask the
// simulator what arrived. Stream changes show up in the status some time after their cause, so
// those tests poll for them through AwaitStatus.
std::uint32_t WordAt(const std::string &frame, std::size_t index) {
    std::uint32_t w = 0;
    std::memcpy(&w, frame.data() + 4 * index, 4);
    return w;
}

// The offset counts bytes, unlike WordAt's index, which counts 4-byte words. The copy needs no
// alignment of the frame's data.
short CodeAt(const std::string &frame, std::size_t offset) {
    short c = 0;
    std::memcpy(&c, frame.data() + offset, 2);
    return c;
}

// Frames per column is the window divided by the 2000-column cap, rounded up, and the capacity is
// the window divided by that, rounded up again. 2001 frames need 2 a column and so 1001 columns,
// the last of them for a single frame.
TEST(TraceWindow, CapsTheColumnsAndRoundsTheirFramesUp) {
    const struct {
        std::uint64_t windowFrames, perColumn;
        std::size_t capacity;
    } cases[] = {{1, 1, 1},       {1999, 1, 1999}, {2000, 1, 2000},
                 {2001, 2, 1001}, {2500, 2, 1250}, {25000000, 12500, 2000}};
    for (const auto &c : cases) {
        TraceWindow w(4, c.windowFrames);
        EXPECT_EQ(w.framesPerColumn(), c.perColumn) << c.windowFrames;
        EXPECT_EQ(w.capacity(), c.capacity) << c.windowFrames;
        EXPECT_LE(w.capacity(), kMostColumns);
    }
}

// Two channels, 3 columns of a frame each: the frame holds the newest complete columns, oldest first,
// with their codes, clipping and the gap.
TEST(TraceWindow, FrameHoldsTheNewestColumnsOldestFirst) {
    TraceWindow w(2, 3);
    ASSERT_EQ(w.framesPerColumn(), 1u);
    ASSERT_EQ(w.capacity(), 3u);
    const short first[] = {1, -1, 2, 100};
    // Both calls count frames, not codes: 2 frames of 2 channels read 4 codes. The two calls
    // complete 4 columns in a window of 3, which pushes out the column holding 1 and -1.
    w.Take(first, 2);
    w.MarkGap();
    const short second[] = {7, 8000, 4, -8000, 11}; // the last frame is only begun: not taken
    w.Take(second, 2);
    std::string frame;
    w.AppendFrame(frame, 7, {8000, 8000});
    ASSERT_EQ(WordAt(frame, 0), 1u);
    EXPECT_EQ(WordAt(frame, 1), 7u);
    EXPECT_EQ(WordAt(frame, 2), 2u); // channels
    EXPECT_EQ(WordAt(frame, 3), 3u); // columns: the first of four has left the window
    EXPECT_EQ(WordAt(frame, 4), 3u);
    EXPECT_EQ(WordAt(frame, 5), 1u);
    EXPECT_EQ(WordAt(frame, 6), 4u); // columns done
    // A 32-byte header, then two codes for each channel and column (24 bytes), then a flag byte
    // for each channel and column (6 bytes): 62 in all, with the flags from byte 56. A flag adds 1
    // for clipping and 2 for a gap before the column, so channel 1's 8000 right after the gap gets
    // 3.
    ASSERT_EQ(frame.size(), 32u + 2 * 3 * 4 + 2 * 3);
    const short codes0[] = {2, 7, 4}, codes1[] = {100, 8000, -8000};
    // Each channel has two runs of three codes, channel 0 at bytes 32 and 38, channel 1 at 44 and
    // 50. With one frame a column both runs hold the same codes, so one list serves for both.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(CodeAt(frame, 32 + 2 * i), codes0[i]) << i;
        EXPECT_EQ(CodeAt(frame, 38 + 2 * i), codes0[i]) << i;
        EXPECT_EQ(CodeAt(frame, 44 + 2 * i), codes1[i]) << i;
        EXPECT_EQ(CodeAt(frame, 50 + 2 * i), codes1[i]) << i;
    }
    // The gap before the second column; channel 1 clipped at either end of its range.
    EXPECT_EQ(frame.substr(56), std::string("\0\2\0\0\3\1", 6));
}

TEST(TraceWindow, GapClosesAHalfFilledColumn) {
    const short codes[] = {1, 2, 3, 4, 5};
    TraceWindow half(1, 4000);
    half.Take(codes, 1); // 2 frames a column
    half.MarkGap();
    // The gap ends the first column with code 1 alone, and 2 and 3 fill the second. Were the
    // column left open, 1 and 2 would share it, 3 would only begin the next, and the frame would
    // hold one column instead of two.
    half.Take(codes + 1, 2);
    std::string frame;
    half.AppendFrame(frame, 0, {100});
    ASSERT_EQ(WordAt(frame, 3), 2u);
    EXPECT_EQ(frame.substr(frame.size() - 2), std::string("\0\2", 2));
}

// Channel 0 takes the codes 0 to 9, so its mean is 45 / 10 = 4.5 and its mean square 285 / 10 =
// 28.5. The sample count must be the 10 frames, not the 5 columns they fill.
TEST(TraceWindow, StatisticsCountEverySampleOfTheWindow) {
    TraceWindow w(2, 4000); // 2 frames a column
    std::vector<short> codes;
    for (int f = 0; f < 10; ++f) {
        codes.push_back(static_cast<short>(f));
        codes.push_back(static_cast<short>(f % 2 ? 100 : -100));
    }
    w.Take(codes.data(), 10);
    const std::vector<CodeStats> s = w.Statistics();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].samples, 10u);
    EXPECT_EQ(s[0].lo, 0);
    EXPECT_EQ(s[0].hi, 9);
    EXPECT_EQ(s[1].lo, -100);
    EXPECT_EQ(s[1].hi, 100);
    EXPECT_DOUBLE_EQ(s[0].mean, 4.5);
    EXPECT_DOUBLE_EQ(s[0].meanSquare, 28.5);
    EXPECT_DOUBLE_EQ(s[1].mean, 0.0);
    EXPECT_DOUBLE_EQ(s[1].meanSquare, 10000.0);
}

// Host must match in name and port, and the token must come whole, from the query or from the
// cookie whose name carries the port. An origin that is given must match as well. With the last
// flag set, a missing origin is refused even when the cookie is right.
TEST(Access, RefusesWhatIsNotThePanelsOwnPage) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    const Access access(token, 8123);
    const std::string host = "127.0.0.1:8123", origin = "http://127.0.0.1:8123",
                      cookie = "qxpanel-8123=" + token;
    // The near misses each break one thing: a token one digit too long, one too short or with its
    // first digit changed, and cookie names that merely contain or resemble the right one.
    const struct {
        RequestFacts facts;
        bool refused;
    } cases[] = {
        {{host, "", "", token, false}, false},
        {{host, "", "a=b; " + cookie + "; c=d", "", false}, false},
        {{host, origin, cookie, "", true}, false},
        {{host, "", "", "", false}, true},
        {{host, "", "", token + "0", false}, true},
        {{host, "", "", "f" + token.substr(1), false}, true},
        {{host, "", "qxpanel-8123=" + std::string(32, '0'), "", false}, true},
        {{host, "", "", token.substr(1), false}, true},
        {{host, "", "xqxpanel-8123=" + token, "", false}, true},
        {{host, "", "qxpanel-812=" + token, "", false}, true},
        {{"localhost:8123", "", "", token, false}, true},
        {{"127.0.0.1:8124", "", "", token, false}, true},
        {{"127.0.0.1", "", "", token, false}, true},
        {{host, "http://127.0.0.1:8124", cookie, "", false}, true},
        {{host, "null", cookie, "", false}, true},
        {{host, "", cookie, "", true}, true},
    };
    // An empty refusal means the request is let in.
    for (const auto &c : cases)
        EXPECT_EQ(!access.Refusal(c.facts).empty(), c.refused)
            << c.facts.host << " | " << c.facts.origin << " | " << c.facts.cookie << " | "
            << c.facts.queryToken;
    // HttpOnly keeps the token from scripts in the page, and SameSite=Strict keeps the browser
    // from sending it with requests that other sites start.
    EXPECT_EQ(access.CookieHeader(), cookie + "; Path=/; HttpOnly; SameSite=Strict");
}

TEST(Access, TokensAreFreshAndHexadecimal) {
    const std::string a = NewToken(), b = NewToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

// A name without '=' is a field with an empty value, '+' becomes a space, and a broken escape such
// as %4 or %zz stays as it was typed. The empty piece between the two '&' makes no field, which
// leaves six.
TEST(ParseForm, DecodesTheFields) {
    const auto fields = ParseForm("dac0=sine%3A50%3A2&empty=&bare&plus=a+b&cut=%4&&x=%zz");
    EXPECT_EQ(fields.at("dac0"), "sine:50:2");
    EXPECT_EQ(fields.at("empty"), "");
    EXPECT_EQ(fields.at("bare"), "");
    EXPECT_EQ(fields.at("plus"), "a b");
    EXPECT_EQ(fields.at("cut"), "%4");
    EXPECT_EQ(fields.at("x"), "%zz");
    EXPECT_EQ(fields.size(), 6u);
}

class LivePanel : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        ASSERT_EQ(QXSIM_PlaceModule(0, QX_KIND_E140, nullptr), 1);
        ASSERT_EQ(QXSIM_SetFirmwareRunning(0, 1), 1);
    }

    // The status once it says `text`, or the last one after the bound.
    static std::string AwaitStatus(LiveModule &m, const std::string &text) {
        std::string status;
        // 1000 polls 20 ms apart give the module about 20 s. A status that never fits is still
        // returned, so the caller's check fails and can print it.
        for (int i = 0; i < 1000; ++i) {
            status = m.StatusJson();
            if (status.find(text) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status;
    }
};

TEST_F(LivePanel, PutsBackWhatItSetAndLeavesTheRest) {
    int zeroCode = 0;
    {
        // The module lives only in this inner block, so the checks after it see what its
        // destructor put back.
        LiveModule m;
        m.SetDacVoltage(1, 0.0);
        // The code for 0 V is read from the simulator instead of being taken as 0, and the
        // restored output is compared with it later.
        zeroCode = QXSIM_LastDacCode(0, 1);
        m.SetDacVoltage(1, 2.5);
        m.SetOutputs(0xA5);
        EXPECT_NE(QXSIM_LastDacCode(0, 1), zeroCode);
        EXPECT_EQ(QXSIM_TtlOutputs(0), 0xA5u);
        EXPECT_NE(m.StatusJson().find("\"outputs\":165"), std::string::npos);
    }
    EXPECT_EQ(QXSIM_LastDacCode(0, 1), zeroCode);
    EXPECT_EQ(QXSIM_LastDacCode(0, 0), 0); // never set: left alone
    EXPECT_EQ(QXSIM_TtlOutputs(0), 0u);
}

TEST_F(LivePanel, WaveformsGoBackToZeroToo) {
    {
        LiveModule m;
        SignalOptions signal;
        signal.dac[0] = ParseWaveform("dc:2");
        m.StartWaveforms(signal);
        // The stream need not be running when StartWaveforms returns, hence a wait of up to about
        // 5 s.
        for (int i = 0; i < 500 && !QXSIM_DacStreamRunning(0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(QXSIM_DacStreamRunning(0), 1);
        // Only DAC 0 was given a signal, yet the report names both DACs at 0 V.
        EXPECT_EQ(m.RestoreOutputs(), "DAC 0 at 0 V; DAC 1 at 0 V");
        EXPECT_EQ(QXSIM_DacStreamRunning(0), 0);
    }
    EXPECT_EQ(QXSIM_TtlOutputsEnabled(0), 0); // the outputs were never touched
}

TEST_F(LivePanel, RefusalsCarryTheLibrarysReason) {
    LiveModule m;
    QXSIM_FailAlways(QX_KIND_E140, QXSIM_OP_SAMPLE_DAC);
    try {
        m.SetDacVoltage(0, 1.0);
        FAIL() << "the failed output was taken";
    } catch (const ToolError &e) {
        // rfind from position 0 tests for a prefix, so the code at the end of the message may
        // vary.
        EXPECT_EQ(std::string(e.what()).rfind("QX_SetDacVoltage: SampleDac of code ", 0), 0u) << e.what();
    }
    // A voltage out of range, a DAC that does not exist and a channel that does not exist must
    // raise UsageError, not the ToolError of a failed transfer.
    EXPECT_THROW(m.SetDacVoltage(0, 5.5), UsageError);
    EXPECT_THROW(m.SetDacVoltage(2, 1.0), UsageError);
    AdcChoice tooMany;
    tooMany.channels = {40};
    EXPECT_THROW(m.Configure(tooMany), UsageError);
    QXSIM_ClearFaults();
    // With the faults cleared the stream must be seen running, so the refusals above have not
    // ended it for good.
    EXPECT_NE(AwaitStatus(m, "\"running\":true").find("\"running\":true"), std::string::npos);
}

TEST_F(LivePanel, SaysWhenTheStreamStops) {
    LiveModule m;
    // The search is for plain text, so any frame count that begins with 1 will do, such as 1 or
    // 1250. It makes sure that data has flowed before the stall.
    AwaitStatus(m, "\"frames\":1");
    QXSIM_SetAdcStreamStalled(0, 1);
    const std::string status = AwaitStatus(m, "no data came");
    EXPECT_NE(status.find("\"running\":false"), std::string::npos) << status;
    EXPECT_NE(status.find("is it still connected?"), std::string::npos) << status;
}

TEST_F(LivePanel, SaysWhenTheModuleFails) {
    LiveModule m;
    // From here on each read request fails, so the stream ends with an error instead of the
    // silence of the stalled case.
    QXSIM_FailAlways(QX_KIND_E140, QXSIM_OP_SUBMIT_READ);
    const std::string status = AwaitStatus(m, "the stream stopped: ");
    EXPECT_NE(status.find("\"message\":\"the stream stopped: "), std::string::npos) << status;
}

} // namespace
} // namespace qxacq::panel
