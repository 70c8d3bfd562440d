// The parts of qxacq that need no module: waveforms, argument lists, record building with trigger and
// decimation, the ADC plan per kind, figures, envelopes, axes, progress and the writers' output.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition.h"
#include "adc_plan.h"
#include "arguments.h"
#include "data_writer.h"
#include "errors.h"
#include "lines.h"
#include "module.h"
#include "output_file.h"
#include "progress.h"
#include "record.h"
#include "record_builder.h"
#include "quovex.h"
#include "recorder.h"
#include "settings_file.h"
#include "stream.h"
#include "summary.h"
#include "svg_writer.h"
#include "waveform.h"

namespace qxacq {
namespace {

// One accepted text and the fields it must parse to. A constant level is carried in offsetV, with
// frequency and amplitude both 0, so dc:1.25 expects 1.25 in the last column.
struct WaveformCase {
    const char *text;
    Shape shape;
    double frequencyHz, amplitudeV, offsetV;
};

TEST(Waveform, ReadsEachShapeWithDefaultsForWhatIsLeftOut) {
    // The fields after the shape can be left off from the right: a bare sine gets 50 Hz and 1 V,
    // sine:120 keeps the 1 V, and a missing offset is 0. For dc the first field is the level
    // instead of a frequency.
    const WaveformCase cases[] = {
        {"sine", Shape::Sine, 50.0, 1.0, 0.0},
        {"sine:120", Shape::Sine, 120.0, 1.0, 0.0},
        {"square:10:2.5", Shape::Square, 10.0, 2.5, 0.0},
        {"triangle:0.5:1:-1.5", Shape::Triangle, 0.5, 1.0, -1.5},
        {"dc:1.25", Shape::Dc, 0.0, 0.0, 1.25},
        {"dc", Shape::Dc, 0.0, 0.0, 0.0},
    };
    for (const WaveformCase &c : cases) {
        Waveform w = ParseWaveform(c.text);
        EXPECT_EQ(w.shape, c.shape) << c.text;
        EXPECT_DOUBLE_EQ(w.frequencyHz, c.frequencyHz) << c.text;
        EXPECT_DOUBLE_EQ(w.amplitudeV, c.amplitudeV) << c.text;
        EXPECT_DOUBLE_EQ(w.offsetV, c.offsetV) << c.text;
        // The round trip compares the shape alone, so Describe may round its numbers as long as
        // the text stays in the grammar that ParseWaveform accepts.
        EXPECT_EQ(ParseWaveform(Describe(w)).shape, w.shape) << "its description reads back: " << c.text;
    }
}

TEST(Waveform, RefusesWhatItCannotPutOut) {
    // Each text goes wrong in a single field, and says is a fragment of the message that must name
    // that field. This ties the wording of the errors to the table: rewording a message in the
    // parser means changing the fragment here.
    const struct {
        const char *text, *says;
    } cases[] = {
        {"saw:10", "shape"},         {"sine:ten", "frequency"},
        {"sine:0", "above 0 Hz"},    {"sine:10:-1", "negative"},
        {"sine:10:1:0:5", "SHAPE"},  {"dc:1:2", "one level"},
        {"square:10:1:x", "offset"}, {"", "shape"},
        {"sine:inf", "frequency"},
    };
    for (const auto &c : cases) {
        try {
            ParseWaveform(c.text);
            // Reached when the parser returns normally. An exception of another type is not caught
            // below and fails the test too, so a bad text has to end in a UsageError.
            ADD_FAILURE() << "accepted \"" << c.text << "\"";
        } catch (const UsageError &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(Waveform, ValuesFollowTheShapeOverOnePeriod) {
    const Waveform sine{Shape::Sine, 1.0, 2.0, 0.5}, square{Shape::Square, 1.0, 2.0, 0.0},
        triangle{Shape::Triangle, 1.0, 2.0, 0.0}, dc{Shape::Dc, 0.0, 0.0, -1.0};
    // With a period of 1 s, the sine of amplitude 2 around 0.5 peaks at 0.5 + 2 = 2.5 after a
    // quarter period and bottoms at -1.5 after three quarters; t = 3.25 is the same phase three
    // periods later. The triangle starts at its minimum, crosses 0 at 0.25 and peaks at half a
    // period, so it does not start at 0 as a sine without offset does.
    const struct {
        const Waveform &w;
        double t, value;
    } cases[] = {
        {sine, 0.0, 0.5},     {sine, 0.25, 2.5},     {sine, 0.75, -1.5},    {sine, 3.25, 2.5},
        {square, 0.1, 2.0},   {square, 0.6, -2.0},   {triangle, 0.0, -2.0}, {triangle, 0.25, 0.0},
        {triangle, 0.5, 2.0}, {triangle, 0.75, 0.0}, {dc, 12.3, -1.0},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(c.w.ValueAt(c.t), c.value, 1e-9) << Describe(c.w) << " at " << c.t;
    // The peak counts the offset in: amplitude 2.0 plus offset 0.5.
    EXPECT_DOUBLE_EQ(sine.PeakV(), 2.5);
}

TEST(Waveform, ConsecutiveFillsContinueWithoutAJump) {
    const Waveform a{Shape::Sine, 7.0, 1.0, 0.0}, b{Shape::Triangle, 3.0, 0.5, 0.1};
    TwoChannelSignal whole(a, b, 1000.0), pieces(a, b, 1000.0);
    // A frame holds one value for each of the two channels, so 300 frames need 600 doubles.
    std::vector<double> once(2 * 300), twice(2 * 300);
    whole.Fill(once.data(), 300);
    pieces.Fill(twice.data(), 120);
    // The second piece starts at index 240, behind the 120 frames already written. Fill is given
    // no start time, so the signal object itself has to remember how many frames it has produced.
    pieces.Fill(twice.data() + 2 * 120, 180);
    // The comparison is exact, not within a tolerance: splitting the same frames into other block
    // sizes must not change even the last bit of a value.
    EXPECT_EQ(once, twice);
    // At 1000 frames per second frame 10 lies at 10 ms, and its pair of values is at indices 20
    // and 21.
    EXPECT_NEAR(once[2 * 10], a.ValueAt(0.010), 1e-12) << "even positions are DAC 0";
    EXPECT_NEAR(once[2 * 10 + 1], b.ValueAt(0.010), 1e-12) << "odd positions are DAC 1";
}

// Runs the values through a SummaryBuilder in order and flags the first clipped of them as
// clipped, whatever their voltage. The builder is told about clipping and does not have to work it
// out from the values.
ChannelSummary Summarize(const std::vector<double> &values, std::size_t clipped = 0) {
    SummaryBuilder b;
    for (std::size_t i = 0; i < values.size(); ++i)
        b.Add(values[i], i < clipped);
    return b.Result();
}

TEST(Summary, GivesMinMaxMeanRmsAndClippedSamples) {
    // The mean cancels to 0 while the squares do not: (1 + 1 + 9 + 9) / 4 = 5, so the RMS is the
    // root of 5. It is taken about 0, not about the mean, as the pair of 2.0 further down shows
    // with an RMS of 2.0.
    ChannelSummary s = Summarize({1.0, -1.0, 3.0, -3.0}, 2);
    EXPECT_DOUBLE_EQ(s.min, -3.0);
    EXPECT_DOUBLE_EQ(s.max, 3.0);
    EXPECT_DOUBLE_EQ(s.mean, 0.0);
    EXPECT_DOUBLE_EQ(s.rms, std::sqrt(5.0));
    EXPECT_EQ(s.clipped, 2u);
    ChannelSummary offset = Summarize({2.0, 2.0});
    EXPECT_DOUBLE_EQ(offset.mean, 2.0);
    EXPECT_DOUBLE_EQ(offset.rms, 2.0);
    EXPECT_DOUBLE_EQ(offset.min, 2.0) << "the first value starts the minimum, not 0";
    // A channel without samples must give plain zeros. Dividing by a count of 0 would give NaN,
    // and a minimum started at infinity would show through.
    ChannelSummary none = Summarize({});
    EXPECT_EQ(none.min, 0.0);
    EXPECT_EQ(none.rms, 0.0);
}

TEST(Axis, TicksAreRoundNumbersThatCoverTheData) {
    const struct {
        double lo, hi;
        int ticks;
        double wantLo, wantHi, wantStep;
    } cases[] = {
        {0.0, 1.0, 10, 0.0, 1.0, 0.1},        {-0.93, 2.71, 8, -1.0, 3.0, 0.5},
        {0.0, 999.0, 10, 0.0, 1000.0, 100.0}, {-9.7, 9.9, 8, -10.0, 10.0, 2.0},
        {0.0, 0.0, 10, -0.5, 0.5, 0.1},       {2.0, 2.0, 8, 1.8, 2.2, 0.05},
    };
    for (const auto &c : cases) {
        AxisTicks a = NiceTicks(c.lo, c.hi, c.ticks);
        EXPECT_NEAR(a.lo, c.wantLo, 1e-12) << c.lo << ".." << c.hi;
        EXPECT_NEAR(a.hi, c.wantHi, 1e-12) << c.lo << ".." << c.hi;
        EXPECT_NEAR(a.step, c.wantStep, 1e-12) << c.lo << ".." << c.hi;
    }
}

// Feeds frames numbered 0, 1, 2, ... (code = number, volts = number + 1000 per channel) in blocks of the
// given size; returns the codes kept, by channel.
std::vector<std::vector<double>> FeedNumbers(RecordBuilder &builder, std::size_t total, std::size_t block,
                                             std::size_t channels = 1) {
    // Take appends to this vector across the calls, with the channels of a frame side by side.
    std::vector<short> kept;
    // Feeding stops once the builder has its frames, so total is an upper bound and a test can
    // offer 100 frames where 6 are wanted.
    for (std::size_t start = 0; start < total && !builder.Complete(); start += block) {
        // The last block is shortened when total is not a multiple of block: 9 frames in blocks of
        // 4 arrive as 4, 4 and 1.
        std::size_t frames = std::min(block, total - start);
        std::vector<short> codes(frames * channels);
        std::vector<double> volts(frames * channels);
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t c = 0; c < channels; ++c) {
                volts[f * channels + c] = static_cast<double>(start + f) + 1000.0 * static_cast<double>(c);
                codes[f * channels + c] = static_cast<short>(start + f + 1000 * c);
            }
        // Volts are handed over while the trigger is still being searched for and are null
        // afterwards, so Take may not read them once Triggered is true. The argument is evaluated
        // before the call, so the block that holds the crossing still comes with its volts.
        builder.Take(codes.data(), builder.Triggered() ? nullptr : volts.data(), frames, kept);
    }
    // Splits the interleaved codes back into one column per channel. The index modulo channels is
    // right as long as the builder keeps whole frames.
    std::vector<std::vector<double>> columns(channels);
    for (std::size_t i = 0; i < kept.size(); ++i)
        columns[i % channels].push_back(kept[i]);
    return columns;
}

TEST(RecordBuilder, DecimationKeepsEveryNthFrameAcrossBlocks) {
    // wanted counts frames before decimation. With 20 wanted and every third kept, frames 0 to 19
    // are taken and seven of them stay. The blocks of 7 do not line up with the step of 3: the
    // second block starts at frame 7, and its first kept frame is 9, so the position within the
    // step has to survive from one block to the next. The third block reaches to frame 20 and must
    // be cut after 19.
    const struct {
        std::size_t block;
        unsigned decimation;
        std::uint64_t wanted;
        std::vector<double> kept;
    } cases[] = {
        {7, 3, 20, {0, 3, 6, 9, 12, 15, 18}},
        {2, 5, 11, {0, 5, 10}},
        {4, 1, 6, {0, 1, 2, 3, 4, 5}},
        {5, 10, 10, {0}},
    };
    for (const auto &c : cases) {
        RecordBuilder builder(1, c.wanted, c.decimation, std::nullopt);
        std::vector<std::vector<double>> kept = FeedNumbers(builder, 100, c.block);
        EXPECT_TRUE(builder.Complete());
        EXPECT_EQ(builder.framesTaken(), c.wanted);
        EXPECT_EQ(kept[0], c.kept) << "blocks of " << c.block << ", every " << c.decimation;
    }
}

TEST(RecordBuilder, WithoutAnEndItKeepsEverything) {
    // A wanted count of 0 means no end: Complete stays false and all 9 frames are taken, of which
    // every second one is kept.
    RecordBuilder builder(1, 0, 2, std::nullopt);
    std::vector<std::vector<double>> kept = FeedNumbers(builder, 9, 4);
    EXPECT_FALSE(builder.Complete());
    EXPECT_EQ(kept[0], (std::vector<double>{0, 2, 4, 6, 8}));
}

TEST(RecordBuilder, RecordStartsAtTheFirstCrossingEvenBetweenBlocks) {
    // The ramp has the value of its frame number, so level 9.5 is crossed between frames 9 and 10.
    // With blocks of 5 these are the last frame of one block and the first of the next, and the
    // crossing is found only if the last value of a block is remembered. The record starts at the
    // first frame above the level, not at the one before it.
    const struct {
        double level;
        std::size_t block;
        double firstKept;
    } cases[] = {
        {9.5, 5, 10.0},  // the crossing lies between two blocks
        {12.5, 5, 13.0}, // inside a block
        {0.5, 5, 1.0},   // inside the first block
    };
    for (const auto &c : cases) {
        RecordBuilder builder(2, 4, 1, RecordBuilder::Trigger{0, c.level, 0.0, true});
        std::vector<std::vector<double>> kept = FeedNumbers(builder, 100, c.block, 2);
        // Stops here when there was no trigger, because the kept columns would then be empty and
        // indexing them below would be undefined.
        ASSERT_TRUE(builder.Triggered()) << c.level;
        EXPECT_EQ(kept[0],
                  (std::vector<double>{c.firstKept, c.firstKept + 1, c.firstKept + 2, c.firstKept + 3}));
        EXPECT_EQ(kept[1][0], c.firstKept + 1000.0) << "the other channel starts at the same frame";
    }
}

TEST(RecordBuilder, WaitsWhileTheSignalNeverCrosses) {
    // The ramp from 0 to 29 lies below the level of 50 from its first frame. Being below is not
    // enough for a falling trigger: the signal must come down through the level, so nothing is
    // kept and all 30 frames count as searched.
    RecordBuilder falling(1, 4, 1, RecordBuilder::Trigger{0, 50.0, 0.0, false});
    std::vector<std::vector<double>> kept = FeedNumbers(falling, 30, 10);
    EXPECT_FALSE(falling.Triggered()) << "a rising ramp never falls through the level";
    EXPECT_EQ(falling.framesSearched(), 30u);
    EXPECT_TRUE(kept[0].empty());
}

// Returns the message with which PlanAdc refuses the options, or an empty string when it accepts
// them. An accepted plan thus fails a search for any expected fragment, and comparing with the
// empty string checks for acceptance.
std::string Refusal(ModuleKind kind, AcquireOptions options) {
    try {
        PlanAdc(kind, options);
    } catch (const UsageError &e) {
        return e.what();
    }
    return "";
}

TEST(AdcPlan, RefusesWhatTheKindCannotDo) {
    AcquireOptions tooMany;
    // Channel 0 is listed 17 times. A channel may appear more than once in a frame, so the count
    // alone is what an E154 refuses here.
    tooMany.channels.assign(17, 0);
    AcquireOptions highChannel;
    highChannel.channels = {0, 32};
    AcquireOptions e2010Channel;
    e2010Channel.channels = {4};
    AcquireOptions gain3;
    gain3.gains = {3};
    AcquireOptions gainCount;
    // Two gains for the default channels, of which the E140 message counts four. No pairing of
    // gains to channels is possible, so this is refused instead of being filled up.
    gainCount.gains = {0, 1};
    AcquireOptions differential;
    differential.differential = true;
    AcquireOptions twoRanges;
    // On the E2010 the range belongs to the input and not to the place in the frame, so channel 1
    // cannot be read with gain 0 and gain 2 in the same frame.
    twoRanges.channels = {1, 1};
    twoRanges.gains = {0, 2};
    const struct {
        ModuleKind kind;
        const AcquireOptions &options;
        const char *says;
    } cases[] = {
        {ModuleKind::E154, tooMany, "at most 16 channels"},
        {ModuleKind::E440, highChannel, "channels 0 to 31"},
        {ModuleKind::E2010, e2010Channel, "channels 0 to 3"},
        {ModuleKind::E2010, gain3, "gain indices 0 to 2"},
        {ModuleKind::E140, gainCount, "one per channel (4)"},
        {ModuleKind::E2010, differential, "no differential"},
        {ModuleKind::E2010, twoRanges, "two input ranges"},
    };
    for (const auto &c : cases)
        EXPECT_NE(Refusal(c.kind, c.options).find(c.says), std::string::npos)
            << TraitsOf(c.kind).name << ": \"" << Refusal(c.kind, c.options) << "\"";
    // The limits belong to the module kind: the same 17 channels and the same gain 3 that were
    // refused above pass on kinds that have them.
    EXPECT_EQ(Refusal(ModuleKind::E140, tooMany), "") << "an E140 frame holds 128 channels";
    EXPECT_EQ(Refusal(ModuleKind::E440, gain3), "");
}

TEST(AdcPlan, BuildsChannelWordsOrChannelNumbersPerKind) {
    AcquireOptions options;
    // Channel 1 comes twice with the same gain, so the E2010 accepts this list as well. On the
    // E140 the words work out as 1 + (2 << 6) = 0x81 and 3 + (1 << 6) = 0x43.
    options.channels = {1, 3, 1};
    options.gains = {2, 1, 2};
    AdcPlan e140 = PlanAdc(ModuleKind::E140, options);
    // Channel number in bits 0-4, gain index in bits 6-7.
    EXPECT_EQ(e140.controlTable, (std::vector<unsigned short>{0x81, 0x43, 0x81}));
    EXPECT_DOUBLE_EQ(e140.channels[0].rangeVolts, 0.625);
    EXPECT_EQ(e140.channels[2].label, "ch1_2") << "a channel twice in a frame gets two names";
    AdcPlan e2010 = PlanAdc(ModuleKind::E2010, options);
    EXPECT_EQ(e2010.controlTable, (std::vector<unsigned short>{1, 3, 1}));
    // inputRange is indexed by channel number, not by position in the frame: entry 1 holds the
    // gain of channel 1 and entry 3 that of channel 3. The control table of this kind then holds
    // bare channel numbers without gain bits.
    EXPECT_EQ(e2010.inputRange[1], 2);
    EXPECT_EQ(e2010.inputRange[3], 1);
    EXPECT_DOUBLE_EQ(e2010.adcRateKhz, TraitsOf(ModuleKind::E2010).defaultAdcRateKhz);
}

TEST(ModuleIdentity, SplitsTheRevisionLetterFromTheName) {
    // A trailing letter is split off as the revision, and a name ending in a digit has none. A
    // single letter stays the device name, since splitting it would leave that empty. The kind is
    // E440 in all rows, so both results must come from the reported text.
    const struct {
        const char *reported, *device, *revision;
    } cases[] = {
        {"E440E", "E440", "E"},
        {"E20-10B", "E20-10", "B"},
        {"E154", "E154", ""},
        {"X", "X", ""},
    };
    for (const auto &c : cases) {
        ModuleIdentity id{ModuleKind::E440, c.reported};
        EXPECT_EQ(DeviceNameOf(id), c.device);
        EXPECT_EQ(RevisionOf(id), c.revision);
    }
}

// Reads back all that was written to the stream and closes it, which also deletes a file made by
// tmpfile. The caller's pointer is dead afterwards while its Progress object still exists, so
// nothing more may be reported through that object.
std::string Captured(std::FILE *f) {
    // A stream that was just written needs a repositioning before it may be read. This one also
    // writes out what is still buffered.
    std::rewind(f);
    std::string text;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f))
        text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

TEST(Progress, PlainOutputShowsOneLinePerQuarter) {
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Progress p("acquiring", 1000, "frames", 100.0, false, f);
    // The last update is at 990 frames, so the 100% line has to come from Finish. The updates
    // between two quarters print nothing, and neither does the one at 0.
    for (std::uint64_t done = 0; done < 1000; done += 10)
        p.Update(done);
    p.Finish(1000);
    std::string text = Captured(f);
    // The seconds are those of the data, frames divided by the rate of 100 per second, and not
    // time on the clock, so the text is the same on each run.
    EXPECT_EQ(text, "acquiring  25%  250 of 1000 frames (2.50 s)\n"
                    "acquiring  50%  500 of 1000 frames (5.00 s)\n"
                    "acquiring  75%  750 of 1000 frames (7.50 s)\n"
                    "acquiring 100%  1000 of 1000 frames (10.00 s)\n");
}

TEST(Progress, TerminalOutputRedrawsOneLineAndClosesIt) {
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Progress p("acquiring", 10, "frames", 10.0, true, f);
    p.Update(5);
    p.Finish(10);
    std::string text = Captured(f);
    // The first line feed is also the last character, so redraws go back with a carriage return
    // and Finish ends the line.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line, closed at the end";
    // The bar has 30 cells: 5 of 10 frames fill 15 of them.
    EXPECT_NE(text.find("\r[###############...............] acquiring  50%"), std::string::npos) << text;
    EXPECT_NE(text.find("\r[##############################] acquiring 100%"), std::string::npos) << text;
}

// A loss shows at the next update, in a log too, and the line counts the losses from then on.
TEST(Progress, LossesAreCountedOnTheLineAsTheyHappen) {
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Progress plain("acquiring", 1000, "frames", 100.0, false, f);
    plain.Update(100);
    // Lost prints nothing by itself. The update to 110 then prints at 11%, away from any quarter,
    // because a loss is waiting to be shown; the one to 120 has no new loss and stays silent.
    plain.Lost(1, 40);
    plain.Update(110);
    plain.Update(120);
    plain.Finish(1000);
    EXPECT_EQ(Captured(f), "acquiring  11%  110 of 1000 frames (1.10 s), 1 overrun, 40 frames lost\n"
                           "acquiring 100%  1000 of 1000 frames (10.00 s), 1 overrun, 40 frames lost\n");

    f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // A total of 0 means that the end is unknown, so the line has a count but no bar and no
    // percentage.
    Progress terminal("acquiring", 0, "frames", 10.0, true, f);
    terminal.Update(5);
    terminal.Lost(2, 7);
    // The count is the same as before, so the loss is the one thing that has changed and must be
    // enough for a redraw.
    terminal.Update(5);
    terminal.Finish(5);
    const std::string text = Captured(f);
    EXPECT_NE(text.find("\racquiring  5 frames (0.50 s), 2 overruns, 7 frames lost"), std::string::npos)
        << "redrawn for the loss alone: " << text;
}

// A run until interrupted: a line per minute of data in a log, the count redrawn on a terminal, and the
// last count when it ends.
TEST(Progress, RunWithoutAnEndShowsItsCount) {
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Progress plain("acquiring", 0, "frames", 10.0, false, f);
    // At 10 frames per second a minute is 600 frames, which gives lines at 600 and 1200 in the
    // 1500 frames fed. Finish adds its line although 1505 is on no full minute.
    for (std::uint64_t done = 0; done <= 1500; done += 10)
        plain.Update(done);
    plain.Finish(1505);
    EXPECT_EQ(Captured(f), "acquiring  600 frames (60.00 s)\n"
                           "acquiring  1200 frames (120.00 s)\n"
                           "acquiring  1505 frames (150.50 s)\n");

    f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Progress terminal("acquiring", 0, "frames", 10.0, true, f);
    terminal.Update(5);
    terminal.Finish(70);
    const std::string text = Captured(f);
    EXPECT_EQ(text, "\racquiring  5 frames (0.50 s)\racquiring  70 frames (7.00 s)\n");
}

std::vector<RecordedChannel> TwoChannels() {
    RecordedChannel a, b;
    // Both channels reach full scale at code 8000 but over different ranges, and channel number 5
    // differs from its position 1, so mixing up number and position shows in the tests.
    a.number = 0, a.gain = 0, a.rangeVolts = 10.0, a.label = "ch0", a.fullScaleCode = 8000;
    b.number = 5, b.gain = 1, b.rangeVolts = 2.5, b.label = "ch5", b.fullScaleCode = 8000;
    return {a, b};
}

// A sine on ch0, reaching full scale where `clipAt` says, and -0.25 V on ch5.
Record TwoChannelRecord(std::size_t frames, std::size_t clipAt = SIZE_MAX) {
    Record r;
    // The angle brackets and the ampersand are there for the drawing tests, which expect them
    // escaped.
    r.title = "E440E <test> & more";
    r.channels = TwoChannels();
    r.secondsPerFrame = 0.001;
    r.envelope = Envelope(2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double volts[2] = {std::sin(static_cast<double>(i) * 0.01), -0.25};
        // Clipping is a flag here and the voltage stays that of the sine, at most 1 V, so a
        // drawing has to go by the flag. The default SIZE_MAX matches no frame index, and nothing
        // is clipped.
        const bool clipped[2] = {i == clipAt, false};
        r.envelope.Add(volts, clipped);
    }
    return r;
}

std::string FileText(const std::string &path) {
    // Binary mode keeps line ends as they are in the file, which matters for sizes and exact
    // comparisons. A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string CsvOf(const std::vector<short> &codes, const std::vector<double> &volts, bool withCodes) {
    {
        // The writer lives in its own block so that it is destroyed, and its file closed, before
        // the file is read and removed; some platforms do not remove an open file.
        std::unique_ptr<DataWriter> w =
            MakeCsvWriter("qxacq_unit_test.csv", TwoChannels(), 0.001, 1, withCodes);
        // Two channels make a frame, so half the number of codes is the number of frames. The last
        // argument is the number of the block's first frame, from which the times are reckoned.
        EXPECT_TRUE(w->Put(codes.data(), volts.data(), codes.size() / 2, 0));
        EXPECT_TRUE(w->Commit());
    }
    std::string text = FileText("qxacq_unit_test.csv");
    std::remove("qxacq_unit_test.csv");
    return text;
}

TEST(CsvWriter, WritesTimeVoltsAndOptionalCodesWithTheirUnits) {
    // Two frames of ch0 and ch5. The value -0.000125 must appear in plain decimals, without an
    // exponent and without being rounded away.
    const std::vector<short> codes = {1200, 200, -1, 7999};
    const std::vector<double> volts = {1.5, 0.25, -0.000125, 9.999};
    EXPECT_EQ(CsvOf(codes, volts, false), "time_s,ch0_V,ch5_V\n0,1.5,0.25\n0.001,-0.000125,9.999\n");
    EXPECT_EQ(CsvOf(codes, volts, true), "time_s,ch0_V,ch5_V,ch0_code,ch5_code\n0,1.5,0.25,1200,200\n"
                                         "0.001,-0.000125,9.999,-1,7999\n");
    EXPECT_EQ(CsvOf({}, {}, false), "time_s,ch0_V,ch5_V\n") << "an empty record still has its header";
}

// A block larger than the writer takes at a time goes in parts; each part's rows keep their frames'
// times, `stride` frames apart from the block's first frame.
TEST(Recorder, ABlockInPartsKeepsItsRowsTimes) {
    // With two channels this makes more than three times kProcessSamples samples, and the 7 extra
    // frames leave a last part of odd size.
    const std::size_t frames = 3 * kProcessSamples / 2 + 7;
    {
        Recorder recorder(TwoChannels(), false,
                          MakeCsvWriter("qxacq_unit_test.csv", TwoChannels(), 0.001, 3, true), 1u << 20, 3);
        std::vector<short> codes(frames * 2);
        for (std::size_t i = 0; i < codes.size(); ++i)
            codes[i] = static_cast<short>(i / 2 % 1000);
        recorder.Push(std::move(codes), 5);
        // Finish comes before Publish: it completes the recording, and the file may take its final
        // name only after that.
        EXPECT_EQ(recorder.Finish().frames, frames);
        ASSERT_TRUE(recorder.data()->file().Publish());
    }
    std::ifstream csv("qxacq_unit_test.csv");
    std::string line;
    std::getline(csv, line);
    std::size_t row = 0;
    for (; std::getline(csv, line); ++row) {
        // std::stod stops at the first comma, so it reads the time column and ignores the rest of
        // the row. Row 0 is frame 5 at 0.005 s, and row 1 is frame 8 at 0.008 s.
        const double t = std::stod(line);
        ASSERT_NEAR(t, static_cast<double>(5 + 3 * row) * 0.001, 1e-9) << "row " << row << ": " << line;
        // The text behind the last comma is the code of the second channel. Assertions end the
        // test at the first wrong row, which avoids a message for each of the thousands that
        // follow.
        ASSERT_EQ(line.substr(line.rfind(',') + 1), std::to_string(row % 1000)) << line;
    }
    EXPECT_EQ(row, frames);
    std::remove("qxacq_unit_test.csv");
}

TEST(NpyWriter, HeaderKeepsItsLengthAndCountsTheFramesOfEachFlush) {
    // The largest count has 20 digits and the smallest one. The header is 128 bytes long for both,
    // so it can be rewritten in place as the count grows without moving the data behind it.
    for (std::uint64_t frames : {0ull, 7ull, 18446744073709551615ull}) {
        const std::string h = NpyHeader(frames, 4);
        EXPECT_EQ(h.size(), 128u);
        // The length of 8 is given because the signature ends in a zero byte, at which a plain C
        // string would stop.
        EXPECT_EQ(h.compare(0, 8, std::string("\x93NUMPY\x01\x00", 8)), 0);
        // The two bytes after the signature hold the length of the remaining header, low byte
        // first: 128 - 10 = 118.
        EXPECT_EQ(static_cast<unsigned char>(h[8]) + 256 * static_cast<unsigned char>(h[9]), 118);
        EXPECT_NE(h.find("'shape': (" + std::to_string(frames) + ", 4)"), std::string::npos) << h;
        EXPECT_EQ(h.back(), '\n');
    }
    std::unique_ptr<DataWriter> w = MakeNpyWriter("qxacq_unit_test.npy", 2);
    const std::vector<short> codes = {1, -2, 3, -4, 5, -6};
    // This format stores codes alone, so the volts may be null.
    ASSERT_TRUE(w->Put(codes.data(), nullptr, 2, 0));
    ASSERT_TRUE(w->Flush());
    // The third frame starts at code 4 and has frame number 2. It is put after the flush, so the
    // file grows to 140 bytes while the header still says 2 frames; a reader at that moment finds
    // a valid file that is one frame short.
    ASSERT_TRUE(w->Put(codes.data() + 4, nullptr, 1, 2));
    // Before the rename, the data lies in the temporary file, each frame as it was put, and its header
    // counts the frames of the last flush.
    const std::string flushed = FileText("qxacq_unit_test.npy.part");
    EXPECT_EQ(flushed.substr(0, 128), NpyHeader(2, 2));
    EXPECT_EQ(flushed.size(), 128u + 12u) << "three frames of two int16 codes";
    ASSERT_TRUE(w->Commit());
    const std::string done = FileText("qxacq_unit_test.npy");
    EXPECT_EQ(done.substr(0, 128), NpyHeader(3, 2));
    EXPECT_EQ(done.substr(128), std::string(reinterpret_cast<const char *>(codes.data()), 12));
    std::remove("qxacq_unit_test.npy");
}

TEST(OutputFile, ReportsAFileItCannotCreate) {
    try {
        OutputFile file("no-such-directory/record.csv");
        ADD_FAILURE() << "created a file in a missing directory";
    } catch (const ToolError &e) {
        EXPECT_NE(std::string(e.what()).find("cannot create no-such-directory/record.csv.part: "),
                  std::string::npos)
            << e.what();
    }
}

TEST(OutputFile, ReplacesTheTargetOnlyWhenCommitted) {
    { std::ofstream("qxacq_keep.csv", std::ios::binary) << "keep\n"; }
    {
        // The block ends the life of the writer before the directory is checked. Until the commit
        // the new text lies in the .part file beside the target.
        OutputFile file("qxacq_keep.csv");
        std::fputs("new\n", file.get());
        ASSERT_TRUE(file.Flush());
        EXPECT_EQ(FileText("qxacq_keep.csv"), "keep\n") << "the old file stays while the new one is written";
        ASSERT_TRUE(file.Commit());
    }
    EXPECT_EQ(FileText("qxacq_keep.csv"), "new\n");
    EXPECT_FALSE(std::ifstream("qxacq_keep.csv.part").good());
    std::remove("qxacq_keep.csv");
}

TEST(OutputFile, NeverTakesATemporaryFileThatIsThereAlready) {
    std::remove("qxacq_taken.npy");
    { std::ofstream("qxacq_taken.npy.part", std::ios::binary) << "frames of a run that never ended\n"; }
    // The check and the constructor both refuse an existing .part file. The check can report it
    // early, but another run may create the file in between, so the constructor has to notice it
    // by itself.
    EXPECT_THROW(CheckTemporaryFree("qxacq_taken.npy"), UsageError);
    EXPECT_THROW(OutputFile("qxacq_taken.npy"), UsageError) << "even past the check, as when two runs race";
    EXPECT_EQ(FileText("qxacq_taken.npy.part"), "frames of a run that never ended\n");
    std::remove("qxacq_taken.npy.part");
    {
        OutputFile first("qxacq_taken.npy");
        EXPECT_THROW(OutputFile("qxacq_taken.npy"), UsageError) << "a second writer of the same file";
        // The failed second writer must not clean up the temporary file, which belongs to the
        // first one.
        EXPECT_TRUE(std::ifstream("qxacq_taken.npy.part").good()) << "the refused one removed nothing";
    }
    // The first writer was neither closed nor committed, so its destructor deletes the .part file,
    // and the name is free again.
    EXPECT_FALSE(std::ifstream("qxacq_taken.npy.part").good()) << "a file never closed is discarded";
    EXPECT_NO_THROW(CheckTemporaryFree("qxacq_taken.npy"));
}

TEST(OutputFile, AClosedFileStaysUnderItsTemporaryNameUntilPublished) {
    { std::ofstream("qxacq_kept.csv", std::ios::binary) << "keep\n"; }
    {
        OutputFile file("qxacq_kept.csv");
        std::fputs("new\n", file.get());
        // After Close the destructor leaves the .part file alone, unlike that of a file never
        // closed. The data survives under the temporary name, and the old target is untouched.
        ASSERT_TRUE(file.Close());
    }
    EXPECT_EQ(FileText("qxacq_kept.csv"), "keep\n");
    EXPECT_EQ(FileText("qxacq_kept.csv.part"), "new\n");
    std::remove("qxacq_kept.csv");
    std::remove("qxacq_kept.csv.part");
}

TEST(OutputFile, RefusesNamesThatCannotBeAFile) {
    const char *refused[] = {"", "some/folder/", ".", "..", "/"};
    for (const char *name : refused)
        EXPECT_THROW(CheckOutputName(name), UsageError) << '"' << name << '"';
    // A folder that exists is refused as a target, and so is, below, a file name within a folder
    // that does not exist.
    EXPECT_THROW(CheckOutputName(testing::TempDir()), UsageError) << "an existing folder";
    EXPECT_THROW(CheckOutputName("no-such-folder/record"), UsageError);
    EXPECT_NO_THROW(CheckOutputName("qxacq_new_record.csv"));
    // CheckOutputBase takes a name from which several file names are formed, CheckOutputName the
    // name of one file. That is why the two answer differently for a device below.
    EXPECT_NO_THROW(CheckOutputBase("qxacq_new_record"));
#if !defined(_WIN32)
    EXPECT_THROW(CheckOutputBase("/dev/null"), UsageError) << "a device names no files beside it";
    EXPECT_NO_THROW(CheckOutputName("/dev/null")) << "a data file may lead to a device";
#endif
}

TEST(SettingsFile, CarriesWhatTurnsCodesIntoVoltsAndWhereDataWasLost) {
    RunSettings s;
    s.dataFile = "run \"1\".npy";
    s.channels = TwoChannels();
    s.channels[0].scaleV = 0.00125;
    s.channels[0].offsetV = -0.5;
    // The second word is 5 + (1 << 6) = 0x45, channel 5 with gain 1 as in TwoChannels, and appears
    // in the JSON as decimal 69.
    s.channelWords = {0x00, 0x45};
    s.startUtc = "2026-12-21T15:40:00.123Z";
    s.endUtc = "2026-12-21T15:41:00.456Z";
    s.toolVersion = "0.2.0";
    s.libraryVersion = "0.2.1";
    s.vendorVersion = "1.5";
    // Quotes, a backslash, a control character, UTF-8, and a byte that is not UTF-8.
    s.commandLine = {"qxacq", "acquire", "-o", "a \"b\"\\c\td\xc3\xa9\xff"};
    // A gap is given by the row it precedes, the frame at which it starts and its length. The
    // second starts at frame 104 because 5 frames were lost before row 99, and 5 + 7 gives the 12
    // frames lost in all.
    const std::string json = SettingsJson(s, 1234, {{10, 10, 5}, {99, 104, 7}}, kEndedLostData);
    for (const char *part :
         {"\"data_file\": \"run \\\"1\\\".npy\"", "\"scale_V_per_code\": 0.00125", "\"offset_V\": -0.5",
          "\"channel_word\": 69", "\"frames_written\": 1234", "\"frames_lost\": 12",
          "\"gaps\": [\n    {\"row\": 10, \"start_frame\": 10, \"frames\": 5},\n    {\"row\": 99, "
          "\"start_frame\": 104, "
          "\"frames\": 7}\n  ]",
          "\"versions\": {\"qxacq\": \"0.2.0\", \"quovex\": \"0.2.1\", \"vendor_library\": \"1.5\"}",
          "\"command_line\": [\"qxacq\", \"acquire\", \"-o\", \"a \\\"b\\\"\\\\c\\u0009d\xc3\xa9\\u00ff\"]",
          "\"start_utc\": \"2026-12-21T15:40:00.123Z\"", "\"end_utc\": \"2026-12-21T15:41:00.456Z\"",
          "\"ended\": \"lost data\""})
        EXPECT_NE(json.find(part), std::string::npos) << part << " in\n" << json;
    // A write that failed at row 50 leaves a file of 50 rows: the gap at its end is the file's, the one
    // among the frames it never got is not.
    const std::string cut = SettingsJson(s, 50, {{10, 10, 5}, {50, 55, 3}, {99, 104, 7}}, kEndedLostData);
    // With 50 rows in the file the gaps at rows 10 and 50 count, 5 + 3 = 8, and the one at row 99
    // is left out of both the sum and the list.
    EXPECT_NE(cut.find("\"frames_lost\": 8,"), std::string::npos) << cut;
    EXPECT_NE(cut.find("{\"row\": 50, \"start_frame\": 55, \"frames\": 3}\n  ]"), std::string::npos) << cut;
    // An empty end time is written as null, so a file left by a run still going is valid JSON and
    // can be told from a finished one.
    s.endUtc.clear();
    EXPECT_NE(SettingsJson(s, 0, {}, "running").find("\"end_utc\": null,"), std::string::npos);
    EXPECT_NE(SettingsJson(s, 0, {}, "running").find("\"gaps\": [],"), std::string::npos);
    const std::string now = UtcNow();
    // A date of 10 characters, the T, a time of 12 with milliseconds, and the Z make 24.
    ASSERT_EQ(now.size(), 24u) << now;
    EXPECT_EQ(now[10], 'T');
    EXPECT_EQ(now.back(), 'Z');
}

TEST(Envelope, KeepsEveryFrameUntilFullThenMergesNeighbours) {
    Envelope e(1, 4);
    const bool no[1] = {false}, yes[1] = {true};
    for (double v : {1.0, 5.0, -2.0})
        e.Add(&v, no);
    EXPECT_EQ(e.BinsOf(0).size(), 3u);
    EXPECT_EQ(e.framesPerBin(), 1u);
    double v = 3.0;
    // The fourth value fills the envelope and makes neighbours merge: 1 and 5 become one bin, -2
    // and 3 the next. A merged bin counts as clipped when either of its frames was, so a single
    // clipped sample is not lost in a long record.
    e.Add(&v, yes);
    ASSERT_EQ(e.framesPerBin(), 2u) << "four bins of capacity four merge into two";
    const std::vector<EnvelopeBin> bins = e.BinsOf(0);
    ASSERT_EQ(bins.size(), 2u);
    EXPECT_EQ(bins[0].lo, 1.0);
    EXPECT_EQ(bins[0].hi, 5.0);
    EXPECT_FALSE(bins[0].clipped);
    EXPECT_EQ(bins[1].lo, -2.0);
    EXPECT_TRUE(bins[1].clipped);
    e.MarkGap();
    v = 9.0;
    e.Add(&v, no);
    EXPECT_EQ(e.BinsOf(0).size(), 3u) << "the bin being filled counts too";
    // Gaps are stored as frame numbers, here 4 for the frame that follows, and not as bin numbers,
    // which would change their meaning at the next merge.
    EXPECT_EQ(e.gaps(), std::vector<std::uint64_t>{4});
    EXPECT_EQ(e.frames(), 5u);
}

TEST(ArgumentLists, ReadNumbersAndRangesAndRefuseWhatIsNotOne) {
    // Items keep the order in which they are given, since for channels that is the order within
    // the frame; the list is neither sorted nor rid of duplicates. The limit of 31 is itself
    // allowed.
    EXPECT_EQ(ParseList("0,2-4,1", true, 31), (std::vector<unsigned>{0, 2, 3, 4, 1}));
    EXPECT_EQ(ParseList("7", true, 31), std::vector<unsigned>{7});
    const struct {
        const char *text;
        bool ranges;
        const char *says;
    } refused[] = {
        {"0,,1", true, "empty item"},
        {"0,", true, "empty item"},
        {"", true, "empty item"},
        {"3-1", true, "backwards"},
        {"0-3", false, "not a whole"},
        {"-5", true, "not a whole"},
        {"40", true, "0 to 31"},
        {"0x1", true, "not a whole"},
        {"1-", true, "\"1-\" is not a whole"},
        {"-3", true, "\"-3\" is not a whole number of 0 or more, nor a range"},
    };
    for (const auto &c : refused) {
        try {
            ParseList(c.text, c.ranges, 31);
            ADD_FAILURE() << "took \"" << c.text << '"';
        } catch (const UsageError &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.text << ": " << e.what();
        }
    }
    EXPECT_EQ(ParseUnsigned("017", 10), 17u) << "a leading zero is no octal";
    // The largest 64-bit value passes and the next one is refused, where unchecked arithmetic
    // would wrap round to 0.
    EXPECT_EQ(ParseUnsigned("18446744073709551615", 10), UINT64_MAX);
    EXPECT_THROW(ParseUnsigned("18446744073709551616", 10), UsageError);
    EXPECT_EQ(ParseUnsigned("fF", 16), 255u);
}

// Counts occurrences by moving the search on one character after each hit, so overlapping ones
// would count too.
std::size_t Count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1))
        ++n;
    return n;
}

TEST(SvgWriter, DrawsOnePanelPerChannelWithLegendAndEscapedTitle) {
    std::string svg = RenderSvg(TwoChannelRecord(100));
    EXPECT_EQ(Count(svg, "<polyline"), 2u);
    EXPECT_EQ(Count(svg, "fill=\"none\" stroke=\"#666666\""), 2u) << "a framed panel per channel";
    EXPECT_NE(svg.find("E440E &lt;test&gt; &amp; more"), std::string::npos);
    EXPECT_NE(svg.find(">ch0 &#177;10 V<"), std::string::npos);
    EXPECT_NE(svg.find(">ch5 &#177;2.5 V<"), std::string::npos);
    EXPECT_NE(svg.find("time (ms)"), std::string::npos) << "0.1 s of record is labelled in ms";
    EXPECT_EQ(Count(svg, "time ("), 1u) << "one shared time axis";
    EXPECT_EQ(Count(svg, "<svg"), 1u);
    EXPECT_EQ(Count(svg, "</svg>"), 1u);
    EXPECT_EQ(Count(svg, "clipped"), 0u);
    // A record without frames has no range of time or volts to scale to, so the drawing has to say
    // so instead.
    EXPECT_EQ(Count(RenderSvg(TwoChannelRecord(0)), "no frames were recorded"), 1u);
}

TEST(SvgWriter, MarksClippedSamplesAndGaps) {
    Record r = TwoChannelRecord(50, 20);
    // The gap is marked before the frame that follows it is added, so it lies between frames 49
    // and 50 with data on both sides.
    r.envelope.MarkGap();
    const double volts[2] = {0.0, 0.0};
    const bool clipped[2] = {false, false};
    r.envelope.Add(volts, clipped);
    const std::string svg = RenderSvg(r);
    // The blank after the word belongs to the search: the class goes on with high or low, and this
    // keeps the legend text out of the count.
    EXPECT_EQ(Count(svg, "class=\"clipped "), 1u);
    EXPECT_EQ(Count(svg, ">clipped<"), 1u) << "the legend of the clipped channel only";
    EXPECT_EQ(Count(svg, "class=\"gap\""), 1u);
    EXPECT_EQ(Count(svg, "data lost"), 1u);
}

// The number in `attribute="..."` after position `from`.
double AttributeAfter(const std::string &text, std::size_t from, const std::string &attribute) {
    // A missing attribute gives NaN, for which the comparisons in the tests are false, so they
    // fail instead of passing on a made-up number.
    const std::size_t at = text.find(attribute + "=\"", from);
    return at == std::string::npos ? NAN : std::stod(text.substr(at + attribute.size() + 2));
}

TEST(SvgWriter, ClipMarksLieInsideThePanelAtTheEndTheTraceReached) {
    Record r;
    r.channels = {TwoChannels()[0]};
    r.channels[0].scaleV = 0.00125; // full scale 8000 codes: +/-10 V
    r.secondsPerFrame = 0.001;
    r.envelope = Envelope(1);
    // Clipped high in the first frame, at the panel's left edge, and low in the last, at its right edge.
    for (int i = 0; i < 100; ++i) {
        // The two clipped frames sit at the ends of the record, where a mark centred on its sample
        // would stick out of the panel, and at opposite ends of the range, so each side gets
        // exactly one mark.
        const double volts = i == 0 ? 10.0 : i == 99 ? -10.0 : std::sin(i * 0.1);
        const bool clipped = i == 0 || i == 99;
        r.envelope.Add(&volts, &clipped);
    }
    const std::string svg = RenderSvg(r);
    const std::size_t frame = svg.find("fill=\"none\" stroke=\"#666666\"");
    ASSERT_NE(frame, std::string::npos);
    // The search hit lies in the middle of the panel's element. Going back to the nearest rect
    // before it finds the start, from which the position and size are read.
    const std::size_t panel = svg.rfind("<rect", frame);
    const double left = AttributeAfter(svg, panel, "x"), top = AttributeAfter(svg, panel, "y"),
                 right = left + AttributeAfter(svg, panel, "width"),
                 bottom = top + AttributeAfter(svg, panel, "height");
    const struct {
        const char *side;
        // Marks for high clipping start at the top edge. Marks for low clipping are 5 units high
        // and end at the bottom edge, so theirs start at bottom - 5.
        double y;
    } marks[] = {{"high", top}, {"low", bottom - 5}};
    for (const auto &m : marks) {
        const std::size_t at = svg.find(std::string("class=\"clipped ") + m.side + "\"");
        ASSERT_NE(at, std::string::npos) << m.side;
        EXPECT_EQ(Count(svg, std::string("class=\"clipped ") + m.side + "\""), 1u) << m.side;
        const double x = AttributeAfter(svg, at, "x");
        EXPECT_GE(x, left) << m.side << ": the mark starts inside the panel";
        EXPECT_LE(x + AttributeAfter(svg, at, "width"), right) << m.side;
        EXPECT_DOUBLE_EQ(AttributeAfter(svg, at, "y"), m.y) << m.side;
    }
}

TEST(SvgWriter, ManyGapsKeepTheirMarksUnderOneLabel) {
    Record r = TwoChannelRecord(0);
    const double volts[2] = {0.0, 0.0};
    const bool clipped[2] = {false, false};
    for (int i = 0; i < 2200; ++i) {
        // Gaps fall before frames 10, 30 and so on up to 2190, which makes 110. So many labels
        // would cover each other, so a single one gives the count.
        if (i % 20 == 10) r.envelope.MarkGap();
        r.envelope.Add(volts, clipped);
    }
    const std::string svg = RenderSvg(r);
    EXPECT_EQ(Count(svg, "class=\"gap\""), 110u) << "every gap keeps its mark";
    EXPECT_EQ(Count(svg, "data lost"), 1u);
    EXPECT_NE(svg.find(">data lost: 110 gaps<"), std::string::npos);
}

TEST(SvgWriter, LongRecordsStayWithinTwoPointsPerBin) {
    std::string shortSvg = RenderSvg(TwoChannelRecord(1000));
    // Two thousand times the frames must give less than three times the text. The envelope merges
    // bins instead of growing, and a merged bin needs at most two points, its low and its high.
    // The 2000 s of this record also switch the axis from ms to s.
    std::string longSvg = RenderSvg(TwoChannelRecord(2000000));
    EXPECT_LT(longSvg.size(), 3 * shortSvg.size());
    EXPECT_NE(longSvg.find("time (s)"), std::string::npos);
}

TEST(DacOutput, ASingleOutputPutsOutItsCodesVoltage) {
    // Before any module is opened the library converts as for an E154, whose codes lie 5/127 V apart.
    for (double volts : {0.01, 0.0393, 1.0, -1.0, 2.5, -4.99, 5.0}) {
        short code = 0;
        // The library's own conversion is the reference: the voltage reported to the user has to
        // be that of the code it would send, not the one asked for.
        ASSERT_EQ(QX_ProcessDacData(&volts, 1, 0, &code), 1);
        EXPECT_DOUBLE_EQ(DacVoltsPutOut(volts, QX_E154_DAC_MAX_CODE), code * 5.0 / QX_E154_DAC_MAX_CODE)
            << volts;
    }
    EXPECT_EQ(DacVoltsPutOut(0.01, QX_E154_DAC_MAX_CODE), 0.0);
    // The code is cut towards 0 and not rounded: -1.25 * 2047 / 5 is -511.75, and the output is
    // that of code -511. In the same way 0.01 V on the E154 is about a quarter of a step and comes
    // out as 0.
    EXPECT_NEAR(DacVoltsPutOut(-1.25, QX_E440_DAC_MAX_CODE), -511 * 5.0 / 2047, 1e-12);
}

TEST(Duration, MoreFramesThanCanBeCountedAreRefused) {
    // 2 s at 50000 frames per second are 100000 frames. The tiny duration works out to 0.00005
    // frames and is raised to 1, because a count of 0 means no end elsewhere.
    EXPECT_EQ(FramesFor(2.0, 50000.0, "generates"), 100000u);
    EXPECT_EQ(FramesFor(1e-9, 50000.0, "generates"), 1u) << "at least one frame";
    EXPECT_THROW(FramesFor(1e300, 50000.0, "generates"), UsageError);
    // 3.7e14 * 50000 = 1.85e19, and 2^64 is about 1.845e19. The limit has to be checked on the
    // double, as converting a value out of range to an integer is undefined.
    EXPECT_THROW(FramesFor(3.7e14, 50000.0, "records"), UsageError) << "just beyond 2^64 frames";
}

} // namespace
} // namespace qxacq
