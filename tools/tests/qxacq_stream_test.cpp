// How qxacq's acquisitions and generations end when the module misbehaves: each way out is reported
// with the exit status for an incomplete stream, and what was taken before is still written. The
// simulator's control API makes the module stall or fail; qxacq itself never sees it.
#include <fstream>
#include <string>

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

TEST_F(QxacqStreams, AStalledModuleIsATimeOutWithAnEmptyRecord) {
    Place(QXSIM_E440);
    ASSERT_EQ(QXSIM_SetAdcStreamStalled(0, 1), 1);
    EXPECT_EQ(RunAcquire(Recording("stream_stalled", 0.05)), kExitIncomplete);
    EXPECT_EQ(CsvRows("stream_stalled.csv"), 0);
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

} // namespace
} // namespace qxacq
