// Trigger detection and decimation over the host's arrays of doubles. They touch neither the library state
// nor the module, so any thread may call them at any time.
#include <cstdint>
#include <cstring>

#include "quovex.h"

namespace {

// The sample before lies beyond the level itself, and this one reaches the level plus (rising) or minus
// (falling) the threshold.
bool CrossesTrigger(bool rising, double prevVal, double val, double level, double threshold) {
    if (rising) return prevVal < level && val > prevVal && val >= level + threshold;
    return prevVal > level && val < prevVal && val <= level - threshold;
}

} // namespace

QX_EXPORT uint32_t QX_CALL QX_DetectTrigPointIdx(const double *_pData, const uint32_t _dataSize,
                                                 const unsigned char _slope, const double _trigLevel,
                                                 const double _threshold, double *_detectVal,
                                                 unsigned char *_isDetect) {
    *_detectVal = 0.0;
    *_isDetect = 0;
    if (_dataSize == 0) return 0;
    // Element 0 is compared with itself, so the earliest detection is at index 1 and 0 means none.
    double prevVal = _pData[0];
    for (uint32_t idx = 0; idx < _dataSize; ++idx) {
        const double val = _pData[idx];
        if (CrossesTrigger(_slope != 0, prevVal, val, _trigLevel, _threshold)) {
            *_isDetect = 1;
            *_detectVal = val;
            return idx;
        }
        prevVal = val;
    }
    *_detectVal = _pData[_dataSize - 1];
    return 0;
}

QX_EXPORT void QX_CALL QX_DecimateArray(const double *_pData, const uint32_t _dataSize,
                                        const uint32_t _decimationFactor, double *_pDecimatedData) {
    // memmove, and a forward walk below, so that a host may decimate an array in place.
    if (_decimationFactor <= 1) {
        if (_dataSize != 0) std::memmove(_pDecimatedData, _pData, _dataSize * sizeof(double));
        return;
    }
    // A 64-bit index: on a 32-bit host, stepping by a large factor must not wrap below _dataSize.
    double *out = _pDecimatedData;
    for (std::uint64_t i = 0; i < _dataSize; i += _decimationFactor)
        *out++ = _pData[i];
}
