/** @file quovex.h
 * quovex: a flat C interface to E154, E140, E440 and E2010 USB data-acquisition modules.
 *
 * One module at a time; the library keeps its state, so the host passes no handle. Functions that return
 * int give 1 for success and 0 for failure unless their comment says otherwise; after a failure,
 * QX_GetLastError on the same thread gives its QX_ERR_ code and a message. Voltages are in volts,
 * rates in kHz, times in ms, stream sizes in 16-bit samples. Every function uses the stdcall convention on
 * 32-bit Windows and is exported under its plain name.
 *
 * Threads: any host thread may call any function. Opens, closes, stream starts and stops run one at a
 * time; a call that reaches the module (parameters, a single sample or output, the digital lines) waits
 * for an open or a close on another thread, and they for it. Each thread has its own error record.
 *
 * FFI loaders that read this header themselves (Python's cffi, MATLAB-style loadlibrary) preprocess it
 * with QX_NO_EXPORT_ATTRIBUTES defined: QX_EXPORT is then empty, and the declarations are plain C.
 */
#ifndef QUOVEX_H
#define QUOVEX_H

#include <stdint.h>

/* QX_CALL is the calling convention, QX_EXPORT what makes a function visible outside the library (nothing
 * on Windows, where the .def file exports them, and for a loader that defines QX_NO_EXPORT_ATTRIBUTES). */
#ifdef _WIN32
#define QX_CALL __stdcall
#else
#define QX_CALL
#endif
#if defined(_WIN32) || defined(QX_NO_EXPORT_ATTRIBUTES)
#define QX_EXPORT
#else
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
#define QX_ERR_NONE 0             /**< the last call succeeded */
#define QX_ERR_ARGUMENT 1         /**< an argument was refused: null pointer, size or value out of range */
#define QX_ERR_NO_MODULE 2        /**< no module is open */
#define QX_ERR_WRONG_KIND 3       /**< the open module (or the kind last opened) is of another kind */
#define QX_ERR_STREAM_RUNNING 4   /**< the stream is already running */
#define QX_ERR_NO_STREAM 5        /**< no stream is running */
#define QX_ERR_VENDOR 6           /**< an operation of the vendor library failed; the message names it */
#define QX_ERR_TIMEOUT 7          /**< the time limit was reached before the call could complete */
#define QX_ERR_OVERRUN 8          /**< stream data was lost (reported by the bindings; calls flag it) */
#define QX_ERR_OUT_OF_MEMORY 9    /**< the memory a call needs could not be had */
#define QX_ERR_THREAD_FAILED 10   /**< a stream's service thread failed; the message names the operation */
#define QX_ERR_NO_MODULE_FOUND 11 /**< no module answers in any slot, or in the slot asked for */
#define QX_ERR_UNKNOWN_MODULE 12  /**< the module reports a name that is none of the four kinds */
#define QX_ERR_SYSTEM 13          /**< the system refused a service (a thread could not be created) */
#define QX_ERR_NO_PARAMETERS 14   /**< the ADC has not been configured with at least one channel */

/* quovex's own version, as QX_GetLibraryVersion reports it: (major << 24) | (minor << 16) | patch. */
#define QX_VERSION_MAJOR 0
#define QX_VERSION_MINOR 2
#define QX_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

/* Connection */

/** The vendor library's version number, unchanged.
 * @return Lusbapi's GetDllVersion(), as the vendor encodes it.
 * @par Errors
 * None; the calling thread's error record is left as it was.
 * @par Threads
 * Any thread, at any time.
 */
QX_EXPORT uint32_t QX_CALL QX_GetDllVersion(void);
/** Opens the module in the first occupied slot; 1 on success with its name and revision in _moduleName
 * (26 bytes); _moduleIdx gets the kind (0 E154, 1 E140, 2 E440, 3 E2010), 255 for an unknown module.
 *
 * A module that was open is closed first (its streams stopped), also when this open fails. The E440's and
 * the E2010's firmware is loaded when it does not run yet.
 * @param[out] _moduleName QX_MODULE_NAME_SIZE bytes: the module's name and revision, zero-terminated.
 * @param[out] _moduleIdx the kind, QX_KIND_E154 to QX_KIND_E2010, or QX_KIND_UNKNOWN.
 * @return 1 when a module is open, 0 on failure.
 * @par Errors
 * QX_ERR_ARGUMENT (a null pointer), QX_ERR_NO_MODULE_FOUND (no slot answers), QX_ERR_UNKNOWN_MODULE,
 * QX_ERR_VENDOR (an open step failed; the message names the slot and the operation).
 * @par Threads
 * Any thread; runs alone among opens, closes, starts and stops, and waits for module calls on other threads.
 */
