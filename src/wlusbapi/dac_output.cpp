// Volts to DAC codes: one voltage output at once on a DAC channel, or an array converted for the DAC
// stream with the two channels alternating. Runs on the host's thread and only reads the connection state,
// so the conversion may run while a stream is active.
#include "kinds.h"
#include "last_error.h"
#include "quovex.h"
#include "state.h"
#include "stream_common.h"

#include <cfloat>
#include <cmath>
#include <mutex>
#include <emmintrin.h>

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
    return WithOpenKind([](auto kind) -> const DAC_INFO_LUSBAPI & { return kind.Desc().Dac; });
}

template <typename Module> int SampleDacOn(Module *m, std::int16_t code, std::uint16_t dacNum) {
    return m->SampleDac(&code, dacNum);
}

int SampleDacOnOpenModule(std::int16_t code, std::uint16_t dacNum) {
    return WithOpenKind([=](auto kind) { return SampleDacOn(kind.Module(), code, dacNum); });
}

// Arrays are converted with SSE2, which every x86-64 processor has and the Windows build requires
// (-msse2): two doubles per instruction, saturated in doubles before they are truncated, so that the
// truncation only ever meets a code and the narrowing pack only ever meets 16-bit values. A pair starts
// at an even position, so its low half belongs to DAC channel 0 and its high half to channel 1.
__m128d SaturatedPair(__m128d x) {
    return _mm_min_pd(_mm_max_pd(x, _mm_set1_pd(kLowestCode)), _mm_set1_pd(kHighestCode));
}

// The two codes in the low 32-bit lanes.
__m128i CodePair(__m128d x) {
    return _mm_cvttpd_epi32(SaturatedPair(x));
}

constexpr std::uint32_t kPairsPerGroup = 4;
constexpr std::uint32_t kGroup = 2 * kPairsPerGroup;

// Converts the leading whole groups of the array, a pair at a time by pairCode, and returns how many
// elements that was.
template <typename PairCode>
std::uint32_t ConvertGroups(const double *data, std::uint32_t size, PairCode pairCode, short *result) {
    std::uint32_t i = 0;
    for (; size - i >= kGroup; i += kGroup) {
        __m128i pairs[kPairsPerGroup];
        for (std::uint32_t k = 0; k < kPairsPerGroup; ++k)
            pairs[k] = pairCode(_mm_loadu_pd(data + i + 2 * k));
        const __m128i low = _mm_unpacklo_epi64(pairs[0], pairs[1]);
        const __m128i high = _mm_unpacklo_epi64(pairs[2], pairs[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(result + i), _mm_packs_epi32(low, high));
    }
    return i;
}

// NaN is the one value unordered with itself. The array is checked a block at a time with no branch
// within a block, so that a good array, the usual one, costs a pass at the speed of memory.
bool AnyNaN(const double *data, std::uint32_t size) {
    constexpr std::uint32_t kBlock = 64;
    std::uint32_t i = 0;
    for (; size - i >= kBlock; i += kBlock) {
        __m128d unordered = _mm_setzero_pd();
        for (std::uint32_t j = i; j < i + kBlock; j += 2) {
            const __m128d x = _mm_loadu_pd(data + j);
            unordered = _mm_or_pd(unordered, _mm_cmpunord_pd(x, x));
        }
        if (_mm_movemask_pd(unordered) != 0) return true;
    }
    for (; i < size; ++i)
        if (std::isnan(data[i])) return true;
    return false;
}

void ConvertUncalibrated(const double *data, std::uint32_t size, double factor, short *result) {
    const __m128d factors = _mm_set1_pd(factor);
    const auto pairCode = [factors](__m128d volts) { return CodePair(_mm_mul_pd(volts, factors)); };
    for (std::uint32_t i = ConvertGroups(data, size, pairCode, result); i < size; ++i)
        result[i] = SaturatedCode(Product(data[i], factor));
}

// Even positions of the stream go to DAC channel 0, odd ones to channel 1.
void ConvertCalibrated(const double *data, std::uint32_t size, double factor, const double offset[2],
                       const double scale[2], short *result) {
    const __m128d factors = _mm_set1_pd(factor);
    const __m128d offsets = _mm_loadu_pd(offset);
    const __m128d scales = _mm_loadu_pd(scale);
    const auto pairCode = [factors, offsets, scales](__m128d volts) {
        const __m128d plain = _mm_cvtepi32_pd(CodePair(_mm_mul_pd(volts, factors)));
        return CodePair(_mm_mul_pd(_mm_add_pd(plain, offsets), scales));
    };
    for (std::uint32_t i = ConvertGroups(data, size, pairCode, result); i < size; ++i)
        result[i] = Calibrated(SaturatedCode(Product(data[i], factor)), offset[i & 1], scale[i & 1]);
}

} // namespace

QX_EXPORT int QX_CALL QX_SetDacVoltage(const double _voltage, const unsigned short _dacNum,
                                       const unsigned char _needCalibr) {
    static const char kFunction[] = "QX_SetDacVoltage";
    ClearLastError();
    const std::lock_guard<std::mutex> onModule(moduleLock);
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
    if (AnyNaN(_data, _size)) return Fail(QX_ERR_ARGUMENT, kFunction, "a voltage is NaN");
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
