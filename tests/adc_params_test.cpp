// ADC acquisition parameters of each kind: what the library refuses before it touches the module, what
// the module receives (read back from the simulator), the correction coefficients, the rates the module
// settles on, and every failing step.
#include <cmath>
#include <vector>

#include "lusbapi.h"
#include "sim_fixture.h"

namespace {

// Every rate and delay expected in this file is positive, so an output that still holds this value
// was not written by the call.
constexpr double kUnwritten = -7.0;

// What a host would see of a call's three reports, preset so that a write shows. Untouched wants
// all three unchanged: a failing call that fills in even one of them fails its test.
struct Outputs {
    double kadrRate = kUnwritten, adcRate = kUnwritten, delay = kUnwritten;
    bool Untouched() const { return kadrRate == kUnwritten && adcRate == kUnwritten && delay == kUnwritten; }
};

// A table long enough for every kind, and E2010 ranges and switches that are all zero.
const std::vector<unsigned short> kLongTable(256, 0);
// Four entries, one for each E2010 input channel. SetKind passes the same zeros as ranges and as
// switches unless its caller gives others.
const unsigned short kNoRanges[4] = {};

// The kind's call with the given channels and rates, every other setting zero.
int SetKind(int kind, unsigned short channels, const unsigned short *table, double rate, double delay,
            Outputs *out, const unsigned short *ranges = kNoRanges,
            const unsigned short *switches = kNoRanges) {
    AdcSettings settings;
    settings.channels = channels;
    settings.table = table;
    settings.rateKhz = rate;
    settings.interKadrDelayMs = delay;
    settings.ranges = ranges;
    settings.switches = switches;
    AdcReport report;
    // With out null the report keeps what AdcReport's own initialisation gives it;
    // NullOutputsAreSkipped takes this path for each kind.
    if (out) report = AdcReport{&out->kadrRate, &out->adcRate, &out->delay};
    return ConfigureAdcOfKind(kind, settings, report);
}

// The slot-0 module's ADC record as it reports it now, set as it stands, and as the library last applied it.
template <typename Pars> Pars ModuleRecord() {
    // Pars has to be the record type of the kind now in slot 0. The check is EXPECT and not ASSERT
    // because a fatal assertion needs a function that returns void; after a failed read the test
    // runs on with whatever p holds.
    Pars p{};
    EXPECT_EQ(QXSIM_AdcPars(0, &p, sizeof p), 1);
    return p;
}
template <typename Pars> void SetModuleRecord(const Pars &p) {
    // A fatal failure here leaves this helper only. The calling test carries on, though it is
    // already marked as failed.
    ASSERT_EQ(QXSIM_SetAdcPars(0, &p, sizeof p), 1);
}
// Tests of what was sent read this record and not ModuleRecord: after an apply the module's own
// record holds the rates it settled on, which may differ from those the library asked for.
template <typename Pars> Pars Applied() {
    Pars p{};
    EXPECT_EQ(QXSIM_LastAppliedAdcPars(0, &p, sizeof p), 1) << "nothing was applied";
    return p;
}

// An accepted call adds 3 to this sum, two queries around one apply; a call refused up front adds
// 0.
unsigned ModuleCalls(int kind) {
    return QXSIM_CallCount(kind, QXSIM_OP_QUERY_ADC_PARS) + QXSIM_CallCount(kind, QXSIM_OP_APPLY_ADC_PARS);
}

class AdcParams : public SimTest {};

// One call and its outcome. kind picks the library function, openKind the module it meets, so a
// row where they differ tests a call for the wrong kind. The null flags for ranges and switches
// are set in E2010 rows only.
struct RefusalCase {
    const char *what;
    int kind;
    int openKind; // -1: no module open
    unsigned short channels;
    bool nullTable, nullRanges, nullSwitches;
    int expected;
};

class CallAcceptance : public AdcParams, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CallAcceptance, RefusesBeforeTouchingTheModule) {
    const RefusalCase &c = GetParam();
    SCOPED_TRACE(c.what);
    // The counts checked below are exact, so opening the module has to leave the query and apply
    // counts at zero.
    if (c.openKind >= 0) OpenModuleOfKind(c.openKind);
    Outputs out;
    const int result =
        SetKind(c.kind, c.channels, c.nullTable ? nullptr : kLongTable.data(), 100.0, 0.0, &out,
                c.nullRanges ? nullptr : kNoRanges, c.nullSwitches ? nullptr : kNoRanges);
    EXPECT_EQ(result, c.expected);
    if (c.expected == 0) {
        EXPECT_TRUE(out.Untouched());
        // All kinds are looked at, not just c.kind: a call made for the wrong kind could have
        // reached the module that is open, which counts under its own kind. The loop needs the
        // kind constants to be consecutive from E154 to E2010.
        for (int k = QXSIM_E154; k <= QXSIM_E2010; ++k)
            EXPECT_EQ(ModuleCalls(k), 0u) << "kind " << k;
    } else {
        EXPECT_EQ(ModuleCalls(c.kind), 3u) << "query, apply, query";
    }
}