QX_EXPORT int QX_CALL QX_OpenModule(char *_moduleName, unsigned char *_moduleIdx);
/** Stops any stream and releases the open module; harmless when none is open.
 *
 * A read or write waiting on another thread returns 0 with QX_ERR_NO_STREAM.
 * @par Errors
 * None reported; a stream's failure is reported by its own stop, which this call does not return.
 * @par Threads
 * Any thread; runs alone among opens, closes, starts and stops, and waits for module calls on other threads.
 */
QX_EXPORT void QX_CALL QX_CloseModule(void);
/** The code of the calling thread's last failed call, 0 when its last call succeeded (functions that
 * cannot fail leave it); with _text not null and _textSize not 0, the message, cut to fit, zero-terminated.
 * @param[out] _text the message ("function: cause, values"), or null for the code alone.
 * @param[in] _textSize bytes of _text, 0 to 2^32-1; 256 holds every message whole.
 * @return a QX_ERR_ code, QX_ERR_NONE (0) when the thread's last call succeeded.
 * @par Errors
 * None: it reports, and leaves the record as it was.
 * @par Threads
 * Reports the calling thread's own record: call it next, on the thread that made the failed call.
 */
QX_EXPORT int QX_CALL QX_GetLastError(char *_text, uint32_t _textSize);
/** quovex's own version, (major << 24) | (minor << 16) | patch.
 * @return QX_VERSION_MAJOR, QX_VERSION_MINOR and QX_VERSION_PATCH of the DLL as built.
 * @par Errors
 * None; the calling thread's error record is left as it was.
 * @par Threads
 * Any thread, at any time.
 */
QX_EXPORT uint32_t QX_CALL QX_GetLibraryVersion(void);
/** 1 when a module answers in the slot (below QX_SLOT_COUNT), with its name and revision in _moduleName
 * (QX_MODULE_NAME_SIZE bytes); 0 for an empty slot. An open module stays open.
 * @param[in] _slot the virtual slot, 0 to QX_SLOT_COUNT - 1.
 * @param[out] _moduleName QX_MODULE_NAME_SIZE bytes, written as QX_OpenModule writes them.
 * @return 1 when a module answers there, 0 for an empty slot or a failure.
 * @par Errors
 * QX_ERR_ARGUMENT (null _moduleName, slot beyond the last), QX_ERR_NO_MODULE_FOUND (empty slot),
 * QX_ERR_VENDOR.
 * @par Threads
 * Any thread; the open module and its streams are not touched.
 */
QX_EXPORT int QX_CALL QX_QuerySlot(const unsigned short _slot, char *_moduleName);
/** QX_OpenModule for the module in that one slot.
 * @param[in] _slot the virtual slot, 0 to QX_SLOT_COUNT - 1.
 * @param[out] _moduleName QX_MODULE_NAME_SIZE bytes: the module's name and revision, zero-terminated.
 * @param[out] _moduleIdx the kind, QX_KIND_E154 to QX_KIND_E2010, or QX_KIND_UNKNOWN.
 * @return 1 when the module is open, 0 on failure.
 * @par Errors
 * As QX_OpenModule; QX_ERR_ARGUMENT also for a slot beyond the last, QX_ERR_NO_MODULE_FOUND for an empty
 * slot.
 * @par Threads
 * As QX_OpenModule.
 */
QX_EXPORT int QX_CALL QX_OpenModuleInSlot(const unsigned short _slot, char *_moduleName,
                                          unsigned char *_moduleIdx);

/* ADC channel words and conversion */
/** The channel word: channel number (bits 0-4), differential-mode bit (5), gain index (6-7).
 * @param[in] _chNum input channel, 0 to 31 (higher bits are dropped).
 * @param[in] _gain gain index, 0 to 3 (higher bits are dropped).
 * @param[in] _diffMode 1 differential, 0 single-ended (bit 0 counts).
 * @return the control-table entry for E154, E140 and E440 (an E2010 takes plain channel numbers 0 to 3).
 * @par Errors
 * None: it cannot fail, and leaves the error record as it was.
 * @par Threads
 * Any thread, at any time.
 */
QX_EXPORT unsigned short QX_CALL QX_CreateAdcChannel(const unsigned short _chNum, const unsigned short _gain,
                                                     const unsigned short _diffMode);
