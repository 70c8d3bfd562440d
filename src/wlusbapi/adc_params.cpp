// ADC acquisition parameters, one exported function per kind: the module's record is read into the kind's
// block, the host's settings are written over it, the block is applied and read back, and the rates the
// module set are reported. Runs on the caller's thread; the block it leaves is what the conversions and
// the ADC stream read.
#include "adc_convert.h"
#include "kinds.h"
#include "last_error.h"
#include "quovex.h"
#include "state.h"
#include "stream_common.h"

namespace {

// The arrays of one entry per physical channel (ranges, switches, correction coefficients) hold four: a
// longer control table cycles through the same four channels, so no host array is read past its fourth.
constexpr unsigned kPhysicalChannels = 4;

// A count of 3 gives 3 and a count of 16 gives 4. AcceptsCall has refused 0 by the time this is
// used, so the loops bounded by it run one to four times.
unsigned PhysicalEntries(unsigned short channels) {
    return channels < kPhysicalChannels ? channels : kPhysicalChannels;
}

// What every kind refuses before the module is touched: no channels or more than its control table holds,
// no table, no open module, or an open module of another kind. True when the call may go on.
template <typename Kind>
bool AcceptsCall(const char *function, unsigned short channels, const unsigned short *controlTable) {
    using Pars = typename Kind::AdcPars;
    // The order of the tests decides which error the host sees when several apply. Fail returns 0,
    // which becomes false here, so the caller can return 0 at once with the error already
    // recorded.
    if (channels == 0) return Fail(QX_ERR_ARGUMENT, function, "_channelsQuantity is 0");
    // This is the only bound on the count: WriteControlTable copies that many entries without a
    // test of its own. The limit comes from the kind's own record type, and a count equal to it is
    // accepted.
    if (channels > ControlTableSize<Pars>())
        return Fail(QX_ERR_ARGUMENT, function, "%u channels exceed the control table's %u", channels,
                    ControlTableSize<Pars>());
    // Tested ahead of the table pointer, so a call with no open module and a null table reports
    // QX_ERR_NO_MODULE.
    if (!pModule) return Fail(QX_ERR_NO_MODULE, function, "no module is open");
    if (!controlTable) return Fail(QX_ERR_ARGUMENT, function, "_controlTable is null");
    // ApplyToModule uses Kind::Module() without testing it, so it depends on this check having
    // passed and on moduleLock staying held from here until it returns.
    return OpenModuleIs<Kind>(function);
}

// The count must already be within the record's table. Entries past it are left alone: with a
// count of 2, positions 0 and 1 take the host's words and the rest keep what QueryAdcPars read.
// Walking the table stops at ChannelsQuantity, so those leftovers are not converted.
template <typename Pars>
void WriteControlTable(Pars &p, unsigned short channels, const unsigned short *table) {
    p.ChannelsQuantity = channels;
    for (unsigned i = 0; i < channels; ++i)
        p.ControlTable[i] = table[i];
}

// Both values are requests. The read after ApplyAdcPars puts the module's own figures in the same
// two fields, and those are what the host gets back.
template <typename Pars> void WriteRates(Pars &p, double adcRate, double interKadrDelay) {
    p.AdcRate = adcRate;
    p.InterKadrDelay = interKadrDelay;
}

// Read, overwrite, apply, read back, report, on the kind's record. On a failure the record holds what the
// failed step left and no output is written.
template <typename Kind, typename Write>
int ApplyToModule(const char *function, Write writeHostSettings, double *_kadrRate, double *_actualAdcRate,
                  double *_actualInterKadrDelay) QX_REQUIRES(moduleLock) {
    // The caller holds moduleLock across the whole sequence, so another call that takes the lock
    // cannot slip in between the read, the apply and the read back.
    typename Kind::Interface *m = Kind::Module();
    // A reference, so every step works on the kind's shared block in place. The conversions read
    // that block without the lock and would see half-made settings if they ran during this
    // sequence.
    typename Kind::AdcPars &block = Kind::AdcParam();
    // Fills the fields this call may leave unset, such as table entries past the count or the
    // ranges of unused channels, so that the record applied below carries the module's values
    // there and not leftovers in the block.
    if (!m->QueryAdcPars(&block))
        return Fail(QX_ERR_VENDOR, function, "QueryAdcPars failed in the vendor library");
    // Has to follow the first read, which would otherwise overwrite the host's settings, and
    // precede the apply.
    writeHostSettings(block);
    if (!m->ApplyAdcPars(&block))
        return Fail(QX_ERR_VENDOR, function, "ApplyAdcPars failed in the vendor library");
    // The outputs below are taken from this read. KadrRate in particular is set by none of the
    // writers, so its value comes from the module alone.
    if (!m->QueryAdcPars(&block))
        return Fail(QX_ERR_VENDOR, function, "QueryAdcPars failed in the vendor library after ApplyAdcPars");
    // Each output is optional by itself: a null pointer skips that value and the others are still
    // written.
    if (_kadrRate) *_kadrRate = block.KadrRate;
    if (_actualAdcRate) *_actualAdcRate = block.AdcRate;
    if (_actualInterKadrDelay) *_actualInterKadrDelay = block.InterKadrDelay;
    return 1;
}

// E154 and E140 records carry the same fields; only their control tables differ in size.
template <typename Kind>
int SetClockedAdcPars(const char *function, unsigned short _clkSource, unsigned short _enableClkOutput,
                      unsigned short _inputMode, unsigned short _synchroAdType, unsigned short _synchroAdMode,
                      unsigned short _synchroAdChannel, short _synchroAdPorog,
                      unsigned short _channelsQuantity, const unsigned short *_controlTable, double _adcRate,
                      double _interKadrDelay, double *_kadrRate, double *_actualAdcRate,
                      double *_actualInterKadrDelay) QX_REQUIRES(moduleLock) {
    // Runs before the writer is built, so a refused call changes neither the block nor the module.
    if (!AcceptsCall<Kind>(function, _channelsQuantity, _controlTable)) return 0;
    // Captures the parameters by reference, which holds because ApplyToModule calls it before this
    // function returns and does not keep it.
    auto write = [&](typename Kind::AdcPars &p) {
        p.ClkSource = _clkSource;
        p.EnableClkOutput = _enableClkOutput;
        p.InputMode = _inputMode;
        p.SynchroAdType = _synchroAdType;
        p.SynchroAdMode = _synchroAdMode;
        p.SynchroAdChannel = _synchroAdChannel;
        p.SynchroAdPorog = _synchroAdPorog;
        WriteControlTable(p, _channelsQuantity, _controlTable);
        WriteRates(p, _adcRate, _interKadrDelay);
    };
    return ApplyToModule<Kind>(function, write, _kadrRate, _actualAdcRate, _actualInterKadrDelay);
}

// Entry i of the host's coefficients when it gives both arrays, else of the stored calibration.
OffsetScale CorrectionAt(const double *offsets, const double *scales, const ADC_INFO_LUSBAPI &stored,
                         unsigned i) {
    // Offset and scale come from the same source: if the host gives only one of the arrays, it is
    // ignored and both values are the stored ones. The index is not checked, so the callers must
    // keep it within the arrays.
    if (offsets && scales) return {offsets[i], scales[i]};
    return {stored.OffsetCalibration[i], stored.ScaleCalibration[i]};
}

// Only for the channels in use; the others keep what the module reported.
void WriteE440Coefficients(ADC_PARS_E440 &p, unsigned short channels, const double *offsets,
                           const double *scales) {
    // With 2 channels the host arrays are read at 0 and 1; with 4 or more, at 0 to 3.
    for (unsigned i = 0; i < PhysicalEntries(channels); ++i) {
        const OffsetScale c = CorrectionAt(offsets, scales, e440Desc.Adc, i);
        p.AdcOffsetCoefs[i] = c.offset;
        p.AdcScaleCoefs[i] = c.scale;
    }
}

// Host and stored arrays hold three rows of four, range by range.
void WriteE2010Coefficients(ADC_PARS_E2010 &p, unsigned short channels, const double *offsets,
                            const double *scales) {
    // Every range is filled, not just the one a channel is set to. The row stride stays four
    // however few channels are in use: range 2, channel 1 is entry 2 * 4 + 1 = 9, and with 2
    // channels the entries read are 0, 1, 4, 5, 8 and 9.
    for (unsigned r = 0; r < 3; ++r) {
        for (unsigned ch = 0; ch < PhysicalEntries(channels); ++ch) {
            const OffsetScale c = CorrectionAt(offsets, scales, e2010Desc.Adc, r * kPhysicalChannels + ch);
            p.AdcOffsetCoefs[r][ch] = c.offset;
            p.AdcScaleCoefs[r][ch] = c.scale;
        }
    }
}

} // namespace