// The limits are tested from both sides: 16 channels pass and 17 fail for the E154, 128 and 129
// for the E140 and E440, 256 and 257 for the E2010. The 257 row asks for more entries than
// kLongTable has, so it depends on the refusal coming before the table is read.
INSTANTIATE_TEST_SUITE_P(
    Rows, CallAcceptance,
    ::testing::Values(
        RefusalCase{"E154 no channels", QXSIM_E154, QXSIM_E154, 0, false, false, false, 0},
        RefusalCase{"E140 no channels", QXSIM_E140, QXSIM_E140, 0, false, false, false, 0},
        RefusalCase{"E440 no channels", QXSIM_E440, QXSIM_E440, 0, false, false, false, 0},
        RefusalCase{"E2010 no channels", QXSIM_E2010, QXSIM_E2010, 0, false, false, false, 0},
        RefusalCase{"E154 beyond table", QXSIM_E154, QXSIM_E154, 17, false, false, false, 0},
        RefusalCase{"E140 beyond table", QXSIM_E140, QXSIM_E140, 129, false, false, false, 0},
        RefusalCase{"E440 beyond table", QXSIM_E440, QXSIM_E440, 129, false, false, false, 0},
        RefusalCase{"E2010 beyond table", QXSIM_E2010, QXSIM_E2010, 257, false, false, false, 0},
        RefusalCase{"E154 whole table", QXSIM_E154, QXSIM_E154, 16, false, false, false, 1},
        RefusalCase{"E140 whole table", QXSIM_E140, QXSIM_E140, 128, false, false, false, 1},
        RefusalCase{"E440 whole table", QXSIM_E440, QXSIM_E440, 128, false, false, false, 1},
        RefusalCase{"E2010 whole table", QXSIM_E2010, QXSIM_E2010, 256, false, false, false, 1},
        RefusalCase{"E154 null table", QXSIM_E154, QXSIM_E154, 1, true, false, false, 0},
        RefusalCase{"E440 null table", QXSIM_E440, QXSIM_E440, 1, true, false, false, 0},
        RefusalCase{"E2010 null table", QXSIM_E2010, QXSIM_E2010, 1, true, false, false, 0},
        RefusalCase{"E2010 null ranges", QXSIM_E2010, QXSIM_E2010, 1, false, true, false, 0},
        RefusalCase{"E2010 null switches", QXSIM_E2010, QXSIM_E2010, 1, false, false, true, 0},
        RefusalCase{"no module", QXSIM_E140, -1, 1, false, false, false, 0},
        RefusalCase{"E154 call, E140 open", QXSIM_E154, QXSIM_E140, 1, false, false, false, 0},
        RefusalCase{"E140 call, E154 open", QXSIM_E140, QXSIM_E154, 1, false, false, false, 0},
        RefusalCase{"E440 call, E2010 open", QXSIM_E440, QXSIM_E2010, 1, false, false, false, 0},
        RefusalCase{"E2010 call, E440 open", QXSIM_E2010, QXSIM_E440, 1, false, false, false, 0}));

