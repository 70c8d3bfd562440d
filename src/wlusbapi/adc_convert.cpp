// Channel words, and the conversion of ADC codes to calibrated codes or volts, one at a time or by walking
// the current kind's control table. Runs on the caller's thread and reads moduleId, the descriptions and
// the ADC parameter blocks as they stand, without a lock: the host does not reconfigure while it converts.
#include "adc_convert.h"

#include <cstddef>
#include <emmintrin.h>

#include "kinds.h"
#include "last_error.h"
#include "quovex.h"
#include "state.h"

const double e154ScaleGain[4] = {5.0 / 2000.0, 1.6 / 2000.0, 0.5 / 2000.0, 0.16 / 2000.0};
const double e140ScaleGain[4] = {10.0 / 8000.0, 2.5 / 8000.0, 0.625 / 8000.0, 0.15625 / 8000.0};
const double e440ScaleGain[4] = {10.0 / 8000.0, 2.5 / 8000.0, 0.625 / 8000.0, 0.15625 / 8000.0};
const double e2010ScaleGain[3] = {3.0 / 8000.0, 1.0 / 8000.0, 0.3 / 8000.0};

namespace {

constexpr unsigned kE2010Channels = sizeof e2010AdcParam.InputRange / sizeof e2010AdcParam.InputRange[0];
constexpr unsigned kE2010Ranges = sizeof e2010ScaleGain / sizeof e2010ScaleGain[0];
static_assert(kE2010Ranges == QX_E2010_INPUT_RANGES, "E2010 input ranges");
constexpr unsigned kLongestControlTable =
    sizeof e2010AdcParam.ControlTable / sizeof e2010AdcParam.ControlTable[0];

// The array conversion runs in blocks of this many samples, one 16-byte load of codes. The factors are kept
// per frame position, repeated over a period of whole frames at least a block long and then for one block
// more, so that a block's factors lie side by side from any position on: a few KiB of the caller's stack,
// whatever the frame.
constexpr unsigned kBlock = 8;
constexpr unsigned kFactorSlots = kLongestControlTable + kBlock;

// The one place that forms a result: the single and the array conversion give the same bits because both
// come through here, with the operations in this order.
inline double ConvertedCode(short code, double offset, double scale) {
    return (code + offset) * scale;
}

OffsetScale FactorsOfIndex(unsigned g, const double *scaleGain, const ADC_INFO_LUSBAPI &adc, bool calibr,
                           bool volts) {
    OffsetScale f{0.0, volts ? scaleGain[g] : 1.0};
    if (calibr) {
        f.offset = adc.OffsetCalibration[g];
        // Calibrated volts: the product is formed first and kept as a double.
        f.scale = volts ? adc.ScaleCalibration[g] * scaleGain[g] : adc.ScaleCalibration[g];
    }
    return f;
}

unsigned GainIndex(std::uint16_t channelWord) {
    return (channelWord >> 6) & 3u;
}

// An E2010 channel's range index lives apart from the word, in the parameter block; a channel or range
// beyond the tables cannot be converted.
bool E2010Factors(std::uint16_t channel, bool calibr, bool volts, OffsetScale *f) {
    if (channel >= kE2010Channels) return false;
    const unsigned range = e2010AdcParam.InputRange[channel];
    if (range >= kE2010Ranges) return false;
    *f = FactorsOfIndex(range, e2010ScaleGain, e2010Desc.Adc, calibr, volts);
    return true;
}

// Each kind's volts per code, by its kind number.
const double *const kScaleGains[] = {e154ScaleGain, e140ScaleGain, e440ScaleGain, e2010ScaleGain};

// The factors of one channel word of the kind; false when it names what cannot be converted.
template <typename Kind>
bool FactorsFor(Kind kind, std::uint16_t word, bool calibr, bool volts, OffsetScale *f) {
    if constexpr (Kind::kRangePerChannel) {
        return E2010Factors(word, calibr, volts, f);
    } else {
        *f = FactorsOfIndex(GainIndex(word), kScaleGains[Kind::kId], kind.Desc().Adc, calibr, volts);
        return true;
    }
}

template <typename Kind>
int ConvertOnePoint(Kind kind, short code, std::uint16_t word, unsigned char calibr, unsigned char volts,
                    double *result) {
    OffsetScale f;
    if (!result || !FactorsFor(kind, word, calibr != 0, volts != 0, &f)) return 0;
    *result = ConvertedCode(code, f.offset, f.scale);
    return 1;
}

// The factors of each control-table position that `codes` samples reach, and how many positions a frame
// has: ChannelsQuantity, bounded by the table. False for no channels, or when a position that will be
// converted names an E2010 channel or range beyond the tables: then nothing is written at all.
template <typename Kind, typename Pars>
bool KindFrameFactors(Kind kind, const Pars &p, std::size_t codes, bool calibr, bool volts, double *offsets,
                      double *scales, unsigned *positions) {
    const unsigned tableSize = sizeof p.ControlTable / sizeof p.ControlTable[0];
    const unsigned channels = p.ChannelsQuantity < tableSize ? p.ChannelsQuantity : tableSize;
    if (channels == 0) return false;
    const unsigned reached = codes < channels ? static_cast<unsigned>(codes) : channels;
    for (unsigned j = 0; j < reached; ++j) {
        OffsetScale f;
        if (!FactorsFor(kind, p.ControlTable[j], calibr, volts, &f)) return false;
        offsets[j] = f.offset;
        scales[j] = f.scale;
    }
    *positions = reached;
    return true;
}

bool CurrentFrameFactors(std::size_t codes, bool calibr, bool volts, double *offsets, double *scales,
                         unsigned *positions) {
    return WithOpenKind([&](auto kind) {
        return KindFrameFactors(kind, kind.AdcParam(), codes, calibr, volts, offsets, scales, positions);
    });
}

// A block of eight codes in SSE2, which every x86-64 processor has and the Windows build requires
// (-msse2): the codes widened to 32 bits (their sign bits as the high halves), then to doubles two at a
// time, each pair offset and scaled as ConvertedCode does, the same operations in the same order.
// The loops over a block's pairs are written out: the library's optimisation level does not unroll
// them, and kept as loops they would pass the pairs through the stack.
struct BlockFactors {
    __m128d offset0, offset1, offset2, offset3;
    __m128d scale0, scale1, scale2, scale3;
};

// Aligned, the loads become operands of the arithmetic instead of instructions of their own.
template <bool kAligned> inline __m128d LoadPair(const double *p) {
    return kAligned ? _mm_load_pd(p) : _mm_loadu_pd(p);
}

// The factors of the block from frame position p: the offsets at factors + p, the scales kFactorSlots
// after them, so that one pointer reaches both.
template <bool kAligned> inline BlockFactors LoadBlockFactors(const double *factors) {
    const double *scales = factors + kFactorSlots;
    return {LoadPair<kAligned>(factors),     LoadPair<kAligned>(factors + 2), LoadPair<kAligned>(factors + 4),
            LoadPair<kAligned>(factors + 6), LoadPair<kAligned>(scales),      LoadPair<kAligned>(scales + 2),
            LoadPair<kAligned>(scales + 4),  LoadPair<kAligned>(scales + 6)};
}

inline __m128d ConvertedPair(__m128i codes32, __m128d offsets, __m128d scales) {
    return _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(codes32), offsets), scales);
}