QX_EXPORT int QX_CALL E154_SetAdcSynchroParameters(
    const unsigned short _clkSource, const unsigned short _enableClkOutput, const unsigned short _inputMode,
    const unsigned short _synchroAdType, const unsigned short _synchroAdMode,
    const unsigned short _synchroAdChannel, const short _synchroAdPorog,
    const unsigned short _channelsQuantity, const unsigned short *_controlTable, double _adcRate,
    double _interKadrDelay, double *_kadrRate, double *_actualAdcRate, double *_actualInterKadrDelay) {
    ClearLastError();
    // Held until the return, so the check for an open module still holds while ApplyToModule talks
    // to it.
    const platform::MutexLock onModule(moduleLock);
    // The kind is fixed by the template argument, not by moduleId: with another kind's module
    // open, AcceptsCall refuses the call.
    return SetClockedAdcPars<E154Kind>("E154_SetAdcSynchroParameters", _clkSource, _enableClkOutput,
                                       _inputMode, _synchroAdType, _synchroAdMode, _synchroAdChannel,
                                       _synchroAdPorog, _channelsQuantity, _controlTable, _adcRate,
                                       _interKadrDelay, _kadrRate, _actualAdcRate, _actualInterKadrDelay);
}

QX_EXPORT int QX_CALL E140_SetAdcSynchroParameters(
    const unsigned short _clkSource, const unsigned short _enableClkOutput, const unsigned short _inputMode,
    const unsigned short _synchroAdType, const unsigned short _synchroAdMode,
    const unsigned short _synchroAdChannel, const short _synchroAdPorog,
    const unsigned short _channelsQuantity, const unsigned short *_controlTable, double _adcRate,
    double _interKadrDelay, double *_kadrRate, double *_actualAdcRate, double *_actualInterKadrDelay) {
    ClearLastError();
    const platform::MutexLock onModule(moduleLock);
    // Same path as the E154 call; the template argument selects the E140 block, module interface
    // and control table limit.
    return SetClockedAdcPars<E140Kind>("E140_SetAdcSynchroParameters", _clkSource, _enableClkOutput,
                                       _inputMode, _synchroAdType, _synchroAdMode, _synchroAdChannel,
                                       _synchroAdPorog, _channelsQuantity, _controlTable, _adcRate,
                                       _interKadrDelay, _kadrRate, _actualAdcRate, _actualInterKadrDelay);
}

