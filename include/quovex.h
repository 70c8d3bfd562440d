/* quovex: a flat C interface to E154, E140, E440 and E2010 USB data-acquisition modules.
 *
 * One module at a time; the library keeps its state, so the host passes no handle. Functions that return
 * int give 1 for success and 0 for failure unless their comment says otherwise; after a failure,
 * QX_GetLastError on the same thread gives its QX_ERR_ code and a message. Voltages are in volts,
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

/* Module kinds, as QX_OpenModule reports them through _moduleIdx. */
#define QX_KIND_E154 0
#define QX_KIND_E140 1
#define QX_KIND_E440 2
#define QX_KIND_E2010 3
#define QX_KIND_COUNT 4
#define QX_KIND_UNKNOWN 255 /* a module whose name is none of the four */

/* Virtual slots of the vendor library: 0 to QX_SLOT_COUNT - 1. */
#define QX_SLOT_COUNT 127
/* Bytes of the buffer that receives a module's name and revision (QX_OpenModule, QX_QuerySlot). */
#define QX_MODULE_NAME_SIZE 26

/* Entries of each kind's ADC control table: the most channels one frame can hold. */
#define QX_E154_CONTROL_TABLE_SIZE 16
#define QX_E140_CONTROL_TABLE_SIZE 128
#define QX_E440_CONTROL_TABLE_SIZE 128
#define QX_E2010_CONTROL_TABLE_SIZE 256
/* Physical input channels of an E2010, each with its own input range (index 0 to 2). */
#define QX_E2010_CHANNELS 4
#define QX_E2010_INPUT_RANGES 3

/* DAC channels of each kind; only the E140 and the E440 stream DAC data. */
#define QX_E154_DAC_COUNT 1
#define QX_E140_DAC_COUNT 2
#define QX_E440_DAC_COUNT 2
#define QX_E2010_DAC_COUNT 2
/* DAC full-scale codes and the output voltage at full scale, in volts (QX_SetDacVoltage, QX_ProcessDacData).
 */
#define QX_E154_DAC_MAX_CODE 127
#define QX_E140_DAC_MAX_CODE 2047
#define QX_E440_DAC_MAX_CODE 2047
#define QX_E2010_DAC_MAX_CODE 2047
/* QX_ProcessDacData's full scale on an E140 of revision B, whose stream takes 16-bit codes. */
#define QX_E140B_DAC_STREAM_MAX_CODE 32767
#define QX_DAC_MAX_AMPLITUDE 5
/* The highest DAC stream rates in kHz; a higher request is lowered to them. */
#define QX_E140_DAC_MAX_RATE 200.0
#define QX_E440_DAC_MAX_RATE 125.0

/* The E440 processor's data memory, in 16-bit words: the DAC FIFO sits at a fixed base, and the default
 * ADC FIFO fills the memory below it, so the two never overlap. */
#define QX_E440_DSP_MEMORY_WORDS 0x4000
#define QX_E440_DAC_FIFO_BASE 0x3000
#define QX_E440_DAC_FIFO_DEFAULT_LENGTH 0x0FC0
#define QX_E440_ADC_FIFO_DEFAULT_BASE 0x0000
#define QX_E440_ADC_FIFO_DEFAULT_LENGTH 0x3000

/* Stream sizes, in 16-bit samples: a ring of at least QX_STREAM_MIN_RING and at most QX_STREAM_MAX_RING
 * samples (the request even, rounded up to a power of two); packets a multiple of QX_STREAM_PACKET_GRANULE,
 * at most half the ring. The ADC stream keeps QX_ADC_STREAM_REQUESTS packets queued, the DAC stream
 * QX_DAC_STREAM_REQUESTS; the DAC plays whole packets only. */
#define QX_STREAM_MIN_RING 1024u
#define QX_STREAM_MAX_RING 2147483648u
#define QX_STREAM_PACKET_GRANULE 32u
#define QX_ADC_STREAM_REQUESTS 8u
#define QX_DAC_STREAM_REQUESTS 2u

