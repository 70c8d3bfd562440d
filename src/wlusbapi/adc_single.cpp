// One ADC sample outside any stream, in volts. Runs on the caller's thread; it does not look at whether an
// ADC stream runs.
#include <cstdint>

#include "adc_convert.h"
#include "quovex.h"
#include "state.h"

namespace {

// The module's code for the channel word, in volts; false when the module gives none. The E2010 has no
// single sample, so it is never asked.
bool SampleInVolts(std::uint16_t channelWord, unsigned char needCalibr, double *volts) {
    std::int16_t code = 0;
    switch (moduleId) {
    case kE154:
        return E154Module()->SampleAdc(&code, channelWord) &&
               E154_ProcessOnePoint(code, channelWord, needCalibr, 1, volts);
    case kE140:
        return E140Module()->SampleAdc(&code, channelWord) &&
               E140_ProcessOnePoint(code, channelWord, needCalibr, 1, volts);
    case kE440:
        return E440Module()->SampleAdc(&code, channelWord) &&
               E440_ProcessOnePoint(code, channelWord, needCalibr, 1, volts);
    default:
        return false;
    }
}

} // namespace

QX_EXPORT double QX_CALL QX_DoSingleAdcSample(const unsigned short _chNum, const unsigned char _needCalibr,
                                              unsigned char *_error) {
    double volts = 0.0;
    const bool taken = pModule && SampleInVolts(_chNum, _needCalibr, &volts);
    if (_error) *_error = taken ? 1 : 0;
    return taken ? volts : 0.0;
}