/** Converts one code of the channel word (E2010: channel number) to a calibrated code or volts into
 * *_result, for the kind last opened; 1 done, 0 failed.
 * @param[in] _sampleCode the ADC code, -32768 to 32767.
 * @param[in] _chNum the channel word (E2010: channel 0 to 3, at its configured input range).
 * @param[in] _needCalibr 1 applies the module's stored calibration, 0 not.
 * @param[in] _transToVolt 1 gives volts, 0 a code.
 * @param[out] _result the value, in volts or in codes.
 * @return 1 done, 0 failed.
 * @par Errors
 * QX_ERR_ARGUMENT (null _result, an E2010 channel or input range beyond its tables).
 * @par Threads
 * Any thread; uses the calibration and ranges of the kind last opened as they stand.
 */
QX_EXPORT int QX_CALL QX_ProcessSingleAdcSample(const short _sampleCode, const unsigned short _chNum,
                                                const unsigned char _needCalibr,
                                                const unsigned char _transToVolt, double *_result);
/** Converts _size codes of whole frames, walking the control table from its start; 1 done, 0 failed.
 * @param[in] _pSampleData _size ADC codes, the first at the start of a frame.
 * @param[in] _size number of codes, 0 to 2^32-1; a last partial frame is converted too.
 * @param[in] _needCalibr 1 applies the module's stored calibration, 0 not.
 * @param[in] _transToVolt 1 gives volts, 0 codes.
 * @param[out] _pResultData _size doubles.
 * @return 1 done, 0 failed (nothing written).
 * @par Errors
 * QX_ERR_ARGUMENT (a null array, an E2010 table entry beyond its channels or ranges),
 * QX_ERR_NO_PARAMETERS (the ADC of the kind last opened has no channels configured).
 * @par Threads
 * Any thread; uses the control table of the last parameter call as it stands.
 */
QX_EXPORT int QX_CALL QX_ProcessAdcArray(const short *_pSampleData, const uint32_t _size,
                                         const unsigned char _needCalibr, const unsigned char _transToVolt,
                                         double *_pResultData);

/* ADC acquisition parameters */
/** Configures an E154's ADC and reports the rates the module set; 1 on success, 0 on failure.
 *
 * The module's own settings are passed through unchanged: their values are the module's.
 * @param[in] _clkSource clock source (module's value).
 * @param[in] _enableClkOutput clock output enable (module's value).
 * @param[in] _inputMode input mode, start condition (module's value).
 * @param[in] _synchroAdType analog synchronisation type (module's value).
 * @param[in] _synchroAdMode analog synchronisation mode (module's value).
 * @param[in] _synchroAdChannel channel word of the analog synchronisation.
 * @param[in] _synchroAdPorog analog synchronisation threshold, in ADC codes.
 * @param[in] _channelsQuantity channels per frame, 1 to QX_E154_CONTROL_TABLE_SIZE.
 * @param[in] _controlTable _channelsQuantity channel words (QX_CreateAdcChannel).
 * @param[in] _adcRate ADC rate asked, in kHz; the module picks the nearest it can.
 * @param[in] _interKadrDelay delay between frames asked, in ms.
 * @param[out] _kadrRate frame rate set, in kHz (may be null).
 * @param[out] _actualAdcRate ADC rate set, in kHz (may be null).
 * @param[out] _actualInterKadrDelay delay between frames set, in ms (may be null).
 * @return 1 when the module took the settings, 0 on failure.
 * @par Errors
 * QX_ERR_ARGUMENT (0 or too many channels, null table), QX_ERR_NO_MODULE, QX_ERR_WRONG_KIND, QX_ERR_VENDOR.
 * @par Threads
 * Any thread; waits for an open or a close; a stream start takes the settings before or after, whole.
 */
QX_EXPORT int QX_CALL E154_SetAdcSynchroParameters(
    const unsigned short _clkSource, const unsigned short _enableClkOutput, const unsigned short _inputMode,
    const unsigned short _synchroAdType, const unsigned short _synchroAdMode,
    const unsigned short _synchroAdChannel, const short _synchroAdPorog,
    const unsigned short _channelsQuantity, const unsigned short *_controlTable, double _adcRate,
    double _interKadrDelay, double *_kadrRate, double *_actualAdcRate, double *_actualInterKadrDelay);
