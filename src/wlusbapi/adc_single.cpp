// One ADC sample outside any stream, in volts. Runs on the caller's thread; it does not look at whether an
// ADC stream runs.
#include <cstdint>

#include "adc_convert.h"
#include "kinds.h"
#include "last_error.h"
#include "quovex.h"
#include "state.h"
#include "stream_common.h"

namespace {

// The module's code for the channel word, in volts; false when the module gives none. A kind without
// single samples is never asked.
bool SampleInVolts(std::uint16_t channelWord, unsigned char needCalibr, double *volts) {
    return WithOpenKind([&](auto kind) {
        if constexpr (!decltype(kind)::kSamplesSingly) {
            return false;
        } else {
            std::int16_t code = 0;
            return kind.Module()->SampleAdc(&code, channelWord) &&
                   ProcessOnePoint(kind.kId, code, channelWord, needCalibr, 1, volts);
        }
    });
}

// Why no sample was taken.
void RefuseSample(std::uint16_t channelWord) {
    static const char kFunction[] = "QX_DoSingleAdcSample";
    if (!pModule)
        Fail(QX_ERR_NO_MODULE, kFunction, "no module is open");
    else if (!WithOpenKind([](auto kind) { return kind.kSamplesSingly; }))
        Fail(QX_ERR_WRONG_KIND, kFunction, "the %s takes no single samples", moduleNames[moduleId]);
    else
        Fail(QX_ERR_VENDOR, kFunction, "SampleAdc of channel word 0x%04X failed in the vendor library",
             channelWord);
}

} // namespace

QX_EXPORT double QX_CALL QX_DoSingleAdcSample(const unsigned short _chNum, const unsigned char _needCalibr,
                                              unsigned char *_error) {
    ClearLastError();
    const platform::MutexLock onModule(moduleLock);
    double volts = 0.0;
    const bool taken = pModule && SampleInVolts(_chNum, _needCalibr, &volts);
    if (!taken) RefuseSample(_chNum);
    if (_error) *_error = taken ? 1 : 0;
    return taken ? volts : 0.0;
}