// E154 and E140 share their fields; the entries past the host's channels and KadrRate go back as the
// module reported them.
template <typename Pars, typename Call> void ExpectClockedFieldsSent(int kind, Call call) {
    Pars before = ModuleRecord<Pars>();
    // A marker that the host's table does not contain. With three channels the call replaces
    // entries 0 to 2, and entry 3 must still read 0x1234 in the record sent, which shows that the
    // library edits the queried record instead of building a new one.
    for (auto &entry : before.ControlTable)
        entry = 0x1234;
    SetModuleRecord(before);
    const unsigned short table[3] = {0x41, 0xC2, 0x23};
    Outputs out;
    ASSERT_EQ(call(table, &out), 1) << "kind " << kind;
    const Pars sent = Applied<Pars>();
    // The unary plus makes a promoted temporary of the field: the macro takes its arguments by
    // reference and so binds to a copy, not to the record, and a narrow field is compared and
    // printed as a number. The arguments 1 to 6 and -7 all differ, so two swapped fields show, and
    // so does a lost sign.
    EXPECT_EQ(+sent.ClkSource, 1);
    EXPECT_EQ(+sent.EnableClkOutput, 2);
    EXPECT_EQ(+sent.InputMode, 3);
    EXPECT_EQ(+sent.SynchroAdType, 4);
    EXPECT_EQ(+sent.SynchroAdMode, 5);
    EXPECT_EQ(+sent.SynchroAdChannel, 6);
    EXPECT_EQ(+sent.SynchroAdPorog, -7);
    EXPECT_EQ(+sent.ChannelsQuantity, 3);
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(+sent.ControlTable[i], table[i]);
    EXPECT_EQ(+sent.ControlTable[3], 0x1234);
    EXPECT_EQ(+sent.AdcRate, 50.0);
    EXPECT_EQ(+sent.InterKadrDelay, 0.25);
    // The host has no say in this field; its third output only reports it. The library must send
    // back the value its first query returned.
    EXPECT_EQ(+sent.KadrRate, +before.KadrRate);
}

TEST_F(AdcParams, E154AndE140SendTheHostsFields) {
    OpenModuleOfKind(QXSIM_E154);
    // The exported function is called directly because SetKind leaves the clock and
    // synchronisation settings at zero, where a swapped or dropped field would not show.
    ExpectClockedFieldsSent<ADC_PARS_E154>(QXSIM_E154, [](const unsigned short *table, Outputs *o) {
        return E154_SetAdcSynchroParameters(1, 2, 3, 4, 5, 6, -7, 3, table, 50.0, 0.25, &o->kadrRate,
                                            &o->adcRate, &o->delay);
    });
    // ModuleRecord and Applied read slot 0, so this open has to put the E140 where the E154 was.
    OpenModuleOfKind(QXSIM_E140);
    ExpectClockedFieldsSent<ADC_PARS_E140>(QXSIM_E140, [](const unsigned short *table, Outputs *o) {
        return E140_SetAdcSynchroParameters(1, 2, 3, 4, 5, 6, -7, 3, table, 50.0, 0.25, &o->kadrRate,
                                            &o->adcRate, &o->delay);
    });
}

TEST_F(AdcParams, E440SendsTheHostsFieldsAndKeepsIsAdcEnabled) {
    OpenModuleOfKind(QXSIM_E440);
    // The value 5 separates keeping the field from normalising it: a library that reduced it to a
    // flag would send 1 and still pass for 0 and 1.
    for (int enabled : {0, 1, 5}) {
        ADC_PARS_E440 before = ModuleRecord<ADC_PARS_E440>();
        before.IsAdcEnabled = enabled;
        before.ControlTable[2] = 0x1234;
        SetModuleRecord(before);
        const unsigned short table[2] = {0x85, 0x06};
        // The first argument, the correction flag, is 2 on purpose: it must arrive as 1, while
        // IsAdcEnabled goes through unchanged. The five nulls are the two coefficient arrays and
        // the three outputs.
        ASSERT_EQ(E440_SetAdcSynchroParameters(2, 1, 3, 4, 5, 6, -7, 2, table, 150.0, 0.5, 0x1000, 0x0800,
                                               nullptr, nullptr, nullptr, nullptr, nullptr),
                  1);
        const ADC_PARS_E440 sent = Applied<ADC_PARS_E440>();
        EXPECT_EQ(+sent.IsAdcEnabled, enabled) << "as the module reported it";
        EXPECT_EQ(+sent.IsCorrectionEnabled, 1);
        EXPECT_EQ(+sent.AdcClockSource, 1);
        EXPECT_EQ(+sent.InputMode, 3);
        EXPECT_EQ(+sent.SynchroAdType, 4);
        EXPECT_EQ(+sent.SynchroAdMode, 5);
        EXPECT_EQ(+sent.SynchroAdChannel, 6);
        EXPECT_EQ(+sent.SynchroAdPorog, -7);
        EXPECT_EQ(+sent.ChannelsQuantity, 2);
        EXPECT_EQ(+sent.ControlTable[0], 0x85);
        EXPECT_EQ(+sent.ControlTable[1], 0x06);
        EXPECT_EQ(+sent.ControlTable[2], 0x1234);
        EXPECT_EQ(+sent.AdcRate, 150.0);
        EXPECT_EQ(+sent.InterKadrDelay, 0.5);
        EXPECT_EQ(+sent.AdcFifoBaseAddress, 0x1000);
        EXPECT_EQ(+sent.AdcFifoLength, 0x0800);
    }
}

