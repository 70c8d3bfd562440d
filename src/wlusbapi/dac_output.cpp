// Volts to DAC codes: one voltage output at once on a DAC channel, or an array converted for the DAC
// stream with the two channels alternating. Runs on the host's thread and only reads the connection state,
// so the conversion may run while a stream is active.
#include "kinds.h"
#include "last_error.h"
#include "quovex.h"
#include "state.h"
#include "stream_common.h"

#include <cfloat>
#include <cstdint>
#include <cmath>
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
// code: a single output refuses it, an array converts it as 0 V.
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
// (-msse2): two doubles per instruction, truncated to 32 bits and packed to 16 with saturation. A value
// is bounded above at the highest code first, so that the truncation never meets a positive number it
// cannot carry; one below the lowest code truncates to a lower number, or to the truncation's own
// out-of-range answer INT32_MIN, and either packs to the lowest code, as SaturatedCode gives. A pair
// starts at an even position, so its low half belongs to DAC channel 0 and its high half to channel 1.
// The two results, in the low 32-bit lanes, before the pack.
__m128i BoundedPair(__m128d x) {
    return _mm_cvttpd_epi32(_mm_min_pd(x, _mm_set1_pd(kHighestCode)));
}

// The codes of the pair as doubles, for the calibration to work on.
__m128d CodePairAsDoubles(__m128d x) {
    return _mm_cvtepi32_pd(
        _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(x, _mm_set1_pd(kLowestCode)), _mm_set1_pd(kHighestCode))));
}

constexpr std::uint32_t kGroup = 8;
constexpr std::uint32_t kNoNaN = UINT32_MAX;

// NaN has no code: it is converted as 0 V, which gives the code of 0 V on either path, calibrated or not,
// and the array's first NaN is noted for the caller's reason.
inline double NumberOrZero(double volts) {
    return std::isnan(volts) ? 0.0 : volts;
}

// Voltages from `from` to `to` one at a time by code(volts, index), NaN as 0 V; the first NaN among them
// is noted unless one was before.
template <typename Code>
void ConvertOneByOne(const double *data, std::uint32_t from, std::uint32_t to, Code code, short *result,
                     std::uint32_t *firstNaN) {
    for (std::uint32_t i = from; i < to; ++i) {
        if (std::isnan(data[i]) && *firstNaN == kNoNaN) *firstNaN = i;
        result[i] = code(NumberOrZero(data[i]), i);
    }
}

// Eight voltages by pairCode, four pairs packed into one store; returns where a comparison of two pairs
// is unordered, that is in the lanes where either holds NaN, the one value unordered with itself.
template <typename PairCode> __m128d ConvertGroup(const double *data, PairCode pairCode, short *result) {
    const __m128d v0 = _mm_loadu_pd(data), v1 = _mm_loadu_pd(data + 2);
    const __m128d v2 = _mm_loadu_pd(data + 4), v3 = _mm_loadu_pd(data + 6);
    const __m128i low = _mm_unpacklo_epi64(pairCode(v0), pairCode(v1));
    const __m128i high = _mm_unpacklo_epi64(pairCode(v2), pairCode(v3));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(result), _mm_packs_epi32(low, high));
    return _mm_or_pd(_mm_cmpunord_pd(v0, v1), _mm_cmpunord_pd(v2, v3));
}

// The whole array group by group, in the same pass that looks for NaN: a group that held one is
// converted again one by one, so that a good array, the usual one, costs a single pass at the speed of
// memory. Each group is checked on its own: a mask gathered over several groups would be carried from
// one to the next, through the stack where the 32-bit build runs out of registers. The rest of the
// array, shorter than a group, one by one too.
template <typename PairCode, typename Code>
std::uint32_t ConvertArray(const double *data, std::uint32_t size, PairCode pairCode, Code code,
                           short *result) {
    std::uint32_t firstNaN = kNoNaN;
    std::uint32_t i = 0;
    for (; size - i >= kGroup; i += kGroup)
        if (_mm_movemask_pd(ConvertGroup(data + i, pairCode, result + i)) != 0)
            ConvertOneByOne(data, i, i + kGroup, code, result, &firstNaN);
    ConvertOneByOne(data, i, size, code, result, &firstNaN);
    return firstNaN;
}

// Both return the index of the first NaN, or kNoNaN.
std::uint32_t ConvertUncalibrated(const double *data, std::uint32_t size, double factor, short *result) {
    const __m128d factors = _mm_set1_pd(factor);
    const auto pairCode = [factors](__m128d volts) { return BoundedPair(_mm_mul_pd(volts, factors)); };
    const auto code = [factor](double volts, std::uint32_t) { return SaturatedCode(Product(volts, factor)); };
    return ConvertArray(data, size, pairCode, code, result);
}

// Even positions of the stream go to DAC channel 0, odd ones to channel 1.
std::uint32_t ConvertCalibrated(const double *data, std::uint32_t size, double factor, const double offset[2],
                                const double scale[2], short *result) {
    const __m128d factors = _mm_set1_pd(factor);
    const __m128d offsets = _mm_loadu_pd(offset);
    const __m128d scales = _mm_loadu_pd(scale);
    const auto pairCode = [factors, offsets, scales](__m128d volts) {
        const __m128d plain = CodePairAsDoubles(_mm_mul_pd(volts, factors));
        return BoundedPair(_mm_mul_pd(_mm_add_pd(plain, offsets), scales));
    };
    const auto code = [factor, offset, scale](double volts, std::uint32_t i) {
        return Calibrated(SaturatedCode(Product(volts, factor)), offset[i & 1], scale[i & 1]);
    };
    return ConvertArray(data, size, pairCode, code, result);
}

// The array's result: 1, or 0 with the reason naming its first NaN, which was converted as 0 V.
int ConvertedOrNaNNamed(std::uint32_t firstNaN) {
    if (firstNaN == kNoNaN) return 1;
    return Fail(QX_ERR_ARGUMENT, "QX_ProcessDacData",
                "the voltage at index %lu is NaN: it and any later NaN were converted as 0 V",
                static_cast<unsigned long>(firstNaN));
}

} // namespace

QX_EXPORT int QX_CALL QX_SetDacVoltage(const double _voltage, const unsigned short _dacNum,
                                       const unsigned char _needCalibr) {
    static const char kFunction[] = "QX_SetDacVoltage";
    ClearLastError();
    const platform::MutexLock onModule(moduleLock);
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
    if (!_needCalibr) return ConvertedOrNaNNamed(ConvertUncalibrated(_data, _size, factor, _result));
    const DAC_INFO_LUSBAPI &dac = DacCalibration();
    const double offset[2] = {dac.OffsetCalibration[0], dac.OffsetCalibration[1]};
    const double scale[2] = {dac.ScaleCalibration[0], dac.ScaleCalibration[1]};
    const bool usesChannel1 = _size > 1;
    if (!UsableCalibration(offset[0], scale[0]) || (usesChannel1 && !UsableCalibration(offset[1], scale[1])))
        return Fail(QX_ERR_ARGUMENT, kFunction, "the stored calibration of DAC %u is not finite",
                    UsableCalibration(offset[0], scale[0]) ? 1u : 0u);
    return ConvertedOrNaNNamed(ConvertCalibrated(_data, _size, factor, offset, scale, _result));
}