/* Codes of QX_GetLastError: why the calling thread's last call failed. Stable; new ones are only added. */
#define QX_ERR_NONE 0             /* the last call succeeded */
#define QX_ERR_ARGUMENT 1         /* an argument was refused: null pointer, size or value out of range */
#define QX_ERR_NO_MODULE 2        /* no module is open */
#define QX_ERR_WRONG_KIND 3       /* the open module (or the kind last opened) is of another kind */
#define QX_ERR_STREAM_RUNNING 4   /* the stream is already running */
#define QX_ERR_NO_STREAM 5        /* no stream is running */
#define QX_ERR_VENDOR 6           /* an operation of the vendor library failed; the message names it */
#define QX_ERR_TIMEOUT 7          /* the time limit was reached before the call could complete */
#define QX_ERR_OVERRUN 8          /* stream data was lost (reported by the bindings; calls flag it) */
#define QX_ERR_OUT_OF_MEMORY 9    /* the memory a call needs could not be had */
#define QX_ERR_THREAD_FAILED 10   /* a stream's service thread failed; the message names the operation */
#define QX_ERR_NO_MODULE_FOUND 11 /* no module answers in any slot, or in the slot asked for */
#define QX_ERR_UNKNOWN_MODULE 12  /* the module reports a name that is none of the four kinds */
#define QX_ERR_SYSTEM 13          /* the system refused a service (a thread could not be created) */
#define QX_ERR_NO_PARAMETERS 14   /* the ADC has not been configured with at least one channel */

/* quovex's own version, as QX_GetLibraryVersion reports it: (major << 24) | (minor << 16) | patch. */
#define QX_VERSION_MAJOR 0
#define QX_VERSION_MINOR 2
#define QX_VERSION_PATCH 0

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
/* The code of the calling thread's last failed call, 0 when its last call succeeded (functions that
 * cannot fail leave it); with _text not null and _textSize not 0, the message, cut to fit, zero-terminated.
 */
QX_EXPORT int QX_CALL QX_GetLastError(char *_text, uint32_t _textSize);
/* quovex's own version, (major << 24) | (minor << 16) | patch. */
QX_EXPORT uint32_t QX_CALL QX_GetLibraryVersion(void);
/* 1 when a module answers in the slot (below QX_SLOT_COUNT), with its name and revision in _moduleName
 * (QX_MODULE_NAME_SIZE bytes); 0 for an empty slot. An open module stays open. */
QX_EXPORT int QX_CALL QX_QuerySlot(const unsigned short _slot, char *_moduleName);
/* QX_OpenModule for the module in that one slot. */
QX_EXPORT int QX_CALL QX_OpenModuleInSlot(const unsigned short _slot, char *_moduleName,
                                          unsigned char *_moduleIdx);

/* ADC channel words and conversion */
/* The channel word: channel number (bits 0-4), differential-mode bit (5), gain index (6-7). */
QX_EXPORT unsigned short QX_CALL QX_CreateAdcChannel(const unsigned short _chNum, const unsigned short _gain,
                                                     const unsigned short _diffMode);
/* Converts one code of the channel word (E2010: channel number) to a calibrated code or volts into
 * *_result, for the kind last opened; 1 done, 0 failed. */
QX_EXPORT int QX_CALL QX_ProcessSingleAdcSample(const short _sampleCode, const unsigned short _chNum,
                                                const unsigned char _needCalibr,
                                                const unsigned char _transToVolt, double *_result);
/* Converts _size codes of whole frames, walking the control table from its start; 1 done, 0 failed. */
QX_EXPORT int QX_CALL QX_ProcessAdcArray(const short *_pSampleData, const uint32_t _size,
                                         const unsigned char _needCalibr, const unsigned char _transToVolt,
                                         double *_pResultData);