// The simulator's own power-up record is the check of the header's defaults: the module's ADC FIFO and
// DAC FIFO lie apart within its 16384-word data memory, where the header says.
TEST_F(AdcParams, E440PowerUpFifosLieApartWhereTheHeaderSays) {
    // The module is placed but not opened through the library, so the records read below are the
    // simulator's own and no library call has changed them.
    ASSERT_EQ(QXSIM_PlaceModule(0, QXSIM_E440, nullptr), 1);
    ADC_PARS_E440 adc{};
    ASSERT_EQ(QXSIM_AdcPars(0, &adc, sizeof adc), 1);
    unsigned dacBase = 0, dacLength = 0;
    ASSERT_EQ(QXSIM_GetDacSettings(0, nullptr, nullptr, nullptr, nullptr, &dacBase, &dacLength), 1);
    // Equality is allowed: the ADC FIFO may end on the word where the DAC FIFO begins.
    EXPECT_LE(adc.AdcFifoBaseAddress + adc.AdcFifoLength, dacBase);
    std::vector<std::int16_t> memory(16384);
    // This read succeeds only when the whole DAC FIFO lies inside the data memory; the last two
    // checks of the test show that a read of one word too many is refused.
    EXPECT_EQ(QXSIM_ReadDspMemory(0, dacBase, dacLength, memory.data()), 1);
    EXPECT_EQ(+adc.AdcFifoBaseAddress, QX_E440_ADC_FIFO_DEFAULT_BASE);
    EXPECT_EQ(+adc.AdcFifoLength, QX_E440_ADC_FIFO_DEFAULT_LENGTH);
    EXPECT_EQ(dacBase, unsigned{QX_E440_DAC_FIFO_BASE});
    EXPECT_EQ(dacLength, unsigned{QX_E440_DAC_FIFO_DEFAULT_LENGTH});
    EXPECT_EQ(QXSIM_ReadDspMemory(0, 0, QX_E440_DSP_MEMORY_WORDS, memory.data()), 1);
    // The buffer has 16384 words, so the simulator must refuse this length before it copies
    // anything.
    EXPECT_EQ(QXSIM_ReadDspMemory(0, 0, QX_E440_DSP_MEMORY_WORDS + 1, memory.data()), 0);
}

TEST_F(AdcParams, E2010SendsTheHostsFieldsForItsChannels) {
    OpenModuleOfKind(QXSIM_E2010);
    ADC_PARS_E2010 before = ModuleRecord<ADC_PARS_E2010>();
    // The value 9 is in neither of the host's arrays. Three channels are in use, so entry 3 must
    // keep it and entries 0 to 2 must lose it.
    for (unsigned c = 0; c < 4; ++c) {
        before.InputRange[c] = 9;
        before.InputSwitch[c] = 9;
    }
    SetModuleRecord(before);
    // Deliberately not in the order 0, 1, 2: ranges and switches go by physical channel, not by
    // table position. Looked up through the table, InputRange[0] would be ranges[2], which is 0,
    // instead of ranges[0], which is 1.
    const unsigned short table[3] = {2, 0, 1};
    // Exactly as long as the channels in use, so that a read past them shows under the address sanitizer.
    const std::vector<unsigned short> ranges = {1, 2, 0}, switches = {3, 2, 1};
    // 0x10000 and 0x20000 do not fit in 16 bits, so a start delay or frame count cut to a short on
    // its way would arrive as 0. The correction flag 5 must arrive as 1.
    ASSERT_EQ(E2010_SetAdcSynchroParameters(5, 1, 2, 3, 0x10000, 4, 0x20000, 5, 6, -7, 1, 3, table,
                                            ranges.data(), switches.data(), 2500.0, 0.01, nullptr, nullptr,
                                            nullptr, nullptr, nullptr),
              1);
    const ADC_PARS_E2010 sent = Applied<ADC_PARS_E2010>();
    EXPECT_EQ(+sent.IsAdcCorrectionEnabled, 1);
    EXPECT_EQ(+sent.OverloadMode, 1);
    EXPECT_EQ(+sent.InputCurrentControl, 2);
    EXPECT_EQ(+sent.SynchroPars.StartSource, 3);
    EXPECT_EQ(+sent.SynchroPars.StartDelay, 0x10000u);
    EXPECT_EQ(+sent.SynchroPars.SynhroSource, 4);
    EXPECT_EQ(+sent.SynchroPars.StopAfterNKadrs, 0x20000u);
    EXPECT_EQ(+sent.SynchroPars.SynchroAdMode, 5);
    EXPECT_EQ(+sent.SynchroPars.SynchroAdChannel, 6);
    EXPECT_EQ(+sent.SynchroPars.SynchroAdPorog, -7);
    EXPECT_EQ(+sent.SynchroPars.IsBlockDataMarkerEnabled, 1);
    EXPECT_EQ(+sent.ChannelsQuantity, 3);
    for (unsigned c = 0; c < 3; ++c) {
        EXPECT_EQ(+sent.ControlTable[c], table[c]);
        EXPECT_EQ(+sent.InputRange[c], ranges[c]);
        EXPECT_EQ(+sent.InputSwitch[c], switches[c]);
    }
    EXPECT_EQ(+sent.InputRange[3], 9) << "the module's own";
    EXPECT_EQ(+sent.InputSwitch[3], 9);
    EXPECT_EQ(+sent.AdcRate, 2500.0);
    EXPECT_EQ(+sent.InterKadrDelay, 0.01);
}

