// Built at -O3 (see CMakeLists.txt) in a translation unit of its own, so that nothing around a loop
// keeps the compiler from vectorising it.
#include "baselines.h"

namespace bench {

// The arrays must not overlap, since __restrict promises the compiler that writes to out never
// change codes.
void WidenCodes(const std::int16_t *__restrict codes, std::size_t count, double *__restrict out) {
    for (std::size_t i = 0; i < count; ++i)
        out[i] = codes[i];
}

void OffsetAndScaleCodes(const std::int16_t *__restrict codes, std::size_t count,
                         const double *__restrict offsets, const double *__restrict scales,
                         std::size_t channels, double *__restrict out) {
    std::size_t j = 0;
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = (codes[i] + offsets[j]) * scales[j];
        // Wrapping by comparison spares a division per code; with 4 channels j runs 0, 1, 2, 3, 0.
        // It needs channels to be at least 1 and codes to start on a frame boundary.
        if (++j == channels) j = 0;
    }
}

void NarrowDoubles(const double *__restrict values, std::size_t count, std::int16_t *__restrict out) {
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(values[i]));
}

namespace {

inline std::int16_t Saturated(double x) {
    // Clamping comes before the casts because converting an out-of-range double to an integer is
    // undefined: 40000.7 gives 32767, -2.7 gives -2.
    const double raised = x < -32768.0 ? -32768.0 : x;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(raised > 32767.0 ? 32767.0 : raised));
}

} // namespace

void NarrowSaturated(const double *__restrict volts, std::size_t count, double factor,
                     std::int16_t *__restrict out) {
    for (std::size_t i = 0; i < count; ++i)
        out[i] = Saturated(volts[i] * factor);
}

void NarrowSaturatedCalibrated(const double *__restrict volts, std::size_t count, double factor,
                               const double *__restrict offset, const double *__restrict scale,
                               std::int16_t *__restrict out) {
    for (std::size_t i = 0; i < count; ++i) {
        // Truncating before calibration affects the result: with offset 1.5 and scale 1.002, 100.9
        // becomes 100, then 101.703, then 101; left untruncated it would end at 102.
        const std::int16_t code = Saturated(volts[i] * factor);
        out[i] = Saturated((code + offset[i & 1]) * scale[i & 1]);
    }
}

} // namespace bench
