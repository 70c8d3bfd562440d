/* quovex: a flat C interface to E154, E140, E440 and E2010 USB data-acquisition modules.
 *
 * One module at a time; the library keeps its state, so the host passes no handle. Functions that return
 * int give 1 for success and 0 for failure unless their comment says otherwise. Voltages are in volts,
 * rates in kHz, times in ms, stream sizes in 16-bit samples. Every function uses the stdcall convention on
 * 32-bit Windows and is exported under its plain name.
 */
#ifndef QUOVEX_H
#define QUOVEX_H

#include <stdint.h>

#ifdef _WIN32
#define QX_CALL __stdcall
#define QX_EXPORT
#else
#define QX_CALL
#define QX_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Connection */

/* The vendor library's version number, unchanged. */
QX_EXPORT uint32_t QX_CALL QX_GetDllVersion(void);
/* Opens the module in the first occupied slot; 1 on success with its name and revision in _moduleName
 * (26 bytes); _moduleIdx gets the kind (0 E154, 1 E140, 2 E440, 3 E2010), 255 for an unknown module. */
QX_EXPORT int QX_CALL QX_OpenModule(char *_moduleName, unsigned char *_moduleIdx);
/* Stops any stream and releases the open module; harmless when none is open. */
QX_EXPORT void QX_CALL QX_CloseModule(void);

/* ADC channel words and conversion */
/* The channel word: channel number (bits 0-4), differential-mode bit (5), gain index (6-7). */
QX_EXPORT unsigned short QX_CALL QX_CreateAdcChannel(const unsigned short _chNum, const unsigned short _gain,
                                                     const unsigned short _diffMode);
/* Converts one code of the channel word (E2010: channel number) to a calibrated code or volts into
 * *_result, for the kind last opened; 1 done, 0 failed. */
QX_EXPORT int QX_CALL QX_ProcessSingleAdcSample(const short _sampleCode, const unsigned short _chNum,
                                                const unsigned char _needCalibr, const unsigned char _transToVolt,
                                                double *_result);
/* Converts _size codes of whole frames, walking the control table from its start; 1 done, 0 failed. */
QX_EXPORT int QX_CALL QX_ProcessAdcArray(const short *_pSampleData, const uint32_t _size,
                                         const unsigned char _needCalibr, const unsigned char _transToVolt,
                                         double *_pResultData);

/* ADC acquisition parameters */
/* Configures an E154's ADC and reports the rates the module set; 1 on success, 0 on failure. */
QX_EXPORT int QX_CALL E154_SetAdcSynchroParameters(
    const unsigned short _clkSource, const unsigned short _enableClkOutput, const unsigned short _inputMode,
    const unsigned short _synchroAdType, const unsigned short _synchroAdMode, const unsigned short _synchroAdChannel,
    const short _synchroAdPorog, const unsigned short _channelsQuantity, const unsigned short *_controlTable,
    double _adcRate, double _interKadrDelay, double *_kadrRate, double *_actualAdcRate,
    double *_actualInterKadrDelay);
/* Configures an E140's ADC and reports the rates the module set; 1 on success, 0 on failure. */
QX_EXPORT int QX_CALL E140_SetAdcSynchroParameters(
    const unsigned short _clkSource, const unsigned short _enableClkOutput, const unsigned short _inputMode,
    const unsigned short _synchroAdType, const unsigned short _synchroAdMode, const unsigned short _synchroAdChannel,
    const short _synchroAdPorog, const unsigned short _channelsQuantity, const unsigned short *_controlTable,
    double _adcRate, double _interKadrDelay, double *_kadrRate, double *_actualAdcRate,
    double *_actualInterKadrDelay);
/* Configures an E440's ADC and its correction coefficients; 1 on success, 0 on failure. */
QX_EXPORT int QX_CALL E440_SetAdcSynchroParameters(
    const unsigned short _isCorrectionEnabled, const unsigned short _adcClockSource, const unsigned short _inputMode,
    const unsigned short _synchroAdType, const unsigned short _synchroAdMode, const unsigned short _synchroAdChannel,
    const short _synchroAdPorog, const unsigned short _channelsQuantity, const unsigned short *_controlTable,
    const double _adcRate, const double _interKadrDelay, const unsigned short _adcFifoBaseAddress,
    const unsigned short _adcFifoLength, const double *_adcOffsetCoefs, const double *_adcScaleCoefs,
    double *_kadrRate, double *_actualAdcRate, double *_actualInterKadrDelay);
/* Configures an E2010's ADC, start and synchronisation, ranges and correction; 1 on success, 0 on failure. */
QX_EXPORT int QX_CALL E2010_SetAdcSynchroParameters(
    const unsigned short _isAdcCorrectionEnabled, const unsigned short _overloadMode,
    const unsigned short _inputCurrentControl, const unsigned short _startSource, const uint32_t _startDelay,
    const unsigned short _synchroSource, const uint32_t _stopAfterNKadrs, const unsigned short _synchroAdMode,
    const unsigned short _synchroAdChannel, const short _synchroAdPorog, const unsigned char _isBlockDataMarkerEnabled,
    const unsigned short _channelsQuantity, const unsigned short *_controlTable, const unsigned short *_inputRange,
    const unsigned short *_inputSwitch, const double _adcRate, const double _interKadrDelay,
    const double *_adcOffsetCoefs, const double *_adcScaleCoefs, double *_kadrRate, double *_actualAdcRate,
    double *_actualInterKadrDelay);