QX_EXPORT int QX_CALL E440_SetAdcSynchroParameters(
    const unsigned short _isCorrectionEnabled, const unsigned short _adcClockSource,
    const unsigned short _inputMode, const unsigned short _synchroAdType, const unsigned short _synchroAdMode,
    const unsigned short _synchroAdChannel, const short _synchroAdPorog,
    const unsigned short _channelsQuantity, const unsigned short *_controlTable, const double _adcRate,
    const double _interKadrDelay, const unsigned short _adcFifoBaseAddress,
    const unsigned short _adcFifoLength, const double *_adcOffsetCoefs, const double *_adcScaleCoefs,
    double *_kadrRate, double *_actualAdcRate, double *_actualInterKadrDelay) {
    static const char kFunction[] = "E440_SetAdcSynchroParameters";
    ClearLastError();
    const platform::MutexLock onModule(moduleLock);
    if (!AcceptsCall<E440Kind>(kFunction, _channelsQuantity, _controlTable)) return 0;
    auto write = [&](ADC_PARS_E440 &p) {
        // Any nonzero value is stored as 1, so a host passing 2 still enables correction.
        p.IsCorrectionEnabled = _isCorrectionEnabled ? 1 : 0;
        p.AdcClockSource = _adcClockSource;
        p.InputMode = _inputMode;
        p.SynchroAdType = _synchroAdType;
        p.SynchroAdMode = _synchroAdMode;
        p.SynchroAdChannel = _synchroAdChannel;
        p.SynchroAdPorog = _synchroAdPorog;
        WriteControlTable(p, _channelsQuantity, _controlTable);
        // With correction off the host's coefficient arrays are not read, and the record keeps the
        // coefficients from the first QueryAdcPars. With it on, null arrays are allowed and select
        // the stored calibration.
        if (_isCorrectionEnabled)
            WriteE440Coefficients(p, _channelsQuantity, _adcOffsetCoefs, _adcScaleCoefs);
        WriteRates(p, _adcRate, _interKadrDelay);
        p.AdcFifoBaseAddress = _adcFifoBaseAddress;
        p.AdcFifoLength = _adcFifoLength;
    };
    return ApplyToModule<E440Kind>(kFunction, write, _kadrRate, _actualAdcRate, _actualInterKadrDelay);
}