/* ADC acquisition parameters */
/* Configures an E154's ADC and reports the rates the module set; 1 on success, 0 on failure. */
QX_EXPORT int QX_CALL E154_SetAdcSynchroParameters(
    const unsigned short _clkSource, const unsigned short _enableClkOutput, const unsigned short _inputMode,
    const unsigned short _synchroAdType, const unsigned short _synchroAdMode,
    const unsigned short _synchroAdChannel, const short _synchroAdPorog,
    const unsigned short _channelsQuantity, const unsigned short *_controlTable, double _adcRate,
    double _interKadrDelay, double *_kadrRate, double *_actualAdcRate, double *_actualInterKadrDelay);
/* Configures an E140's ADC and reports the rates the module set; 1 on success, 0 on failure. */
QX_EXPORT int QX_CALL E140_SetAdcSynchroParameters(
    const unsigned short _clkSource, const unsigned short _enableClkOutput, const unsigned short _inputMode,
    const unsigned short _synchroAdType, const unsigned short _synchroAdMode,
    const unsigned short _synchroAdChannel, const short _synchroAdPorog,
    const unsigned short _channelsQuantity, const unsigned short *_controlTable, double _adcRate,
    double _interKadrDelay, double *_kadrRate, double *_actualAdcRate, double *_actualInterKadrDelay);
/* Configures an E440's ADC and its correction coefficients; 1 on success, 0 on failure. */
QX_EXPORT int QX_CALL E440_SetAdcSynchroParameters(
    const unsigned short _isCorrectionEnabled, const unsigned short _adcClockSource,
    const unsigned short _inputMode, const unsigned short _synchroAdType, const unsigned short _synchroAdMode,
    const unsigned short _synchroAdChannel, const short _synchroAdPorog,
    const unsigned short _channelsQuantity, const unsigned short *_controlTable, const double _adcRate,
    const double _interKadrDelay, const unsigned short _adcFifoBaseAddress,
    const unsigned short _adcFifoLength, const double *_adcOffsetCoefs, const double *_adcScaleCoefs,
    double *_kadrRate, double *_actualAdcRate, double *_actualInterKadrDelay);
/* Configures an E2010's ADC, start and synchronisation, ranges and correction; 1 on success, 0 on failure. */
QX_EXPORT int QX_CALL E2010_SetAdcSynchroParameters(
    const unsigned short _isAdcCorrectionEnabled, const unsigned short _overloadMode,
    const unsigned short _inputCurrentControl, const unsigned short _startSource, const uint32_t _startDelay,
    const unsigned short _synchroSource, const uint32_t _stopAfterNKadrs, const unsigned short _synchroAdMode,
    const unsigned short _synchroAdChannel, const short _synchroAdPorog,
    const unsigned char _isBlockDataMarkerEnabled, const unsigned short _channelsQuantity,
    const unsigned short *_controlTable, const unsigned short *_inputRange,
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
QX_EXPORT int QX_CALL QX_GetRealTimeAdcData(short *_pData, const uint32_t _sampleQnt,
                                            const uint32_t _timeoutMs, const unsigned char _waitToComplete,
                                            uint32_t *_pProcessedSampleQnt, uint32_t *_restSampleQnt,
                                            unsigned char *_overflow);
/* Stops the ADC stream and releases it; 0 when its service thread met an error. */
QX_EXPORT int QX_CALL QX_StopRealTimeAdcSampling(void);

/* DAC streaming */
/* Starts the DAC stream from a ring of at least _bufSize words (even, >= 1024); 1 or 0. */
QX_EXPORT int QX_CALL QX_StartRealTimeDacSampling(const uint32_t _bufSize, const uint32_t _packetSize);
/* Puts _pointQnt words into the DAC ring, waiting up to _timeout ms for room; 1 when all went in. */
QX_EXPORT int QX_CALL QX_WriteRealTimeData(const short *_pData, const uint32_t _pointQnt,
                                           const uint32_t _timeout, uint32_t *_pointProcessed,
                                           uint32_t *_pointFreeQnt, unsigned char *_underflow);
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
QX_EXPORT int QX_CALL QX_ProcessDacData(const double *_data, const uint32_t _size,
                                        const unsigned char _needCalibr, short *_result);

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
