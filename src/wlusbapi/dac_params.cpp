// The DAC stream parameters of the E140 and the E440: the requested rate, limited to the kind's maximum,
// goes to the module, and the rate that the module set is read back. Runs on the host's thread; the E440's
// record stays in e440DacParam, from which the DAC stream takes its FIFO when it starts.
#include "kinds.h"
#include "last_error.h"
#include "quovex.h"
#include "state.h"
#include "stream_common.h"

namespace {

constexpr double kE140MaxDacRate = QX_E140_DAC_MAX_RATE;
constexpr double kE440MaxDacRate = QX_E440_DAC_MAX_RATE;
constexpr std::uint16_t kE440DacFifoBase = QX_E440_DAC_FIFO_BASE;
constexpr std::uint32_t kE440DspMemoryWords = QX_E440_DSP_MEMORY_WORDS;

// Only an upper limit: zero and negative rates go to the module as they are.
double LimitedRate(double rate, double limit) {
    return rate > limit ? limit : rate;
}

// Refuses a call for the kind on no module, a module of another kind, or one without a DAC. True when the
// call may go on; *_actualRate is cleared once a module is open, as before the refusal of another kind.
template <typename Kind> bool AcceptsDacCall(const char *function, double *_actualRate) {
    if (!pModule) return Fail(QX_ERR_NO_MODULE, function, "no module is open");
    if (_actualRate) *_actualRate = 0.0;
    if (!OpenModuleIs<Kind>(function)) return false;
    if (Kind::Desc().Dac.Active == 0)
        return Fail(QX_ERR_WRONG_KIND, function, "the %s's description reports no DAC",
                    moduleNames[Kind::kId]);
    return true;
}

template <typename Module, typename Pars>
int ExchangeDacPars(const char *function, Module *m, Pars *pars) QX_REQUIRES(moduleLock) {
    if (!m->ApplyDacPars(pars))
        return Fail(QX_ERR_VENDOR, function, "ApplyDacPars failed in the vendor library");
    if (!m->QueryDacPars(pars))
        return Fail(QX_ERR_VENDOR, function, "QueryDacPars failed in the vendor library after ApplyDacPars");
    return 1;
}

int QueryFailed(const char *function) {
    return Fail(QX_ERR_VENDOR, function, "QueryDacPars failed in the vendor library");
}

} // namespace

QX_EXPORT int QX_CALL QX_E140_SetDacSyncParameters(const double _rate, const unsigned char _syncWithAdc,
                                                   const unsigned char _zeroOnStop, double *_actualRate) {
    static const char kFunction[] = "QX_E140_SetDacSyncParameters";
    ClearLastError();
    const platform::MutexLock onModule(moduleLock);
    if (!AcceptsDacCall<E140Kind>(kFunction, _actualRate)) return 0;
    IE140 *m = E140Kind::Module();
    DAC_PARS_E140 pars{};
    if (!m->QueryDacPars(&pars)) return QueryFailed(kFunction);
    pars.DacRate = LimitedRate(_rate, kE140MaxDacRate);
    pars.SyncWithADC = _syncWithAdc;
    pars.SetZeroOnStop = _zeroOnStop;
    if (!ExchangeDacPars(kFunction, m, &pars)) return 0;
    if (_actualRate) *_actualRate = pars.DacRate;
    return 1;
}

QX_EXPORT int QX_CALL QX_E440_SetDacSyncParameters(const double _rate, const unsigned short _fifoLength,
                                                   double *_actualRate) {
    static const char kFunction[] = "QX_E440_SetDacSyncParameters";
    ClearLastError();
    const platform::MutexLock onModule(moduleLock);
    if (!AcceptsDacCall<E440Kind>(kFunction, _actualRate)) return 0;
    // The stream fills the FIFO with zeros at its start: one past the memory would fail only there.
    if (std::uint32_t{kE440DacFifoBase} + _fifoLength > kE440DspMemoryWords)
        return Fail(QX_ERR_ARGUMENT, kFunction,
                    "_fifoLength 0x%X from 0x%X runs past the processor's 0x%X words of data memory",
                    static_cast<unsigned>(_fifoLength), static_cast<unsigned>(kE440DacFifoBase),
                    static_cast<unsigned>(kE440DspMemoryWords));
    IE440 *m = E440Kind::Module();
    if (!m->QueryDacPars(&e440DacParam)) return QueryFailed(kFunction);
    const double rate = LimitedRate(_rate, kE440MaxDacRate);
    e440DacParam.DacRate = rate;
    e440DacParam.DacFifoBaseAddress = kE440DacFifoBase;
    e440DacParam.DacFifoLength = _fifoLength;
    e440DacParam.DacEnabled = 1;
    // Set before the module is written: after a failed exchange the host still learns the limited rate.
    if (_actualRate) *_actualRate = rate;
    if (!ExchangeDacPars(kFunction, m, &e440DacParam)) return 0;
    if (_actualRate) *_actualRate = e440DacParam.DacRate;
    return 1;
}
