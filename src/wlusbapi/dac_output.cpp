// Volts to DAC codes: one voltage output at once on a DAC channel, or an array converted for the DAC
// stream with the two channels alternating. Runs on the host's thread and only reads the connection state,
// so the conversion may run while a stream is active.
#include "quovex.h"
#include "state.h"

#include <cmath>

namespace {

constexpr unsigned kDacCalibrationEntries = 128;
constexpr std::uint16_t kE140RevisionBMaxDacCode = 32767;
constexpr double kTwoPow31 = 2147483648.0;

// Codes are the low 16 bits of the integer, so a result beyond full scale wraps rather than saturates.
// Values too wide for 32 bits keep their low bits too (exactly, by the remainder); NaN and infinities,
// which have no integer, give 0.
std::int16_t WideTruncatedLow16(double x) {
    if (!std::isfinite(x)) return 0;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(std::fmod(x, 65536.0)));
}

// The integer toward zero of x, its low 16 bits read as a signed code.
inline std::int16_t TruncatedLow16(double x) {
    if (std::fabs(x) < kTwoPow31) return static_cast<std::int16_t>(static_cast<std::int32_t>(x));
    return WideTruncatedLow16(x);
}

inline std::int16_t Calibrated(std::int16_t code, double offset, double scale) {
    return TruncatedLow16((code + offset) * scale);
}

double CodesPerVolt(std::uint16_t maxDacCode) {
    return static_cast<double>(maxDacCode) / dacMaxAmplitudes[moduleId];
}

const DAC_INFO_LUSBAPI &DacCalibration() {
    switch (moduleId) {
    case kE154:
        return e154Desc.Dac;
    case kE140:
        return e140Desc.Dac;
    case kE440:
        return e440Desc.Dac;
    default:
        return e2010Desc.Dac;
    }
}

template <typename Module> int SampleDacOn(Module *m, std::int16_t code, std::uint16_t dacNum) {
    return m->SampleDac(&code, dacNum);
}

int SampleDacOnOpenModule(std::int16_t code, std::uint16_t dacNum) {
    switch (moduleId) {
    case kE154:
        return SampleDacOn(E154Module(), code, dacNum);
    case kE140:
        return SampleDacOn(E140Module(), code, dacNum);
    case kE440:
        return SampleDacOn(E440Module(), code, dacNum);
    default:
        return SampleDacOn(E2010Module(), code, dacNum);
    }
}

void ConvertUncalibrated(const double *data, std::uint32_t size, double factor, short *result) {
    for (std::uint32_t i = 0; i < size; ++i)
        result[i] = TruncatedLow16(data[i] * factor);
}

// Even positions of the stream go to DAC channel 0, odd ones to channel 1.
void ConvertCalibrated(const double *data, std::uint32_t size, double factor, const DAC_INFO_LUSBAPI &dac,
                       short *result) {
    const double offset[2] = {dac.OffsetCalibration[0], dac.OffsetCalibration[1]};
    const double scale[2] = {dac.ScaleCalibration[0], dac.ScaleCalibration[1]};
    for (std::uint32_t i = 0; i < size; ++i)
        result[i] = Calibrated(TruncatedLow16(data[i] * factor), offset[i & 1], scale[i & 1]);
}

} // namespace

QX_EXPORT int QX_CALL QX_SetDacVoltage(const double _voltage, const unsigned short _dacNum,
                                       const unsigned char _needCalibr) {
    if (!pModule) return 0;
    const bool calibrate = _needCalibr == 1;
    // The stored calibration has no entry for such a channel.
    if (calibrate && _dacNum >= kDacCalibrationEntries) return 0;
    std::int16_t code = TruncatedLow16(_voltage * CodesPerVolt(dacMaxCodes[moduleId]));
    if (calibrate) {
        const DAC_INFO_LUSBAPI &dac = DacCalibration();
        code = Calibrated(code, dac.OffsetCalibration[_dacNum], dac.ScaleCalibration[_dacNum]);
    }
    return SampleDacOnOpenModule(code, _dacNum);
}

QX_EXPORT int QX_CALL QX_ProcessDacData(const double *_data, const uint32_t _size,
                                        const unsigned char _needCalibr, short *_result) {
    if (!_data || !_result) return 0;
    // Revision B of the E140 takes 16-bit stream codes; its single outputs keep the 12-bit scale.
    const bool wideCodes = moduleId == kE140 && moduleRev == 'B';
    const double factor = CodesPerVolt(wideCodes ? kE140RevisionBMaxDacCode : dacMaxCodes[moduleId]);
    if (_needCalibr)
        ConvertCalibrated(_data, _size, factor, DacCalibration(), _result);
    else
        ConvertUncalibrated(_data, _size, factor, _result);
    return 1;
}