// Which source each coefficient comes from: h the host's arrays, s the stored calibration, m the module's
// record.
struct CoefCase {
    const char *what;
    unsigned short correction;
    unsigned short channels;
    bool hostOffsets, hostScales;
    const char *sources; // E440: one per gain index; E2010: one per channel, the same in each range row
};

// For the indexes used, 0 to 11, the host's values run from 100 to 111, the stored ones from 10 to
// 21 and the module's from 1000 to 1011. The series never meet, so a wrong value tells both its
// source and its index.
double HostCoef(unsigned i) {
    return 100.0 + i;
}
double StoredCoef(unsigned i) {
    return 10.0 + i;
}
double ModuleCoef(unsigned i) {
    return 1000.0 + i;
}
// scaleShift is 0 for an offset and 0.5 for a scale, so an exchange of the two arrays shows as
// well. Expected('s', 2, 0.5) is 12.5. Any letter other than h and s counts as the module's.
double Expected(char source, unsigned i, double scaleShift) {
    switch (source) {
    case 'h':
        return HostCoef(i) + scaleShift;
    case 's':
        return StoredCoef(i) + scaleShift;
    default:
        return ModuleCoef(i) + scaleShift;
    }
}

class Coefficients : public AdcParams, public ::testing::WithParamInterface<CoefCase> {
  protected:
    // Stored calibration and the module's coefficients differ from each other and from the host's; the
    // scales are the offsets plus 0.5.
    void OpenWithDistinctCoefficients(int kind) {
        OpenModuleOfKind(kind, [] {
            // Twelve entries cover the E2010's three ranges of four channels; the E440 test looks
            // at the first four, one for each gain index.
            for (unsigned i = 0; i < 12; ++i)
                QXSIM_SetAdcCalibration(0, i, StoredCoef(i), StoredCoef(i) + 0.5);
        });
        hostOffsets.resize(kind == QXSIM_E440 ? 4 : 12);
        hostScales.resize(hostOffsets.size());
        for (unsigned i = 0; i < hostOffsets.size(); ++i) {
            hostOffsets[i] = HostCoef(i);
            hostScales[i] = HostCoef(i) + 0.5;
        }
    }
    // Null stands for an array the host did not give. The pointers last until the next
    // OpenWithDistinctCoefficients, which may resize the vectors.
    const double *Offsets(const CoefCase &c) { return c.hostOffsets ? hostOffsets.data() : nullptr; }
    const double *Scales(const CoefCase &c) { return c.hostScales ? hostScales.data() : nullptr; }

    // Exactly the length of their rows, so that a read past them shows under the address sanitizer.
    std::vector<double> hostOffsets, hostScales;
};

using E440Coefficients = Coefficients;
using E2010Coefficients = Coefficients;

