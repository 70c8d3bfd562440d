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
constexpr double kTwoPow31 = 2147483648.0;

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

// Codes are the low 16 bits of the integer, so a result beyond full scale wraps rather than saturates.
// Values too wide for 32 bits keep their low bits too (exactly, by the remainder); NaN and infinities,
// which have no integer, give 0.
std::int16_t WideTruncatedLow16(double x) {
    if (!std::isfinite(x)) return 0;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(std::fmod(x, 65536.0)));
}

// For |x| < 2^31 only, where the truncation to 32 bits is defined.
inline std::int16_t NarrowTruncatedLow16(double x) {
    return static_cast<std::int16_t>(static_cast<std::int32_t>(x));
}

// The integer toward zero of x, its low 16 bits read as a signed code.
inline std::int16_t TruncatedLow16(double x) {
    return std::fabs(x) < kTwoPow31 ? NarrowTruncatedLow16(x) : WideTruncatedLow16(x);
}

inline std::int16_t Calibrated(std::int16_t code, double offset, double scale) {
    return TruncatedLow16(Product(AsDouble(code + offset), scale));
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
// vector code. Even, so that every block starts on DAC channel 0.
constexpr std::uint32_t kBlock = 64;

// Whether |block[j] * factor| < 2^31 throughout the block (NaN fails): then every truncation is defined.
// The magnitudes' bit patterns order as the magnitudes do; they are compared in integers, whose sign
// bits are gathered, because that is what vectorises.
bool ProductsTruncateIntoInt32(const double *block, double factor) {
    constexpr std::uint64_t kMagnitude = 0x7FFFFFFFFFFFFFFF;
    constexpr std::uint64_t kTwoPow31Bits = 0x41E0000000000000;
    std::int64_t signs = 0;
    for (std::uint32_t j = 0; j < kBlock; ++j) {
        const double x = Product(block[j], factor);
        std::uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        signs |= static_cast<std::int64_t>(kTwoPow31Bits - 1 - (bits & kMagnitude));
    }
    return signs >= 0;
}

// The loops below index each block from its own start: with the index into the whole array they would
// not vectorise, since that index could wrap.
void ConvertUncalibratedBlock(const double *block, double factor, short *codes) {
    for (std::uint32_t j = 0; j < kBlock; ++j)
        codes[j] = NarrowTruncatedLow16(Product(block[j], factor));
}

void ConvertUncalibrated(const double *data, std::uint32_t size, double factor, short *result) {
    std::uint32_t i = 0;
    for (; size - i >= kBlock && ProductsTruncateIntoInt32(data + i, factor); i += kBlock)
        ConvertUncalibratedBlock(data + i, factor, result + i);
    for (; i < size; ++i)
        result[i] = TruncatedLow16(Product(data[i], factor));
}

// Whether a calibration of any 16-bit code with these coefficients stays within 32 bits (NaN fails).
// Rounding is monotonic, so the bound holds for the rounded results too.
bool CalibrationTruncatesIntoInt32(double offset, double scale) {
    return Product(AsDouble(32768.0 + std::fabs(offset)), std::fabs(scale)) < kTwoPow31;
}

void ConvertCalibratedBlock(const double *block, double factor, const double offset[2], const double scale[2],
                            short *codes) {
    std::int32_t plain[kBlock];
    for (std::uint32_t j = 0; j < kBlock; ++j)
        plain[j] = NarrowTruncatedLow16(Product(block[j], factor));
    for (std::uint32_t j = 0; j < kBlock; j += 2) {
        codes[j] = NarrowTruncatedLow16(Product(AsDouble(plain[j] + offset[0]), scale[0]));
        codes[j + 1] = NarrowTruncatedLow16(Product(AsDouble(plain[j + 1] + offset[1]), scale[1]));
    }
}

// Even positions of the stream go to DAC channel 0, odd ones to channel 1; every block starts on an even
// one. A block goes the quick way only when no truncation in it can leave 32 bits; once one could, the
// rest of the array is converted element by element.
void ConvertCalibrated(const double *data, std::uint32_t size, double factor, const DAC_INFO_LUSBAPI &dac,
                       short *result) {
    const double offset[2] = {dac.OffsetCalibration[0], dac.OffsetCalibration[1]};
    const double scale[2] = {dac.ScaleCalibration[0], dac.ScaleCalibration[1]};
    std::uint32_t i = 0;
    if (CalibrationTruncatesIntoInt32(offset[0], scale[0]) &&
        CalibrationTruncatesIntoInt32(offset[1], scale[1]))
        for (; size - i >= kBlock && ProductsTruncateIntoInt32(data + i, factor); i += kBlock)
            ConvertCalibratedBlock(data + i, factor, offset, scale, result + i);
    for (; i < size; ++i)
        result[i] = Calibrated(TruncatedLow16(Product(data[i], factor)), offset[i & 1], scale[i & 1]);
}

} // namespace

QX_EXPORT int QX_CALL QX_SetDacVoltage(const double _voltage, const unsigned short _dacNum,
                                       const unsigned char _needCalibr) {
    static const char kFunction[] = "QX_SetDacVoltage";
    ClearLastError();
    if (!pModule) return Fail(QX_ERR_NO_MODULE, kFunction, "no module is open");
    const bool calibrate = _needCalibr == 1;
    // The stored calibration has no entry for such a channel.
    if (calibrate && _dacNum >= kDacCalibrationEntries)
        return Fail(QX_ERR_ARGUMENT, kFunction, "DAC %u has no calibration: the table holds %u entries",
                    _dacNum, kDacCalibrationEntries);
    std::int16_t code = TruncatedLow16(Product(_voltage, CodesPerVolt(dacMaxCodes[moduleId])));
    if (calibrate) {
        const DAC_INFO_LUSBAPI &dac = DacCalibration();
        code = Calibrated(code, dac.OffsetCalibration[_dacNum], dac.ScaleCalibration[_dacNum]);
    }
    const int result = SampleDacOnOpenModule(code, _dacNum);
    if (!result)
        Fail(QX_ERR_VENDOR, kFunction, "SampleDac of code %d on DAC %u failed in the vendor library", code,
             _dacNum);
    return result;
}

QX_EXPORT int QX_CALL QX_ProcessDacData(const double *_data, const uint32_t _size,
                                        const unsigned char _needCalibr, short *_result) {
    ClearLastError();
    if (!_data || !_result)
        return Fail(QX_ERR_ARGUMENT, "QX_ProcessDacData", "%s is null", _data ? "_result" : "_data");
    // Revision B of the E140 takes 16-bit stream codes; its single outputs keep the 12-bit scale.
    const bool wideCodes = moduleId == kE140 && moduleRev == 'B';
    const double factor = CodesPerVolt(wideCodes ? kE140RevisionBMaxDacCode : dacMaxCodes[moduleId]);
    if (_needCalibr)
        ConvertCalibrated(_data, _size, factor, DacCalibration(), _result);
    else
        ConvertUncalibrated(_data, _size, factor, _result);
    return 1;
}
