// Volts to DAC codes: one voltage output at once on a DAC channel, or an array converted for the DAC
// stream with the two channels alternating. Runs on the host's thread and only reads the connection state,
// so the conversion may run while a stream is active.
#include "last_error.h"
#include "quovex.h"
#include "state.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

constexpr unsigned kDacCalibrationEntries = 128;
constexpr std::uint16_t kE140RevisionBMaxDacCode = QX_E140B_DAC_STREAM_MAX_CODE;
constexpr double kLowestCode = -32768.0;
constexpr double kHighestCode = 32767.0;

// A processor that computes in a format wider than double (the x87) rounds a result to double only when
// it is stored, and the compiler does not store it on every assignment. The codes are to come from
// results rounded to double, the same on every path; elsewhere this is no operation at all.
inline double AsDouble(double x) {
    if constexpr (FLT_EVAL_METHOD == 0) {
        return x;
    } else {
        volatile double stored = x;
        return stored;
    }
}

inline double Product(double a, double b) {
    return AsDouble(a * b);
}

// The integer toward zero of x, saturated to the 16-bit codes: a voltage beyond what a code can carry
// puts out the nearer limit, never a code wrapped round to the opposite rail. Not for NaN, which has no
// code and is refused before any conversion.
inline std::int16_t SaturatedCode(double x) {
    const double raised = kLowestCode > x ? kLowestCode : x;
    const double limited = kHighestCode < raised ? kHighestCode : raised;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(limited));
}

inline std::int16_t Calibrated(std::int16_t code, double offset, double scale) {
    return SaturatedCode(Product(AsDouble(code + offset), scale));
}

// Finite coefficients turn every code into a number (perhaps beyond the codes, then saturated); a NaN or
// infinite one could give NaN, which has no code.
bool UsableCalibration(double offset, double scale) {
    return std::isfinite(offset) && std::isfinite(scale);
}

double CodesPerVolt(std::uint16_t maxDacCode) {
    return AsDouble(static_cast<double>(maxDacCode) / dacMaxAmplitudes[moduleId]);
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

// Arrays are converted in blocks of this many elements, whose loops have a fixed length and so become
// vector code; the loops index each block from its own start, since an index into the whole array could
// wrap and would keep them scalar. Even, so that every block starts on DAC channel 0.
constexpr std::uint32_t kBlock = 64;

// The magnitudes' bit patterns order as the magnitudes do, and a NaN's lies above infinity's. They are
// compared in integers, whose sign bits are gathered, because that is what vectorises; and on the
// products with the conversion factor, a finite positive number, because the compiler keeps a plain load
// of the voltages apart from integer work.
bool BlockHasNaN(const double *block, double factor) {
    constexpr std::uint64_t kMagnitude = 0x7FFFFFFFFFFFFFFF;
    constexpr std::uint64_t kInfinityBits = 0x7FF0000000000000;
    std::int64_t signs = 0;
    for (std::uint32_t j = 0; j < kBlock; ++j) {
        const double x = Product(block[j], factor);
        std::uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        signs |= static_cast<std::int64_t>(kInfinityBits - (bits & kMagnitude));
    }
    return signs < 0;
}

bool AnyNaN(const double *data, std::uint32_t size, double factor) {
    std::uint32_t i = 0;
    for (; size - i >= kBlock; i += kBlock)
        if (BlockHasNaN(data + i, factor)) return true;
    for (; i < size; ++i)
        if (std::isnan(data[i])) return true;
    return false;
}

void ConvertUncalibratedBlock(const double *block, double factor, short *codes) {
    for (std::uint32_t j = 0; j < kBlock; ++j)
        codes[j] = SaturatedCode(Product(block[j], factor));
}

void ConvertUncalibrated(const double *data, std::uint32_t size, double factor, short *result) {
    std::uint32_t i = 0;
    for (; size - i >= kBlock; i += kBlock)
        ConvertUncalibratedBlock(data + i, factor, result + i);
    for (; i < size; ++i)
        result[i] = SaturatedCode(Product(data[i], factor));
}

void ConvertCalibratedBlock(const double *block, double factor, const double offset[2], const double scale[2],
                            short *codes) {
    std::int16_t plain[kBlock];
    for (std::uint32_t j = 0; j < kBlock; ++j)
        plain[j] = SaturatedCode(Product(block[j], factor));
    for (std::uint32_t j = 0; j < kBlock; j += 2) {
        codes[j] = Calibrated(plain[j], offset[0], scale[0]);
        codes[j + 1] = Calibrated(plain[j + 1], offset[1], scale[1]);
    }
}

// Even positions of the stream go to DAC channel 0, odd ones to channel 1.
void ConvertCalibrated(const double *data, std::uint32_t size, double factor, const double offset[2],
                       const double scale[2], short *result) {
    std::uint32_t i = 0;
    for (; size - i >= kBlock; i += kBlock)
        ConvertCalibratedBlock(data + i, factor, offset, scale, result + i);
    for (; i < size; ++i)
        result[i] = Calibrated(SaturatedCode(Product(data[i], factor)), offset[i & 1], scale[i & 1]);
}

} // namespace