QX_EXPORT int QX_CALL E2010_SetAdcSynchroParameters(
    const unsigned short _isAdcCorrectionEnabled, const unsigned short _overloadMode,
    const unsigned short _inputCurrentControl, const unsigned short _startSource, const uint32_t _startDelay,
    const unsigned short _synchroSource, const uint32_t _stopAfterNKadrs, const unsigned short _synchroAdMode,
    const unsigned short _synchroAdChannel, const short _synchroAdPorog,
    const unsigned char _isBlockDataMarkerEnabled, const unsigned short _channelsQuantity,
    const unsigned short *_controlTable, const unsigned short *_inputRange,
    const unsigned short *_inputSwitch, const double _adcRate, const double _interKadrDelay,
    const double *_adcOffsetCoefs, const double *_adcScaleCoefs, double *_kadrRate, double *_actualAdcRate,
    double *_actualInterKadrDelay) {
    static const char kFunction[] = "E2010_SetAdcSynchroParameters";
    ClearLastError();
    const platform::MutexLock onModule(moduleLock);
    if (!AcceptsCall<E2010Kind>(kFunction, _channelsQuantity, _controlTable)) return 0;
    // These two arrays have no fallback, unlike the coefficient arrays, which may be null. When
    // both are null the message names _inputRange.
    if (!_inputRange || !_inputSwitch)
        return Fail(QX_ERR_ARGUMENT, kFunction, "%s is null", _inputRange ? "_inputSwitch" : "_inputRange");
    auto write = [&](ADC_PARS_E2010 &p) {
        p.IsAdcCorrectionEnabled = _isAdcCorrectionEnabled ? 1 : 0;
        p.OverloadMode = _overloadMode;
        p.InputCurrentControl = _inputCurrentControl;
        p.SynchroPars.StartSource = _startSource;
        p.SynchroPars.StartDelay = _startDelay;
        p.SynchroPars.SynhroSource = _synchroSource;
        p.SynchroPars.StopAfterNKadrs = _stopAfterNKadrs;
        p.SynchroPars.SynchroAdMode = _synchroAdMode;
        p.SynchroPars.SynchroAdChannel = _synchroAdChannel;
        p.SynchroPars.SynchroAdPorog = _synchroAdPorog;
        p.SynchroPars.IsBlockDataMarkerEnabled = _isBlockDataMarkerEnabled;
        WriteControlTable(p, _channelsQuantity, _controlTable);
        // Indexed by physical channel, not by control table position: a table of 16 entries still
        // reads four ranges and four switches. The conversions later look up a channel's range
        // index in InputRange as the module reported it back.
        for (unsigned c = 0; c < PhysicalEntries(_channelsQuantity); ++c) {
            p.InputRange[c] = _inputRange[c];
            p.InputSwitch[c] = _inputSwitch[c];
        }
        // Done whether or not correction is enabled, unlike on the E440, so the record applied
        // always carries the host's or the stored coefficients for the channels in use.
        WriteE2010Coefficients(p, _channelsQuantity, _adcOffsetCoefs, _adcScaleCoefs);
        WriteRates(p, _adcRate, _interKadrDelay);
    };
    return ApplyToModule<E2010Kind>(kFunction, write, _kadrRate, _actualAdcRate, _actualInterKadrDelay);
}