/** Configures an E140's ADC and reports the rates the module set; 1 on success, 0 on failure.
 *
 * The module's own settings are passed through unchanged: their values are the module's.
 * @param[in] _clkSource clock source (module's value).
 * @param[in] _enableClkOutput clock output enable (module's value).
 * @param[in] _inputMode input mode, start condition (module's value).
 * @param[in] _synchroAdType analog synchronisation type (module's value).
 * @param[in] _synchroAdMode analog synchronisation mode (module's value).
 * @param[in] _synchroAdChannel channel word of the analog synchronisation.
 * @param[in] _synchroAdPorog analog synchronisation threshold, in ADC codes.
 * @param[in] _channelsQuantity channels per frame, 1 to QX_E140_CONTROL_TABLE_SIZE.
 * @param[in] _controlTable _channelsQuantity channel words (QX_CreateAdcChannel).
 * @param[in] _adcRate ADC rate asked, in kHz; the module picks the nearest it can.
 * @param[in] _interKadrDelay delay between frames asked, in ms.
 * @param[out] _kadrRate frame rate set, in kHz (may be null).
 * @param[out] _actualAdcRate ADC rate set, in kHz (may be null).
 * @param[out] _actualInterKadrDelay delay between frames set, in ms (may be null).
 * @return 1 when the module took the settings, 0 on failure.
 * @par Errors
 * QX_ERR_ARGUMENT (0 or too many channels, null table), QX_ERR_NO_MODULE, QX_ERR_WRONG_KIND, QX_ERR_VENDOR.
 * @par Threads
 * Any thread; waits for an open or a close; a stream start takes the settings before or after, whole.
 */
QX_EXPORT int QX_CALL E140_SetAdcSynchroParameters(
    const unsigned short _clkSource, const unsigned short _enableClkOutput, const unsigned short _inputMode,
    const unsigned short _synchroAdType, const unsigned short _synchroAdMode,
    const unsigned short _synchroAdChannel, const short _synchroAdPorog,
    const unsigned short _channelsQuantity, const unsigned short *_controlTable, double _adcRate,
    double _interKadrDelay, double *_kadrRate, double *_actualAdcRate, double *_actualInterKadrDelay);
/** Configures an E440's ADC and its correction coefficients; 1 on success, 0 on failure.
 *
 * The module's own settings are passed through unchanged: their values are the module's.
 * @param[in] _isCorrectionEnabled 1 makes the module correct the data with the coefficients, 0 not.
 * @param[in] _adcClockSource clock source (module's value).
 * @param[in] _inputMode input mode, start condition (module's value).
 * @param[in] _synchroAdType analog synchronisation type (module's value).
 * @param[in] _synchroAdMode analog synchronisation mode (module's value).
 * @param[in] _synchroAdChannel channel word of the analog synchronisation.
 * @param[in] _synchroAdPorog analog synchronisation threshold, in ADC codes.
 * @param[in] _channelsQuantity channels per frame, 1 to QX_E440_CONTROL_TABLE_SIZE.
 * @param[in] _controlTable _channelsQuantity channel words (QX_CreateAdcChannel).
 * @param[in] _adcRate ADC rate asked, in kHz; the module picks the nearest it can.
 * @param[in] _interKadrDelay delay between frames asked, in ms.
 * @param[in] _adcFifoBaseAddress ADC FIFO start in the processor's memory, in words
 *            (QX_E440_ADC_FIFO_DEFAULT_BASE).
 * @param[in] _adcFifoLength ADC FIFO length, in words (QX_E440_ADC_FIFO_DEFAULT_LENGTH).
 * @param[in] _adcOffsetCoefs offsets per gain index, entries 0 to min(_channelsQuantity, 4) - 1; null with
 *            _adcScaleCoefs null takes the module's stored calibration. Used when correction is on.
 * @param[in] _adcScaleCoefs scales per gain index, as _adcOffsetCoefs.
 * @param[out] _kadrRate frame rate set, in kHz (may be null).
 * @param[out] _actualAdcRate ADC rate set, in kHz (may be null).
 * @param[out] _actualInterKadrDelay delay between frames set, in ms (may be null).
 * @return 1 when the module took the settings, 0 on failure.
 * @par Errors
 * QX_ERR_ARGUMENT (0 or too many channels, null table), QX_ERR_NO_MODULE, QX_ERR_WRONG_KIND, QX_ERR_VENDOR.
 * @par Threads
 * Any thread; waits for an open or a close; a stream start takes the settings before or after, whole.
 */
QX_EXPORT int QX_CALL E440_SetAdcSynchroParameters(
    const unsigned short _isCorrectionEnabled, const unsigned short _adcClockSource,
    const unsigned short _inputMode, const unsigned short _synchroAdType, const unsigned short _synchroAdMode,
    const unsigned short _synchroAdChannel, const short _synchroAdPorog,
    const unsigned short _channelsQuantity, const unsigned short *_controlTable, const double _adcRate,
    const double _interKadrDelay, const unsigned short _adcFifoBaseAddress,
    const unsigned short _adcFifoLength, const double *_adcOffsetCoefs, const double *_adcScaleCoefs,
    double *_kadrRate, double *_actualAdcRate, double *_actualInterKadrDelay);