TEST_P(E440Coefficients, ComeFromTheRightSource) {
    const CoefCase &c = GetParam();
    SCOPED_TRACE(c.what);
    OpenWithDistinctCoefficients(QXSIM_E440);
    ADC_PARS_E440 before = ModuleRecord<ADC_PARS_E440>();
    for (unsigned i = 0; i < 4; ++i) {
        before.AdcOffsetCoefs[i] = ModuleCoef(i);
        before.AdcScaleCoefs[i] = ModuleCoef(i) + 0.5;
    }
    SetModuleRecord(before);
    // kLongTable selects gain index 0 throughout, yet the expected sources change with the number
    // of channels: entry i is replaced when i is below the channel count, whatever gains the table
    // names.
    ASSERT_EQ(E440_SetAdcSynchroParameters(c.correction, 0, 0, 0, 0, 0, 0, c.channels, kLongTable.data(),
                                           100.0, 0.0, 0, 0, Offsets(c), Scales(c), nullptr, nullptr,
                                           nullptr),
              1);
    const ADC_PARS_E440 sent = Applied<ADC_PARS_E440>();
    EXPECT_EQ(+sent.IsCorrectionEnabled, c.correction ? 1 : 0);
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(+sent.AdcOffsetCoefs[i], Expected(c.sources[i], i, 0.0)) << "entry " << i;
        EXPECT_EQ(+sent.AdcScaleCoefs[i], Expected(c.sources[i], i, 0.5)) << "entry " << i;
    }
}

// With correction on, the first min(channels, 4) entries are replaced: two channels give two and
// eight give four, where reading eight would overrun the host's arrays. If either array is null,
// offsets and scales both come from the stored calibration, even though the other array was given.
INSTANTIATE_TEST_SUITE_P(Rows, E440Coefficients,
                         ::testing::Values(CoefCase{"correction off keeps the module's", 0, 4, true, true,
                                                    "mmmm"},
                                           CoefCase{"null arrays take stored", 2, 2, false, false, "ssmm"},
                                           CoefCase{"host for channels in use", 1, 2, true, true, "hhmm"},
                                           CoefCase{"one null array takes stored", 1, 3, true, false, "sssm"},
                                           CoefCase{"long table reads four", 1, 8, true, true, "hhhh"}));

TEST_P(E2010Coefficients, ComeFromTheRightSourceWhateverTheFlag) {
    const CoefCase &c = GetParam();
    SCOPED_TRACE(c.what);
    OpenWithDistinctCoefficients(QXSIM_E2010);
    ADC_PARS_E2010 before = ModuleRecord<ADC_PARS_E2010>();
    // The record has a row for each range and a column for each channel, while the host's and the
    // stored arrays are flat: row 2, channel 1 is entry 9, so the host's offset there is 109.
    for (unsigned r = 0; r < 3; ++r) {
        for (unsigned ch = 0; ch < 4; ++ch) {
            before.AdcOffsetCoefs[r][ch] = ModuleCoef(r * 4 + ch);
            before.AdcScaleCoefs[r][ch] = ModuleCoef(r * 4 + ch) + 0.5;
        }
    }
    SetModuleRecord(before);
    const std::vector<unsigned short> ranges(4, 0), switches(4, 0);
    ASSERT_EQ(E2010_SetAdcSynchroParameters(c.correction, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, c.channels,
                                            kLongTable.data(), ranges.data(), switches.data(), 1000.0, 0.0,
                                            Offsets(c), Scales(c), nullptr, nullptr, nullptr),
              1);
    const ADC_PARS_E2010 sent = Applied<ADC_PARS_E2010>();
    EXPECT_EQ(+sent.IsAdcCorrectionEnabled, c.correction ? 1 : 0);
    // All three range rows are checked although each channel is set to range 0: the coefficients
    // are sent for every range, not just for the one selected.
    for (unsigned r = 0; r < 3; ++r) {
        for (unsigned ch = 0; ch < 4; ++ch) {
            const unsigned i = r * 4 + ch;
            EXPECT_EQ(+sent.AdcOffsetCoefs[r][ch], Expected(c.sources[ch], i, 0.0)) << r << "," << ch;
            EXPECT_EQ(+sent.AdcScaleCoefs[r][ch], Expected(c.sources[ch], i, 0.5)) << r << "," << ch;
        }
    }
}