QX_EXPORT int QX_CALL QX_SetDacVoltage(const double _voltage, const unsigned short _dacNum,
                                       const unsigned char _needCalibr) {
    static const char kFunction[] = "QX_SetDacVoltage";
    ClearLastError();
    if (!pModule) return Fail(QX_ERR_NO_MODULE, kFunction, "no module is open");
    if (std::isnan(_voltage)) return Fail(QX_ERR_ARGUMENT, kFunction, "the voltage is NaN");
    const bool calibrate = _needCalibr == 1;
    // The stored calibration has no entry for such a channel.
    if (calibrate && _dacNum >= kDacCalibrationEntries)
        return Fail(QX_ERR_ARGUMENT, kFunction, "DAC %u has no calibration: the table holds %u entries",
                    _dacNum, kDacCalibrationEntries);
    std::int16_t code = SaturatedCode(Product(_voltage, CodesPerVolt(dacMaxCodes[moduleId])));
    if (calibrate) {
        const DAC_INFO_LUSBAPI &dac = DacCalibration();
        const double offset = dac.OffsetCalibration[_dacNum];
        const double scale = dac.ScaleCalibration[_dacNum];
        if (!UsableCalibration(offset, scale))
            return Fail(QX_ERR_ARGUMENT, kFunction, "the stored calibration of DAC %u is not finite",
                        _dacNum);
        code = Calibrated(code, offset, scale);
    }
    const int result = SampleDacOnOpenModule(code, _dacNum);
    if (!result)
        Fail(QX_ERR_VENDOR, kFunction, "SampleDac of code %d on DAC %u failed in the vendor library", code,
             _dacNum);
    return result;
}

QX_EXPORT int QX_CALL QX_ProcessDacData(const double *_data, const uint32_t _size,
                                        const unsigned char _needCalibr, short *_result) {
    static const char kFunction[] = "QX_ProcessDacData";
    ClearLastError();
    if (!_data || !_result)
        return Fail(QX_ERR_ARGUMENT, kFunction, "%s is null", _data ? "_result" : "_data");
    // Revision B of the E140 takes 16-bit stream codes; its single outputs keep the 12-bit scale.
    const bool wideCodes = moduleId == kE140 && moduleRev == 'B';
    const double factor = CodesPerVolt(wideCodes ? kE140RevisionBMaxDacCode : dacMaxCodes[moduleId]);
    // Checked over the whole array first, so that a refused array leaves the result untouched.
    if (AnyNaN(_data, _size, factor)) return Fail(QX_ERR_ARGUMENT, kFunction, "a voltage is NaN");
    if (!_needCalibr) {
        ConvertUncalibrated(_data, _size, factor, _result);
        return 1;
    }
    const DAC_INFO_LUSBAPI &dac = DacCalibration();
    const double offset[2] = {dac.OffsetCalibration[0], dac.OffsetCalibration[1]};
    const double scale[2] = {dac.ScaleCalibration[0], dac.ScaleCalibration[1]};
    const bool usesChannel1 = _size > 1;
    if (!UsableCalibration(offset[0], scale[0]) || (usesChannel1 && !UsableCalibration(offset[1], scale[1])))
        return Fail(QX_ERR_ARGUMENT, kFunction, "the stored calibration of DAC %u is not finite",
                    UsableCalibration(offset[0], scale[0]) ? 1u : 0u);
    ConvertCalibrated(_data, _size, factor, offset, scale, _result);
    return 1;
}