/** Configures an E2010's ADC, start and synchronisation, ranges and correction; 1 on success, 0 on failure.
 *
 * The module's own settings are passed through unchanged: their values are the module's.
 * @param[in] _isAdcCorrectionEnabled 1 makes the module correct the data with the coefficients, 0 not.
 * @param[in] _overloadMode overload mode (module's value).
 * @param[in] _inputCurrentControl input current control (module's value).
 * @param[in] _startSource start source (module's value).
 * @param[in] _startDelay start delay, in frames (module's value).
 * @param[in] _synchroSource synchronisation source (module's value).
 * @param[in] _stopAfterNKadrs frames after which the module stops, 0 for never.
 * @param[in] _synchroAdMode analog synchronisation mode (module's value).
 * @param[in] _synchroAdChannel channel of the analog synchronisation, 0 to QX_E2010_CHANNELS - 1.
 * @param[in] _synchroAdPorog analog synchronisation threshold, in ADC codes.
 * @param[in] _isBlockDataMarkerEnabled 1 marks data blocks, 0 not.
 * @param[in] _channelsQuantity channels per frame, 1 to QX_E2010_CONTROL_TABLE_SIZE.
 * @param[in] _controlTable _channelsQuantity channel numbers, 0 to QX_E2010_CHANNELS - 1.
 * @param[in] _inputRange input range index (0 to QX_E2010_INPUT_RANGES - 1) per physical channel, first
 *            min(_channelsQuantity, 4) entries.
 * @param[in] _inputSwitch input switch per physical channel (module's value), as _inputRange.
 * @param[in] _adcRate ADC rate asked, in kHz; the module picks the nearest it can.
 * @param[in] _interKadrDelay delay between frames asked, in ms.
 * @param[in] _adcOffsetCoefs 3 rows (range index) of 4 offsets (channel); null with _adcScaleCoefs null
 *            takes the module's stored calibration.
 * @param[in] _adcScaleCoefs 3 rows of 4 scales, as _adcOffsetCoefs.
 * @param[out] _kadrRate frame rate set, in kHz (may be null).
 * @param[out] _actualAdcRate ADC rate set, in kHz (may be null).
 * @param[out] _actualInterKadrDelay delay between frames set, in ms (may be null).
 * @return 1 when the module took the settings, 0 on failure.
 * @par Errors
 * QX_ERR_ARGUMENT (0 or too many channels, a null table, range or switch array), QX_ERR_NO_MODULE,
 * QX_ERR_WRONG_KIND, QX_ERR_VENDOR.
 * @par Threads
 * Any thread; waits for an open or a close; a stream start takes the settings before or after, whole.
 */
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
/** One sample of the channel word in volts; 0.0 on failure, *_error (may be null) 1 or 0.
 * @param[in] _chNum the channel word (QX_CreateAdcChannel).
 * @param[in] _needCalibr 1 applies the module's stored calibration, 0 not.
 * @param[out] _error 1 when the sample was taken, 0 on failure (may be null).
 * @return the sample in volts, 0.0 on failure.
 * @par Errors
 * QX_ERR_NO_MODULE, QX_ERR_WRONG_KIND (an E2010, which takes no single samples), QX_ERR_VENDOR.
 * @par Threads
 * Any thread; waits for an open or a close.
 */
QX_EXPORT double QX_CALL QX_DoSingleAdcSample(const unsigned short _chNum, const unsigned char _needCalibr,
                                              unsigned char *_error);

/* ADC streaming */
/** Starts the ADC stream into a ring of at least _bufSize samples (even, >= 1024); 1 or 0.
 * @param[in] _bufSize ring size asked, in samples: even, QX_STREAM_MIN_RING to QX_STREAM_MAX_RING, rounded
 *            up to a power of two.
 * @param[in] _packetSize samples per transfer, rounded up to a multiple of QX_STREAM_PACKET_GRANULE, at
 *            most half the ring.
 * @return 1 when the stream runs, 0 on failure (nothing kept).
 * @par Errors
 * QX_ERR_NO_MODULE, QX_ERR_NO_PARAMETERS, QX_ERR_STREAM_RUNNING, QX_ERR_ARGUMENT (ring size),
 * QX_ERR_OUT_OF_MEMORY, QX_ERR_SYSTEM, QX_ERR_THREAD_FAILED (the module refused to start).
 * @par Threads
 * Any thread; runs alone among opens, closes, starts and stops.
 */