// The first row has the correction flag off and still expects the host's values, unlike the E440,
// which then keeps the module's. With two channels, entries 0, 1, 4, 5, 8 and 9 are replaced, the
// first two of each range row.
INSTANTIATE_TEST_SUITE_P(Rows, E2010Coefficients,
                         ::testing::Values(CoefCase{"host, two channels, correction off", 0, 2, true, true,
                                                    "hhmm"},
                                           CoefCase{"null arrays take stored", 1, 3, false, false, "sssm"},
                                           CoefCase{"one null array takes stored", 0, 4, false, true, "ssss"},
                                           CoefCase{"long table reads four", 3, 6, true, true, "hhhh"}));

// The module settles the rate on what its clock divides to, within the kind's limit, and the delay on
// whole ADC periods; the host hears the module's values.
struct RateCase {
    int kind;
    unsigned short channels;
    double requestRate, requestDelay;
    double rate, delay;
};

class SettledRates : public AdcParams, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SettledRates, AreWhatTheModuleReports) {
    const RateCase &c = GetParam();
    OpenModuleOfKind(c.kind);
    Outputs out;
    ASSERT_EQ(SetKind(c.kind, c.channels, kLongTable.data(), c.requestRate, c.requestDelay, &out), 1);
    EXPECT_DOUBLE_EQ(out.adcRate, c.rate);
    EXPECT_DOUBLE_EQ(out.delay, c.delay);
    // The frame period in milliseconds is the steps between the channels plus the delay, and its
    // inverse is the frame rate in kHz. In the second row, 3/120 + 13/120 is 16/120 ms, which
    // gives 7.5 kHz.
    EXPECT_DOUBLE_EQ(out.kadrRate, 1.0 / ((c.channels - 1) / c.rate + c.delay));
    // Guards the rows themselves: if the request equalled the settled rate, a library that echoed
    // the host's value would pass.
    EXPECT_NE(out.adcRate, c.requestRate);
    // The module's record, which the library read back, carries exactly these.
    double held[3] = {};
    switch (c.kind) {
    case QXSIM_E154: {
        const ADC_PARS_E154 p = ModuleRecord<ADC_PARS_E154>();
        held[0] = p.AdcRate, held[1] = p.InterKadrDelay, held[2] = p.KadrRate;
        break;
    }
    case QXSIM_E140: {
        const ADC_PARS_E140 p = ModuleRecord<ADC_PARS_E140>();
        held[0] = p.AdcRate, held[1] = p.InterKadrDelay, held[2] = p.KadrRate;
        break;
    }
    case QXSIM_E440: {
        const ADC_PARS_E440 p = ModuleRecord<ADC_PARS_E440>();
        held[0] = p.AdcRate, held[1] = p.InterKadrDelay, held[2] = p.KadrRate;
        break;
    }
    default: {
        const ADC_PARS_E2010 p = ModuleRecord<ADC_PARS_E2010>();
        held[0] = p.AdcRate, held[1] = p.InterKadrDelay, held[2] = p.KadrRate;
    }
    }
    // Compared exactly, unlike the computed expectations above: the library must hand on the
    // module's values without any arithmetic of its own.
    EXPECT_EQ(out.adcRate, held[0]);
    EXPECT_EQ(out.delay, held[1]);
    EXPECT_EQ(out.kadrRate, held[2]);
}

// In the first row 48000 / 33 is 1454.5, so the divisor becomes 1455 and the rate 32.99 kHz. A
// requested delay of 0 comes back as one ADC period, and 0.105 ms at 120 kHz is 12.6 periods,
// which become 13. Rates of 0 and below settle on the largest divisor, 65535.
INSTANTIATE_TEST_SUITE_P(
    Rows, SettledRates,
    ::testing::Values(RateCase{QXSIM_E154, 1, 33.0, 0.0, 48000.0 / 1455, 1455 / 48000.0},
                      RateCase{QXSIM_E154, 4, 500.0, 0.105, 120.0, 13 / 120.0},
                      RateCase{QXSIM_E154, 2, 0.0, 1.0, 48000.0 / 65535, 65535 / 48000.0},
                      RateCase{QXSIM_E140, 2, 33.0, 1.0, 16000.0 / 485, 33 * 485 / 16000.0},
                      RateCase{QXSIM_E140, 8, 1000.0, 0.0, 200.0, 1 / 200.0},
                      RateCase{QXSIM_E440, 3, 250.4, 0.0, 250.0, 1 / 250.0},
                      RateCase{QXSIM_E440, 1, 401.0, 0.1, 400.0, 0.1},
                      RateCase{QXSIM_E2010, 4, 7000.0, 0.01, 7500.0, 0.01},
                      RateCase{QXSIM_E2010, 2, 20000.0, 0.0, 10000.0, 0.0001},
                      RateCase{QXSIM_E2010, 1, -5.0, 0.0, 30000.0 / 65535, 65535 / 30000.0}));

