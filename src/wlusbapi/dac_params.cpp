// The DAC stream parameters of the E140 and the E440: the requested rate, limited to the kind's maximum,
// goes to the module, and the rate that the module set is read back. Runs on the host's thread; the E440's
// record stays in e440DacParam, from which the DAC stream takes its FIFO when it starts.
#include "quovex.h"
#include "state.h"

namespace {

constexpr double kE140MaxDacRate = 200.0;
constexpr double kE440MaxDacRate = 125.0;
constexpr std::uint16_t kE440DacFifoBase = 0x3000;

// Only an upper limit: zero and negative rates go to the module as they are.
double LimitedRate(double rate, double limit) {
    return rate > limit ? limit : rate;
}

} // namespace

QX_EXPORT int QX_CALL QX_E140_SetDacSyncParameters(const double _rate, const unsigned char _syncWithAdc,
                                                   const unsigned char _zeroOnStop, double *_actualRate) {
    if (!pModule) return 0;
    if (_actualRate) *_actualRate = 0.0;
    if (moduleId != kE140 || e140Desc.Dac.Active == 0) return 0;
    IE140 *m = E140Module();
    DAC_PARS_E140 pars{};
    if (!m->QueryDacPars(&pars)) return 0;
    pars.DacRate = LimitedRate(_rate, kE140MaxDacRate);
    pars.SyncWithADC = _syncWithAdc;
    pars.SetZeroOnStop = _zeroOnStop;
    if (!m->ApplyDacPars(&pars) || !m->QueryDacPars(&pars)) return 0;
    if (_actualRate) *_actualRate = pars.DacRate;
    return 1;
}

QX_EXPORT int QX_CALL QX_E440_SetDacSyncParameters(const double _rate, const unsigned short _fifoLength,
                                                   double *_actualRate) {
    if (!pModule) return 0;
    if (_actualRate) *_actualRate = 0.0;
    if (moduleId != kE440 || e440Desc.Dac.Active == 0) return 0;
    IE440 *m = E440Module();
    if (!m->QueryDacPars(&e440DacParam)) return 0;
    const double rate = LimitedRate(_rate, kE440MaxDacRate);
    e440DacParam.DacRate = rate;
    e440DacParam.DacFifoBaseAddress = kE440DacFifoBase;
    e440DacParam.DacFifoLength = _fifoLength;
    e440DacParam.DacEnabled = 1;
    // Set before the module is written: after a failed exchange the host still learns the limited rate.
    if (_actualRate) *_actualRate = rate;
    if (!m->ApplyDacPars(&e440DacParam) || !m->QueryDacPars(&e440DacParam)) return 0;
    if (_actualRate) *_actualRate = e440DacParam.DacRate;
    return 1;
}