QX_EXPORT int QX_CALL QX_StartRealTimeAdcSampling(const uint32_t _bufSize, const uint32_t _packetSize);
/** Takes up to _sampleQnt samples from the ring, waiting for all of them if asked; 1 or 0. After an overrun
 * whole frames are passed over up to the oldest sample held, before the first sample a call returns; a
 * waiting call that meets another overrun after its first sample returns the samples it has.
 *
 * The samples a call returns are in order, never repeated, each at its channel's place in the frame also
 * after a loss; QX_GetAdcStreamCounts tells where they lie in the stream.
 * @param[out] _pData room for _sampleQnt samples (ADC codes, frame after frame).
 * @param[in] _sampleQnt samples wanted, 0 to the ring's size when waiting.
 * @param[in] _timeoutMs longest wait, in ms (a last look follows it); 0 waits without limit.
 * @param[in] _waitToComplete 1 waits for all _sampleQnt samples, 0 takes what is there.
 * @param[out] _pProcessedSampleQnt samples taken (may be null).
 * @param[out] _restSampleQnt samples left in the ring (may be null).
 * @param[out] _overflow 1 once the stream has lost data to an overrun, else 0 (may be null).
 * @return 1 when the samples were taken, 0 on failure.
 * @par Errors
 * QX_ERR_ARGUMENT (null _pData, more than the ring when waiting), QX_ERR_NO_STREAM (none running, or it is
 * being stopped), QX_ERR_TIMEOUT, QX_ERR_THREAD_FAILED.
 * @par Threads
 * Any thread, one reader at a time; a stop or a close on another thread ends a wait with QX_ERR_NO_STREAM.
 */
QX_EXPORT int QX_CALL QX_GetRealTimeAdcData(short *_pData, const uint32_t _sampleQnt,
                                            const uint32_t _timeoutMs, const unsigned char _waitToComplete,
                                            uint32_t *_pProcessedSampleQnt, uint32_t *_restSampleQnt,
                                            unsigned char *_overflow);
/** Stops the ADC stream and releases it; 0 when its service thread met an error.
 * @return 1 when stopped (or none ran), 0 when the stream had failed; it is released either way.
 * @par Errors
 * QX_ERR_THREAD_FAILED (the stream or the module's stop failed; the message names the operation).
 * @par Threads
 * Any thread; runs alone among opens, closes, starts and stops.
 */
QX_EXPORT int QX_CALL QX_StopRealTimeAdcSampling(void);
/** Samples of the running or last ADC stream since its start: taken from the module, delivered to the host
 * and lost to overruns (any pointer may be null); 1.
 *
 * delivered + lost + the samples held in the ring = acquired, acquired counting each packet just before
 * it enters the ring; lost is whole frames. The counts are 0 at each start and keep their
 * values after the stop until the next start. Read right after a read that returned n samples, on the same
 * thread, delivered + lost - n is the stream position (0-based sample number) of that read's first sample,
 * and position / channels its frame; where lost grew, that many samples were passed over just before it.
 * @param[out] _acquired samples the module delivered into the ring (may be null).
 * @param[out] _delivered samples QX_GetRealTimeAdcData handed to the host (may be null).
 * @param[out] _lost samples passed over after overruns (may be null).
 * @return 1.
 * @par Errors
 * None: it cannot fail, and leaves the error record as it was.
 * @par Threads
 * Any thread; read on the reading thread right after a read for that read's position.
 */
QX_EXPORT int QX_CALL QX_GetAdcStreamCounts(uint64_t *_acquired, uint64_t *_delivered, uint64_t *_lost);

/* DAC streaming */
/** Starts the DAC stream from a ring of at least _bufSize words (even, >= 1024); 1 or 0.
 *
 * Only the E140 and the E440 stream DAC data; the words are played in whole packets.
 * @param[in] _bufSize ring size asked, in words: even, QX_STREAM_MIN_RING to QX_STREAM_MAX_RING, rounded up
 *            to a power of two.
 * @param[in] _packetSize words per transfer, rounded up to a multiple of QX_STREAM_PACKET_GRANULE, at most
 *            half the ring.
 * @return 1 when the stream runs, 0 on failure (nothing kept).
 * @par Errors
 * QX_ERR_NO_MODULE, QX_ERR_STREAM_RUNNING, QX_ERR_ARGUMENT (ring size), QX_ERR_OUT_OF_MEMORY,
 * QX_ERR_SYSTEM, QX_ERR_THREAD_FAILED (the module refused to start).
 * @par Threads
 * Any thread; runs alone among opens, closes, starts and stops.
 */
