// How qxacq's acquisitions and generations run and end when the module misbehaves: each way out is
// reported with the exit status for an incomplete stream, and what was taken before is still written.
// The simulator's control API makes the module stall, fail, race ahead or clip; qxacq itself never sees
// it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition.h"
#include "errors.h"
#include "generation.h"
#include "sim_fixture.h"

namespace qxacq {
namespace {

class QxacqStreams : public SimTest {
  protected:
    void Place(int kind) {
        ASSERT_EQ(QXSIM_PlaceModule(0, kind, nullptr), 1);
        ASSERT_EQ(QXSIM_SetFirmwareRunning(0, 1), 1);
    }

    static AcquireOptions Recording(const std::string &output, double seconds) {
        AcquireOptions o;
        o.output = output;
        o.durationS = seconds;
        return o;
    }

    static std::string Text(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void RecordThroughOverruns(unsigned decimation);

    // Data rows of the CSV file, -1 when there is none.
    static long CsvRows(const std::string &path) {
        std::ifstream in(path);
        if (!in) return -1;
        long lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines - 1;
    }
};

TEST_F(QxacqStreams, ACompleteRecordHasEveryFrame) {
    Place(QXSIM_E440);
    EXPECT_EQ(RunAcquire(Recording("stream_complete", 0.05)), kExitOk);
    EXPECT_EQ(CsvRows("stream_complete.csv"), 1250) << "25 kHz frames for 50 ms";
}

TEST_F(QxacqStreams, AStalledModuleIsATimeOutThatLeavesTheFilesThatWereThere) {
    Place(QXSIM_E440);
    ASSERT_EQ(QXSIM_SetAdcStreamStalled(0, 1), 1);
    for (const char *ext : {".csv", ".json", ".svg"})
        std::ofstream(std::string("stream_stalled") + ext, std::ios::binary) << "keep\n";
    EXPECT_EQ(RunAcquire(Recording("stream_stalled", 0.05)), kExitIncomplete);
    for (const char *ext : {".csv", ".json", ".svg"}) {
        EXPECT_EQ(Text(std::string("stream_stalled") + ext), "keep\n") << ext;
        EXPECT_FALSE(std::ifstream(std::string("stream_stalled") + ext + ".part").good()) << ext;
    }
}

TEST_F(QxacqStreams, AStreamThatDoesNotStartLeavesTheFilesThatWereThere) {
    Place(QXSIM_E440);
    QXSIM_FailAlways(QXSIM_E440, QXSIM_OP_STOP_ADC_STREAM);
    std::ofstream("stream_no_start.csv", std::ios::binary) << "keep\n";
    std::remove("stream_no_start.json");
    // Whether the library's start or its first data call reports the failed thread depends on timing.
    const int status = RunAcquire(Recording("stream_no_start", 0.05));
    EXPECT_TRUE(status == kExitFailure || status == kExitIncomplete) << status;
    EXPECT_EQ(Text("stream_no_start.csv"), "keep\n");
    EXPECT_FALSE(std::ifstream("stream_no_start.csv.part").good());
    EXPECT_FALSE(std::ifstream("stream_no_start.json").good());
}

TEST_F(QxacqStreams, AThreadErrorMidStreamKeepsWhatCameBefore) {
    Place(QXSIM_E440);
    // Eight reads are queued at the start; the fortieth read fails long before a second of data is in.
    QXSIM_FailNthCall(QXSIM_E440, QXSIM_OP_SUBMIT_READ, 40);
    EXPECT_EQ(RunAcquire(Recording("stream_thread_error", 1.0)), kExitIncomplete);
    long rows = CsvRows("stream_thread_error.csv");
    EXPECT_GT(rows, 0) << "the blocks taken before the failure are written";
    EXPECT_LT(rows, 25000);
}

TEST_F(QxacqStreams, ADacThatTakesNothingIsReportedAfterGenerating) {
    Place(QXSIM_E140);
    ASSERT_EQ(QXSIM_SetDacStreamMode(0, QXSIM_DAC_STALLED), 1);
    GenerateOptions o;
    o.signal.dac[0] = ParseWaveform("sine:50:1");
    o.durationS = 2.0;
    EXPECT_EQ(RunGenerate(o), kExitIncomplete);
}

TEST_F(QxacqStreams, ADacProblemWhileRecordingStillLeavesTheRecord) {
    Place(QXSIM_E440);
    ASSERT_EQ(QXSIM_SetDacStreamMode(0, QXSIM_DAC_STALLED), 1);
    AcquireOptions o = Recording("stream_dac_stalled", 0.05);
    o.generate = SignalOptions{};
    o.generate->dac[0] = ParseWaveform("triangle:20:1");
    EXPECT_EQ(RunAcquire(o), kExitIncomplete);
    EXPECT_EQ(CsvRows("stream_dac_stalled.csv"), 1250);
}

// The module runs far ahead of the writer; the stream goes on through each overrun, and the record
// places every frame at its own sample number: codes that count the samples must match the time column,
// which jumps over each gap at the row the settings name, and the gaps must add up to what the library
// lost. With decimation a row is `decimation` frames from the next, and from the next but a gap's
// length where one lies between them.
void QxacqStreams::RecordThroughOverruns(unsigned decimation) {
    Place(QXSIM_E440);
    ASSERT_EQ(QXSIM_SetAdcStreamCounting(0, 1, 0), 1);
    // Requests are filled as fast as they come, far faster than CSV is written: the ring (131072
    // samples at 100 kHz) and the queue fill, and the ring overruns.
    ASSERT_EQ(QXSIM_SetAdcStreamUnpaced(0, 1), 1);
    const std::uint64_t wanted = 200000, rowsWanted = (wanted + decimation - 1) / decimation;
    AcquireOptions o = Recording("stream_overrun", 0.0);
    o.durationS.reset();
    o.frames = wanted;
    o.decimation = decimation;
    o.rawCodes = true;
    EXPECT_EQ(RunAcquire(o), kExitIncomplete);
    std::uint64_t lost = 0;
    ASSERT_EQ(QX_GetAdcStreamCounts(nullptr, nullptr, &lost), 1);
    ASSERT_GT(lost, 0u) << "the module did not outrun the writer";

    const std::string json = Text("stream_overrun.json");
    EXPECT_NE(json.find("\"ended\": \"lost data\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"frames_lost\": " + std::to_string(lost / 4) + ","), std::string::npos)
        << lost << " samples lost\n"
        << json;
    std::vector<long> gapRows;
    std::uint64_t gapFrames = 0;
    for (std::size_t at = json.find("{\"row\": "); at != std::string::npos;
         at = json.find("{\"row\": ", at + 1)) {
        gapRows.push_back(std::stol(json.substr(at + 8)));
        gapFrames += std::stoull(json.substr(json.find("\"frames\": ", at) + 10));
    }
    EXPECT_EQ(gapFrames, lost / 4) << json;

    std::ifstream csv("stream_overrun.csv");
    std::string line;
    std::getline(csv, line);
    long rows = 0;
    std::uint64_t lastFrame = 0;
    std::vector<long> jumpRows;
    while (std::getline(csv, line)) {
        double values[9] = {};
        std::istringstream row(line);
        for (double &v : values) {
            std::string cell;
            std::getline(row, cell, ',');
            v = std::stod(cell);
        }
        // 25 kHz frames: the time in 40 us steps is the frame number, which the codes count four a frame.
        const auto frame = static_cast<std::uint64_t>(std::llround(values[0] / 40e-6));
        for (unsigned c = 0; c < 4; ++c)
            ASSERT_EQ(static_cast<std::uint16_t>(static_cast<int>(values[5 + c])),
                      static_cast<std::uint16_t>(frame * 4 + c))
                << "row " << rows << ": " << line;
        // A loss before the first read leaves a gap before the first row.
        if (frame != (rows == 0 ? 0 : lastFrame + decimation)) jumpRows.push_back(rows);
        ASSERT_TRUE(rows == 0 || frame > lastFrame) << line;
        lastFrame = frame;
        ++rows;
    }
    EXPECT_EQ(rows, static_cast<long>(rowsWanted)) << "the record still has every frame asked for";
    EXPECT_EQ(jumpRows, gapRows) << "the time column jumps at each gap's row and only there";
    EXPECT_EQ(lastFrame, (rowsWanted - 1) * decimation + lost / 4)
        << "the last row's time counts the lost frames";
    EXPECT_NE(Text("stream_overrun.svg").find("class=\"gap\""), std::string::npos);
}

TEST_F(QxacqStreams, AnOverrunLeavesAGapInTimeThatTheSettingsPlace) {
#ifdef _WIN32
    // There the simulated transfers go through a pipe that under Wine carries a few million samples a
    // second at most, no faster than the CSV writer: whether the host falls behind is left to chance.
    GTEST_SKIP() << "the simulated module cannot outrun the writer through the system's pipe";
#endif
    RecordThroughOverruns(1);
}

TEST_F(QxacqStreams, AnOverrunWithDecimationLeavesAGapInTimeThatTheSettingsPlace) {
#ifdef _WIN32
    GTEST_SKIP() << "the simulated module cannot outrun the writer through the system's pipe";
#endif
    RecordThroughOverruns(3);
}

TEST_F(QxacqStreams, SamplesAtFullScaleAreMarkedAsClipped) {
    Place(QXSIM_E440);
    ASSERT_EQ(QXSIM_SetAdcFixedCode(0, 1, 8000), 1);
    AcquireOptions o = Recording("stream_clipped", 0.02);
    o.channels = {0, 1};
    EXPECT_EQ(RunAcquire(o), kExitOk);
    const std::string svg = Text("stream_clipped.svg");
    EXPECT_NE(svg.find("class=\"clipped high\""), std::string::npos) << "a fixed code of +8000 clips high";
    EXPECT_EQ(svg.find("class=\"clipped low\""), std::string::npos);
    EXPECT_EQ(svg.find(">clipped<"), svg.rfind(">clipped<")) << "only channel 1 clipped";
}

TEST_F(QxacqStreams, TheLegendNamesTheRangeTheE2010Used) {
    Place(QXSIM_E2010);
    // With one channel in the frame the library sets channel 0's range only; channel 3 keeps range 0.
    AcquireOptions o = Recording("stream_e2010_range", 0.001);
    o.channels = {3};
    o.gains = {1};
    EXPECT_EQ(RunAcquire(o), kExitOk);
    EXPECT_NE(Text("stream_e2010_range.svg").find(">ch3 &#177;3 V<"), std::string::npos);
    EXPECT_NE(Text("stream_e2010_range.json").find("\"gain_index\": 0, \"range_V\": 3,"), std::string::npos);
}

TEST_F(QxacqStreams, TheRecordBeginsOnceTheDacPlays) {
    Place(QXSIM_E140);
    ASSERT_EQ(QXSIM_SetAdcLoopback(0, 2, 0), 1);
    AcquireOptions o = Recording("stream_dac_first", 0.05);
    o.channels = {2};
    o.generate = SignalOptions{};
    o.generate->dac[0] = ParseWaveform("dc:4");
    // A machine too slow to feed the DAC later reports an underflow, which does not matter here.
    const int status = RunAcquire(o);
    EXPECT_TRUE(status == kExitOk || status == kExitIncomplete) << status;
    std::ifstream in("stream_dac_first.csv");
    std::string header, first;
    std::getline(in, header);
    std::getline(in, first);
    const double volts = std::stod(first.substr(first.find(',') + 1));
    EXPECT_NEAR(volts, 4.0, 0.1) << "the first frame already has the DAC's level, not its silence";
}

TEST_F(QxacqStreams, PacketsAreSizedSoThatDataArrivesPromptly) {
    const struct {
        double rateKhz, frameDelayMs;
        unsigned most;
    } cases[] = {
        {100.0, 0.0, 1024}, // 25 kHz frames of 4 channels: 10 ms is 1000 samples
        {100.0, 60.0, 32},  // 67 samples a second: the library's smallest packet
    };
    for (const auto &c : cases) {
        Place(QXSIM_E440);
        AcquireOptions o = Recording("stream_packets", 0.0);
        o.durationS.reset();
        o.frames = 8;
        o.adcRateKhz = c.rateKhz;
        o.frameDelayMs = c.frameDelayMs;
        o.svg = false;
        EXPECT_EQ(RunAcquire(o), kExitOk);
        std::uint32_t words = 0, timeOut = 0;
        ASSERT_EQ(QXSIM_AdcLastRequest(0, &words, &timeOut), 1);
        EXPECT_LE(words, c.most) << c.rateKhz << " kHz, " << c.frameDelayMs << " ms between frames";
        EXPECT_EQ(CsvRows("stream_packets.csv"), 8);
    }
}

} // namespace
} // namespace qxacq