/* Single ADC sample */
/* One sample of the channel word in volts; 0.0 on failure, *_error (may be null) 1 or 0. */
QX_EXPORT double QX_CALL QX_DoSingleAdcSample(const unsigned short _chNum, const unsigned char _needCalibr,
                                              unsigned char *_error);

/* ADC streaming */
/* Starts the ADC stream into a ring of at least _bufSize samples (even, >= 1024); 1 or 0. */
QX_EXPORT int QX_CALL QX_StartRealTimeAdcSampling(const uint32_t _bufSize, const uint32_t _packetSize);
/* Takes up to _sampleQnt samples from the ring, waiting for all of them if asked; 1 or 0. */
QX_EXPORT int QX_CALL QX_GetRealTimeAdcData(short *_pData, const uint32_t _sampleQnt, const uint32_t _timeoutMs,
                                            const unsigned char _waitToComplete, uint32_t *_pProcessedSampleQnt,
                                            uint32_t *_restSampleQnt, unsigned char *_overflow);
/* Stops the ADC stream and releases it; 0 when its service thread met an error. */
QX_EXPORT int QX_CALL QX_StopRealTimeAdcSampling(void);

/* DAC streaming */
/* Starts the DAC stream from a ring of at least _bufSize words (even, >= 1024); 1 or 0. */
QX_EXPORT int QX_CALL QX_StartRealTimeDacSampling(const uint32_t _bufSize, const uint32_t _packetSize);
/* Puts _pointQnt words into the DAC ring, waiting up to _timeout ms for room; 1 when all went in. */
QX_EXPORT int QX_CALL QX_WriteRealTimeData(const short *_pData, const uint32_t _pointQnt, const uint32_t _timeout,
                                           uint32_t *_pointProcessed, uint32_t *_pointFreeQnt,
                                           unsigned char *_underflow);
/* Stops the DAC stream and releases it; 0 when its service thread met an error. */
QX_EXPORT int QX_CALL QX_StopRealTimeDacSampling(void);

/* DAC stream parameters */
/* Sets an E140's DAC stream rate (at most 200 kHz) and flags; *_actualRate gets the module's rate. */
QX_EXPORT int QX_CALL QX_E140_SetDacSyncParameters(const double _rate, const unsigned char _syncWithAdc,
                                                   const unsigned char _zeroOnStop, double *_actualRate);
/* Sets an E440's DAC stream rate (at most 125 kHz) and FIFO length; *_actualRate gets the module's rate. */
QX_EXPORT int QX_CALL QX_E440_SetDacSyncParameters(const double _rate, const unsigned short _fifoLength,
                                                   double *_actualRate);

/* DAC output and conversion */
/* Outputs the voltage (codes saturate at 16 bits) on DAC channel _dacNum; the module's result, 0 for no
 * module or a NaN voltage. */
QX_EXPORT int QX_CALL QX_SetDacVoltage(const double _voltage, const unsigned short _dacNum,
                                       const unsigned char _needCalibr);
/* Converts voltages to DAC stream codes (saturating at 16 bits), channels 0 and 1 alternating; 1, or 0
 * for a null array or a NaN voltage, with nothing written. */
QX_EXPORT int QX_CALL QX_ProcessDacData(const double *_data, const uint32_t _size, const unsigned char _needCalibr,
                                        short *_result);

/* Digital lines */
/* The digital input word; 0 on failure, *_error (may be null) 1 or 0. */
QX_EXPORT unsigned short QX_CALL QX_GetInputState(unsigned char *_error);
/* Sets the digital outputs, enabling them first once per open; the module's result, 0 on failure. */
QX_EXPORT int QX_CALL QX_SetOutputState(const unsigned short _state);

/* Array utilities */
/* Index of the first crossing of _trigLevel (+/- _threshold) on the slope, 0 for none; *_detectVal gets
 * the sample there (or the last one), *_isDetect 1 or 0. */
QX_EXPORT uint32_t QX_CALL QX_DetectTrigPointIdx(const double *_pData, const uint32_t _dataSize,
                                                 const unsigned char _slope, const double _trigLevel,
                                                 const double _threshold, double *_detectVal,
                                                 unsigned char *_isDetect);
/* Copies every _decimationFactor-th element (all of them for 0) to _pDecimatedData. */
QX_EXPORT void QX_CALL QX_DecimateArray(const double *_pData, const uint32_t _dataSize,
                                        const uint32_t _decimationFactor, double *_pDecimatedData);

#ifdef __cplusplus
}
#endif

#endif /* QUOVEX_H */