QX_EXPORT int QX_CALL QX_StartRealTimeDacSampling(const uint32_t _bufSize, const uint32_t _packetSize);
/** Puts _pointQnt words into the DAC ring, waiting up to _timeout ms for room; 1 when all went in.
 * @param[in] _pData _pointQnt DAC stream words (QX_ProcessDacData).
 * @param[in] _pointQnt words to put, 0 to 2^32-1.
 * @param[in] _timeout longest wait for room, in ms; 0 does not wait.
 * @param[out] _pointProcessed words that went in.
 * @param[out] _pointFreeQnt room left in the ring, in words.
 * @param[out] _underflow 1 once the module ran out of words before this call, else 0 (may be null).
 * @return 1 when all words went in, 0 otherwise (those counted in *_pointProcessed did).
 * @par Errors
 * QX_ERR_ARGUMENT (a null pointer), QX_ERR_NO_STREAM (none running, or it is being stopped),
 * QX_ERR_TIMEOUT, QX_ERR_THREAD_FAILED.
 * @par Threads
 * Any thread, one writer at a time; a stop or a close on another thread ends a wait with QX_ERR_NO_STREAM.
 */
QX_EXPORT int QX_CALL QX_WriteRealTimeData(const short *_pData, const uint32_t _pointQnt,
                                           const uint32_t _timeout, uint32_t *_pointProcessed,
                                           uint32_t *_pointFreeQnt, unsigned char *_underflow);
/** Stops the DAC stream and releases it; 0 when its service thread met an error.
 * @return 1 when stopped (or none ran), 0 when the stream had failed; it is released either way.
 * @par Errors
 * QX_ERR_THREAD_FAILED (the stream or the module's stop failed; the message names the operation).
 * @par Threads
 * Any thread; runs alone among opens, closes, starts and stops.
 */
QX_EXPORT int QX_CALL QX_StopRealTimeDacSampling(void);

/* DAC stream parameters */
/** Sets an E140's DAC stream rate (at most 200 kHz) and flags; *_actualRate gets the module's rate.
 * @param[in] _rate DAC rate asked, in kHz; above QX_E140_DAC_MAX_RATE it is lowered to it.
 * @param[in] _syncWithAdc 1 starts the DAC with the ADC, 0 on its own.
 * @param[in] _zeroOnStop 1 sets the outputs to 0 V when the stream stops, 0 keeps the last word.
 * @param[out] _actualRate the rate the module set, in kHz (may be null).
 * @return 1 when the module took the settings, 0 on failure.
 * @par Errors
 * QX_ERR_NO_MODULE, QX_ERR_WRONG_KIND (not an E140, or one without a DAC), QX_ERR_VENDOR.
 * @par Threads
 * Any thread; waits for an open or a close.
 */
QX_EXPORT int QX_CALL QX_E140_SetDacSyncParameters(const double _rate, const unsigned char _syncWithAdc,
                                                   const unsigned char _zeroOnStop, double *_actualRate);
/** Sets an E440's DAC stream rate (at most 125 kHz) and FIFO length (within the processor's data memory
 * from QX_E440_DAC_FIFO_BASE); *_actualRate gets the module's rate.
 * @param[in] _rate DAC rate asked, in kHz; above QX_E440_DAC_MAX_RATE it is lowered to it.
 * @param[in] _fifoLength DAC FIFO length in words, from QX_E440_DAC_FIFO_BASE, 0 to
 *            QX_E440_DSP_MEMORY_WORDS - QX_E440_DAC_FIFO_BASE (QX_E440_DAC_FIFO_DEFAULT_LENGTH).
 * @param[out] _actualRate the rate the module set, in kHz (may be null).
 * @return 1 when the module took the settings, 0 on failure.
 * @par Errors
 * QX_ERR_NO_MODULE, QX_ERR_WRONG_KIND (not an E440, or one without a DAC), QX_ERR_ARGUMENT (a FIFO
 * past the processor's memory), QX_ERR_VENDOR.
 * @par Threads
 * Any thread; waits for an open or a close; a DAC stream start takes the settings before or after, whole.
 */
QX_EXPORT int QX_CALL QX_E440_SetDacSyncParameters(const double _rate, const unsigned short _fifoLength,
                                                   double *_actualRate);

/* DAC output and conversion */
/** Outputs the voltage (codes saturate at 16 bits) on DAC channel _dacNum; the module's result, 0 for no
 * module or a NaN voltage.
 * @param[in] _voltage output voltage, in volts: -QX_DAC_MAX_AMPLITUDE to QX_DAC_MAX_AMPLITUDE at full
 *            scale.
 * @param[in] _dacNum DAC channel, 0 to the kind's DAC count - 1 (QX_E440_DAC_COUNT ...).
 * @param[in] _needCalibr 1 applies the module's stored DAC calibration, 0 not.
 * @return the module's result, 1 when the voltage is out; 0 on failure.
 * @par Errors
 * QX_ERR_NO_MODULE, QX_ERR_ARGUMENT (a NaN voltage, a DAC without stored calibration), QX_ERR_VENDOR.
 * @par Threads
 * Any thread; waits for an open or a close.
 */
