// The benchmarks' baselines: the plainest loops for the memory traffic of each conversion, compiled on
// their own at -O3 with restrict pointers so that the compiler vectorises them as well as it can, and
// loops doing the conversions' own arithmetic, compiled the same way. A conversion measured against them
// is measured against the machine, not against a loop the compiler left scalar.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

// Each code widened to double: the ADC conversion's reads and writes with no arithmetic.
void WidenCodes(const std::int16_t *codes, std::size_t count, double *out);
// (code + offsets[j]) * scales[j] with j the code's position in a frame of `channels`.
void OffsetAndScaleCodes(const std::int16_t *codes, std::size_t count, const double *offsets,
                         const double *scales, std::size_t channels, double *out);

// Each double truncated to 16 bits (values within the 16-bit range): the DAC conversion's reads and
// writes with no arithmetic.
void NarrowDoubles(const double *values, std::size_t count, std::int16_t *out);
// Multiplied by factor, truncated and saturated at the 16-bit codes.
void NarrowSaturated(const double *volts, std::size_t count, double factor, std::int16_t *out);
// The same, then (code + offset[i & 1]) * scale[i & 1] truncated and saturated again.
void NarrowSaturatedCalibrated(const double *volts, std::size_t count, double factor, const double *offset,
                               const double *scale, std::int16_t *out);

} // namespace bench