inline void ConvertBlock(const short *codes, const BlockFactors &f, double *out) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(codes));
    const __m128i signs = _mm_srai_epi16(block, 15);
    const __m128i low = _mm_unpacklo_epi16(block, signs);
    const __m128i high = _mm_unpackhi_epi16(block, signs);
    _mm_storeu_pd(out, ConvertedPair(low, f.offset0, f.scale0));
    _mm_storeu_pd(out + 2, ConvertedPair(_mm_shuffle_epi32(low, 0xEE), f.offset1, f.scale1));
    _mm_storeu_pd(out + 4, ConvertedPair(high, f.offset2, f.scale2));
    _mm_storeu_pd(out + 6, ConvertedPair(_mm_shuffle_epi32(high, 0xEE), f.offset3, f.scale3));
}

// Blocks whose factors change from block to block, the frame position advancing by a block's length each
// time and wrapping at period, at least a block's length; returns the position after them. Pointers and
// no count, so that the 32-bit build keeps the loop in its few registers.
template <bool kAligned>
unsigned ConvertVaryingBlocks(const short *codes, std::size_t blocks, const double *factors, unsigned period,
                              double *out) {
    unsigned p = 0;
    for (const short *end = codes + blocks * kBlock; codes != end; codes += kBlock, out += kBlock) {
        ConvertBlock(codes, LoadBlockFactors<kAligned>(factors + p), out);
        p += kBlock;
        if (p >= period) p -= period;
    }
    return p;
}

// Block after block, then the rest of the array, shorter than a block, sample by sample. `factors` holds
// the offsets of the frame's positions and kFactorSlots after them their scales. A frame whose length
// divides the block's gives every block the same factors, which then stay in registers. Any other frame
// is walked over a period of whole frames at least a block long, whose factors are written out after the
// frame's; one of even length starts every block at an even position, on 16 bytes of the factors.
void ConvertFrames(const short *codes, std::size_t count, double *factors, unsigned positions, double *out) {
    if (count == 0) return;
    const unsigned period =
        positions < kBlock ? positions * ((kBlock + positions - 1) / positions) : positions;
    double *scales = factors + kFactorSlots;
    for (unsigned k = positions; k < period + kBlock; ++k) {
        factors[k] = factors[k - positions];
        scales[k] = scales[k - positions];
    }
    const std::size_t blocks = count / kBlock;
    unsigned p = 0;
    if (kBlock % positions == 0) {
        const BlockFactors f = LoadBlockFactors<true>(factors);
        for (std::size_t b = 0; b < blocks; ++b)
            ConvertBlock(codes + b * kBlock, f, out + b * kBlock);
    } else if (period % 2 == 0) {
        p = ConvertVaryingBlocks<true>(codes, blocks, factors, period, out);
    } else {
        p = ConvertVaryingBlocks<false>(codes, blocks, factors, period, out);
    }
    for (std::size_t i = blocks * kBlock, k = 0; i < count; ++i, ++k)
        out[i] = ConvertedCode(codes[i], factors[p + k], scales[p + k]);
}