QX_EXPORT int QX_CALL QX_SetDacVoltage(const double _voltage, const unsigned short _dacNum,
                                       const unsigned char _needCalibr);
/** Converts voltages to DAC stream codes (saturating at 16 bits), channels 0 and 1 alternating; 1, or 0
 * for a null array (nothing written) or NaN voltages (every element written, each NaN as 0 V).
 * @param[in] _data _size voltages, in volts, DAC 0 and DAC 1 alternating.
 * @param[in] _size number of voltages, 0 to 2^32-1.
 * @param[in] _needCalibr 1 applies the stored DAC calibration of the module last opened, 0 not.
 * @param[out] _result _size stream words for QX_WriteRealTimeData.
 * @return 1 done, 0 failed: nothing written for a null array or a stored calibration that is not finite;
 *         every element written, each NaN as the code of 0 V, for NaN voltages.
 * @par Errors
 * QX_ERR_ARGUMENT (a null array, a NaN voltage: the reason names the first one's index, a stored
 * calibration that is not finite).
 * @par Threads
 * Any thread; uses the kind and calibration last opened as they stand.
 */
QX_EXPORT int QX_CALL QX_ProcessDacData(const double *_data, const uint32_t _size,
                                        const unsigned char _needCalibr, short *_result);

/* Digital lines */
/** The digital input word; 0 on failure, *_error (may be null) 1 or 0.
 * @param[out] _error 1 when the lines were read, 0 on failure (may be null).
 * @return the input lines, bit n line n; 0 on failure.
 * @par Errors
 * QX_ERR_NO_MODULE, QX_ERR_VENDOR.
 * @par Threads
 * Any thread; waits for an open or a close.
 */
QX_EXPORT unsigned short QX_CALL QX_GetInputState(unsigned char *_error);
/** Sets the digital outputs, enabling them first once per open; the module's result, 0 on failure.
 * @param[in] _state the output lines, bit n line n, 0 to 0xFFFF.
 * @return the module's result, 1 when set; 0 on failure.
 * @par Errors
 * QX_ERR_NO_MODULE, QX_ERR_VENDOR.
 * @par Threads
 * Any thread; waits for an open or a close.
 */
QX_EXPORT int QX_CALL QX_SetOutputState(const unsigned short _state);

/* Array utilities */
/** Index of the first crossing of _trigLevel (+/- _threshold) on the slope, 0 for none; *_detectVal gets
 * the sample there (or the last one), *_isDetect 1 or 0.
 * @param[in] _pData _dataSize values (volts or codes, as the host holds them).
 * @param[in] _dataSize number of values, 0 to 2^32-1.
 * @param[in] _slope nonzero rising, 0 falling.
 * @param[in] _trigLevel the level to cross, in the data's unit.
 * @param[in] _threshold hysteresis around the level, in the data's unit, 0 or more.
 * @param[out] _detectVal the value at the crossing, else the last value (0.0 for no data); not null.
 * @param[out] _isDetect 1 when a crossing was found, else 0; not null.
 * @return the crossing's index, 0 when there is none.
 * @par Errors
 * None: it cannot fail, and leaves the error record as it was.
 * @par Threads
 * Any thread, at any time.
 */
QX_EXPORT uint32_t QX_CALL QX_DetectTrigPointIdx(const double *_pData, const uint32_t _dataSize,
                                                 const unsigned char _slope, const double _trigLevel,
                                                 const double _threshold, double *_detectVal,
                                                 unsigned char *_isDetect);
/** Copies every _decimationFactor-th element (all of them for 0) to _pDecimatedData.
 * @param[in] _pData _dataSize values.
 * @param[in] _dataSize number of values, 0 to 2^32-1.
 * @param[in] _decimationFactor keep one value in this many, 1 to 2^32-1 (0 as 1).
 * @param[out] _pDecimatedData room for ceil(_dataSize / _decimationFactor) values.
 * @par Errors
 * None: it cannot fail, and leaves the error record as it was.
 * @par Threads
 * Any thread, at any time.
 */
QX_EXPORT void QX_CALL QX_DecimateArray(const double *_pData, const uint32_t _dataSize,
                                        const uint32_t _decimationFactor, double *_pDecimatedData);

#ifdef __cplusplus
}
#endif

#endif /* QUOVEX_H */