TEST_F(AdcParams, NullOutputsAreSkipped) {
    for (int kind = QXSIM_E154; kind <= QXSIM_E2010; ++kind) {
        OpenModuleOfKind(kind);
        EXPECT_EQ(SetKind(kind, 2, kLongTable.data(), 77.0, 0.0, nullptr), 1) << "kind " << kind;
        // The parameters must still reach the module when the host wants no report. Each kind is
        // opened once here, so its count comes from this one call.
        EXPECT_EQ(QXSIM_CallCount(kind, QXSIM_OP_APPLY_ADC_PARS), 1u);
    }
}

// The nth call of op is made to fail. queries and applies are the totals expected afterwards, and
// they include the failing call itself.
struct StepCase {
    const char *what;
    int op;
    unsigned nth;
    unsigned queries, applies;
};

class FailingStep : public AdcParams, public ::testing::WithParamInterface<std::tuple<int, StepCase>> {};

TEST_P(FailingStep, FailsWithoutReportingAndStopsThere) {
    const int kind = std::get<0>(GetParam());
    const StepCase &c = std::get<1>(GetParam());
    SCOPED_TRACE(c.what);
    OpenModuleOfKind(kind);
    QXSIM_FailNthCall(kind, c.op, c.nth);
    Outputs out;
    EXPECT_EQ(SetKind(kind, 1, kLongTable.data(), 100.0, 0.0, &out), 0);
    EXPECT_TRUE(out.Untouched());
    EXPECT_EQ(QXSIM_CallCount(kind, QXSIM_OP_QUERY_ADC_PARS), c.queries);
    EXPECT_EQ(QXSIM_CallCount(kind, QXSIM_OP_APPLY_ADC_PARS), c.applies);
}

// Every kind runs through all three steps, twelve cases in all. In the last one the module has
// already taken the parameters when the read-back fails; the call must still return 0 and leave
// the outputs alone.
INSTANTIATE_TEST_SUITE_P(
    Steps, FailingStep,
    ::testing::Combine(::testing::Values(QXSIM_E154, QXSIM_E140, QXSIM_E440, QXSIM_E2010),
                       ::testing::Values(StepCase{"first query", QXSIM_OP_QUERY_ADC_PARS, 1, 1, 0},
                                         StepCase{"apply", QXSIM_OP_APPLY_ADC_PARS, 1, 1, 1},
                                         StepCase{"second query", QXSIM_OP_QUERY_ADC_PARS, 2, 2, 1})));

// A refused apply leaves the host's values in the block, unconfirmed: the conversion walks them.
TEST_F(AdcParams, RefusedApplyLeavesTheHostsTableInTheBlock) {
    OpenModuleOfKind(QXSIM_E140);
    // A one-entry table at gain index 0 is accepted first, so the block holds something the
    // refused call can be told apart from: with it, all three codes below would convert to 8000 *
    // 0.00125, which is 10 V.
    const unsigned short first[1] = {0x00};
    ASSERT_EQ(SetKind(QXSIM_E140, 1, first, 100.0, 0.0, nullptr), 1);
    QXSIM_FailAlways(QXSIM_E140, QXSIM_OP_APPLY_ADC_PARS);
    const unsigned short table[2] = {0x40, 0x80};
    ASSERT_EQ(SetKind(QXSIM_E140, 2, table, 100.0, 0.0, nullptr), 0);
    // Three codes for a table of two, so the third starts again at entry 0. Gain index 1 gives
    // 8000 * 0.0003125, or 2.5 V, and index 2 gives 8000 * 0.000078125, or 0.625 V; this shows
    // that both the new table and the new channel count are in the block.
    const short codes[3] = {8000, 8000, 8000};
    double volts[3] = {};
    ASSERT_EQ(QX_ProcessAdcArray(codes, 3, 0, 1, volts), 1);
    EXPECT_DOUBLE_EQ(volts[0], 2.5);
    EXPECT_DOUBLE_EQ(volts[1], 0.625);
    EXPECT_DOUBLE_EQ(volts[2], 2.5);
}

} // namespace