// Why an E2010 channel cannot be converted; returns 0.
int RefuseE2010Channel(const char *function, std::uint16_t channel) {
    if (channel >= kE2010Channels)
        return Fail(QX_ERR_ARGUMENT, function, "E2010 channel %u is beyond its %u channels", channel,
                    kE2010Channels);
    return Fail(QX_ERR_ARGUMENT, function, "E2010 channel %u has input range %u, beyond its %u ranges",
                channel, e2010AdcParam.InputRange[channel], kE2010Ranges);
}

template <typename Kind, typename Pars> int RefuseFrame(const char *function, Kind kind, const Pars &p) {
    if (p.ChannelsQuantity == 0)
        return Fail(QX_ERR_NO_PARAMETERS, function, "the %s's ADC has no channels configured",
                    moduleNames[moduleId]);
    // Only an E2010 table can name what cannot be converted.
    for (unsigned j = 0; j < p.ChannelsQuantity && j < ControlTableSize<Pars>(); ++j) {
        OffsetScale f;
        if (!FactorsFor(kind, p.ControlTable[j], false, false, &f))
            return RefuseE2010Channel(function, p.ControlTable[j]);
    }
    return Fail(QX_ERR_ARGUMENT, function, "the control table cannot be converted");
}

// Why the current kind's frame cannot be converted; returns 0.
int RefuseCurrentFrame(const char *function) {
    return WithOpenKind([function](auto kind) { return RefuseFrame(function, kind, kind.AdcParam()); });
}

} // namespace

int ProcessOnePoint(std::uint16_t kind, short code, std::uint16_t word, unsigned char calibr,
                    unsigned char volts, double *result) {
    return WithKind(kind, [&](auto k) { return ConvertOnePoint(k, code, word, calibr, volts, result); });
}

int E154_ProcessOnePoint(const short _sampleCode, const unsigned short _chNum,
                         const unsigned char _needCalibr, const unsigned char _transToVolt, double *_result) {
    return ConvertOnePoint(E154Kind{}, _sampleCode, _chNum, _needCalibr, _transToVolt, _result);
}

int E140_ProcessOnePoint(const short _sampleCode, const unsigned short _chNum,
                         const unsigned char _needCalibr, const unsigned char _transToVolt, double *_result) {
    return ConvertOnePoint(E140Kind{}, _sampleCode, _chNum, _needCalibr, _transToVolt, _result);
}

int E440_ProcessOnePoint(const short _sampleCode, const unsigned short _chNum,
                         const unsigned char _needCalibr, const unsigned char _transToVolt, double *_result) {
    return ConvertOnePoint(E440Kind{}, _sampleCode, _chNum, _needCalibr, _transToVolt, _result);
}

int E2010_ProcessOnePoint(const short _adcSample, const unsigned short _chNum,
                          const unsigned char _needCalibr, const unsigned char _transToVolt,
                          double *_result) {
    return ConvertOnePoint(E2010Kind{}, _adcSample, _chNum, _needCalibr, _transToVolt, _result);
}

QX_EXPORT unsigned short QX_CALL QX_CreateAdcChannel(const unsigned short _chNum, const unsigned short _gain,
                                                     const unsigned short _diffMode) {
    return static_cast<unsigned short>((_chNum & 0x1Fu) | ((_diffMode & 1u) << 5) | ((_gain & 3u) << 6));
}

QX_EXPORT int QX_CALL QX_ProcessSingleAdcSample(const short _sampleCode, const unsigned short _chNum,
                                                const unsigned char _needCalibr,
                                                const unsigned char _transToVolt, double *_result) {
    ClearLastError();
    if (!_result) return Fail(QX_ERR_ARGUMENT, "QX_ProcessSingleAdcSample", "_result is null");
    if (ProcessOnePoint(moduleId, _sampleCode, _chNum, _needCalibr, _transToVolt, _result)) return 1;
    // Only an E2010 channel or range beyond the tables cannot be converted.
    return RefuseE2010Channel("QX_ProcessSingleAdcSample", _chNum);
}

QX_EXPORT int QX_CALL QX_ProcessAdcArray(const short *_pSampleData, const uint32_t _size,
                                         const unsigned char _needCalibr, const unsigned char _transToVolt,
                                         double *_pResultData) {
    ClearLastError();
    if (!_pSampleData || !_pResultData)
        return Fail(QX_ERR_ARGUMENT, "QX_ProcessAdcArray", "%s is null",
                    _pSampleData ? "_pResultData" : "_pSampleData");
    alignas(16) double factors[2 * kFactorSlots];
    unsigned positions = 0;
    if (!CurrentFrameFactors(_size, _needCalibr != 0, _transToVolt != 0, factors, factors + kFactorSlots,
                             &positions))
        return RefuseCurrentFrame("QX_ProcessAdcArray");
    ConvertFrames(_pSampleData, _size, factors, positions, _pResultData);
    return 1;
}
