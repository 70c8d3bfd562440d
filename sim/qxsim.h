/* Control API of the simulated vendor library (Lusbapi built from sim/): tests and tools place virtual
 * modules in slots, inject faults and observe what the library asked of them. A host that never calls it
 * gets the default set-up: slot 0 holds an E440 whose firmware is not loaded yet, unless the environment
 * variable QXSIM_MODULES lists the kinds for the first slots (for example "E140" or "E2010,E154"); a word
 * "9:E440" puts its module into slot 9 and the next word into slot 10.
 * QXSIM_LOOPBACK wires ADC inputs of those modules to their DAC outputs, on the kinds with a DAC stream
 * (E140, E440): "dac0:2,dac1:3" makes ADC channel 2 read what DAC 0 puts out at the instant of each sample,
 * and channel 3 what DAC 1 does (see QXSIM_SetAdcLoopback).
 */
#ifndef QXSIM_H
#define QXSIM_H

#include <stdint.h>

#ifdef _WIN32
#define QXSIM_CALL __stdcall
#define QXSIM_EXPORT
#else
#define QXSIM_CALL
#define QXSIM_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Module kinds, and the probe object for faults and counts. */
enum { QXSIM_E154 = 0, QXSIM_E140 = 1, QXSIM_E440 = 2, QXSIM_E2010 = 3, QXSIM_PROBE = 4, QXSIM_KINDS = 5 };

/* Operations of the interface objects; QXSIM_OP_CREATE is CreateLInstance for that kind's name. */
enum {
    QXSIM_OP_CREATE,
    QXSIM_OP_OPEN_SLOT,
    QXSIM_OP_RELEASE_INSTANCE,
    QXSIM_OP_QUERY_HANDLE,
    QXSIM_OP_QUERY_MODULE_NAME,
    QXSIM_OP_QUERY_USB_SPEED,
    QXSIM_OP_LOAD_FIRMWARE,
    QXSIM_OP_PROBE_FIRMWARE,
    QXSIM_OP_QUERY_ADC_PARS,
    QXSIM_OP_APPLY_ADC_PARS,
    QXSIM_OP_START_ADC_STREAM,
    QXSIM_OP_STOP_ADC_STREAM,
    QXSIM_OP_SAMPLE_ADC,
    QXSIM_OP_SUBMIT_READ,
    QXSIM_OP_QUERY_DAC_PARS,
    QXSIM_OP_APPLY_DAC_PARS,
    QXSIM_OP_START_DAC_STREAM,
    QXSIM_OP_STOP_DAC_STREAM,
    QXSIM_OP_SUBMIT_WRITE,
    QXSIM_OP_SAMPLE_DAC,
    QXSIM_OP_ENABLE_TTL_OUTPUTS,
    QXSIM_OP_READ_TTL_INPUTS,
    QXSIM_OP_WRITE_TTL_OUTPUTS,
    QXSIM_OP_QUERY_DESCRIPTION,
    QXSIM_OP_WRITE_DSP_BLOCK,
    QXSIM_OP_COUNT
};

#define QXSIM_SLOTS 127

/* Slots and modules */

/* Empties every slot, clears faults and call counts; the default set-up is not restored. */
QXSIM_EXPORT void QXSIM_CALL QXSIM_Reset(void);
/* Puts a new module of the kind into the slot, replacing any; reportedName null means the kind's own
 * ("E154", "E140", "E440", "E20-10"). Returns 1, or 0 for a bad slot or kind. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_PlaceModule(unsigned slot, int kind, const char *reportedName);
/* Empties the slot. */
QXSIM_EXPORT void QXSIM_CALL QXSIM_ClearSlot(unsigned slot);
/* The description's device name (up to 24 characters) and revision character (0 for none); 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_SetDeviceName(unsigned slot, const char *deviceName, char revision);
/* Whether the module's firmware runs (E440, E2010); 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_SetFirmwareRunning(unsigned slot, int running);
/* 1 when the module's firmware runs, 0 when not or no module is there. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_FirmwareRunning(unsigned slot);
/* Whether the description reports a DAC; 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_SetHasDac(unsigned slot, int hasDac);
/* The USB speed code the module reports; 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_SetUsbSpeed(unsigned slot, uint8_t speed);
/* Entry index (0..127) of the stored ADC calibration; 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_SetAdcCalibration(unsigned slot, unsigned index, double offset,
                                                    double scale);
/* Entry index (0..127) of the stored DAC calibration; 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_SetDacCalibration(unsigned slot, unsigned index, double offset,
                                                    double scale);

/* Faults and observation */

/* Every later call of the operation on objects of the kind fails. */
QXSIM_EXPORT void QXSIM_CALL QXSIM_FailAlways(int kind, int op);
/* Only the n-th call (1 = the next) of the operation on objects of the kind fails. */
QXSIM_EXPORT void QXSIM_CALL QXSIM_FailNthCall(int kind, int op, unsigned n);
/* QueryHandle of the slot's module returns INVALID_HANDLE_VALUE while set; 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_SetInvalidHandle(unsigned slot, int invalid);
/* While hold is set, every call of the operation on objects of the kind, counted as usual, waits inside
 * the simulator before it does anything, until the hold is lifted (also by QXSIM_ClearFaults or
 * QXSIM_Reset): a test can keep a host thread inside a call for as long as it needs. */
QXSIM_EXPORT void QXSIM_CALL QXSIM_HoldCalls(int kind, int op, int hold);
/* Calls of the operation on objects of the kind that wait under QXSIM_HoldCalls now. */
QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_HeldCalls(int kind, int op);
/* Removes every injected fault and lifts every hold. */
QXSIM_EXPORT void QXSIM_CALL QXSIM_ClearFaults(void);
/* Calls of the operation on objects of the kind since the last reset, failed ones included. */
QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_CallCount(int kind, int op);
/* Sets every call count to 0. */
QXSIM_EXPORT void QXSIM_CALL QXSIM_ResetCounts(void);
/* Interface objects created and not yet released. */
QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_LiveObjects(void);

/* ADC model */

/* Physical channel (0..31; E2010 0..3) gives this code instead of its own signal; 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_SetAdcFixedCode(unsigned slot, unsigned channel, int16_t code);
/* The physical channel carries its own signal again; 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_ClearAdcFixedCode(unsigned slot, unsigned channel);
/* Wires physical ADC channel adcChannel (0..31) of an E140 or E440 to the output of DAC channel dacChannel
 * (0 or 1; -1 unwires it). The channel then reads, at each sample's instant, the DAC word last played on
 * that DAC by the stream (E440: its code in bits 0-11, the channel in bit 12; E140: the words alternate
 * between DAC 0 and 1), or, while no stream plays, its last single output; at 5 V per 2047 codes, through
 * the channel word's input range, clipped to the ADC's codes, with the channel's usual noise. A fixed code
 * (QXSIM_SetAdcFixedCode) still comes first. 1, or 0 for another kind or a channel it lacks. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_SetAdcLoopback(unsigned slot, unsigned adcChannel, int dacChannel);
/* The code the module gives for a control-table entry at tSeconds into a stream, into *code; 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_AdcSignalCode(unsigned slot, uint16_t entry, double tSeconds,
                                                int16_t *code);
/* Replaces the module's ADC record (its kind's ADC_PARS_*, size bytes) as it stands, unsettled; 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_SetAdcPars(unsigned slot, const void *pars, unsigned size);
/* Copies the ADC record the module reports now (size: its kind's record) into out; 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_AdcPars(unsigned slot, void *out, unsigned size);
/* Copies the ADC record last applied to the module, exactly as it arrived, into out; 0 when none was. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_LastAppliedAdcPars(unsigned slot, void *out, unsigned size);

/* ADC stream engine */

/* Counting data: each code is the running sample number modulo 2^16, the stream's first sample numbered
 * firstSampleNumber; counting 0 gives each control-table entry its channel's signal again. 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_SetAdcStreamCounting(unsigned slot, int counting,
                                                       uint32_t firstSampleNumber);
/* While set, no queued read request ever completes. 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_SetAdcStreamStalled(unsigned slot, int stalled);
/* While set, read requests are filled as fast as they come, without pacing by the rate. 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_SetAdcStreamUnpaced(unsigned slot, int unpaced);
/* From the next start on, the module's clock runs factor (> 0) times as fast as real time; 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_SetAdcStreamSpeedup(unsigned slot, double factor);
/* While set, cancelling a thread's pending reads fails and retires nothing. Where the module's transfers
 * are kernel I/O (Windows), the stop of a running ADC stream closes the device handle the host holds, so
 * that its cancellation fails; clearing the fault gives the handle back under its old value. 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_FailAdcCancel(unsigned slot, int fail);
/* Read requests queued and neither completed nor retired, the one being filled included. */
QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_AdcPendingReads(unsigned slot);
/* Read requests completed (filled and signalled) since the module was placed. */
QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_AdcPacketsCompleted(unsigned slot);
/* Read requests retired unfilled by StopAdcStream or a cancellation since the module was placed. */
QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_AdcReadsRetired(unsigned slot);
/* Samples the module dropped because no request was queued before its FIFO filled up. */
QXSIM_EXPORT uint64_t QXSIM_CALL QXSIM_AdcSamplesDropped(unsigned slot);
/* 1 while the module's ADC stream is started and not stopped. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_AdcStreamRunning(unsigned slot);
/* NumberOfWordsToPass and TimeOut of the last read request queued (either pointer may be null); 1, or 0
 * when none was queued since the module was placed. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_AdcLastRequest(unsigned slot, uint32_t *wordsToPass, uint32_t *timeOut);

/* DAC model and stream engine */

/* How the DAC stream engine takes the queued write requests. */
enum {
    QXSIM_DAC_PACED = 0,  /* one packet of n words per n / DAC rate, by the monotonic clock (the default) */
    QXSIM_DAC_FAST = 1,   /* each packet as soon as it is queued */
    QXSIM_DAC_STALLED = 2 /* none: the requests stay queued */
};

/* The DacRate (kHz) that the last ApplyDacPars asked for, before the module set it to its clock; 0.0
 * before any. */
QXSIM_EXPORT double QXSIM_CALL QXSIM_RequestedDacRate(unsigned slot);
/* The DAC records as the module holds them: the rate in kHz as its clock allows (E140 divides 16 MHz,
 * E440 48 MHz, by a whole number), the E140's two flags, the E440's enable flag and FIFO; any pointer may
 * be null. 1, or 0 for an empty slot. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_GetDacSettings(unsigned slot, double *rate, unsigned *syncWithAdc,
                                                 unsigned *zeroOnStop, int *enabled, unsigned *fifoBase,
                                                 unsigned *fifoLength);
/* The last code that SampleDac output on the DAC channel (0 or 1); 0 before any. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_LastDacCode(unsigned slot, unsigned channel);
/* Copies count words from address of the E440 processor's data memory (16384 words, each 0x5A5A after
 * power-up); 1, or 0 when the range lies outside it. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_ReadDspMemory(unsigned slot, unsigned address, unsigned count,
                                                int16_t *words);
/* Sets how the stream engine takes packets (QXSIM_DAC_*), also while it runs; 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_SetDacStreamMode(unsigned slot, int mode);
/* 1 between StartDacStream and StopDacStream (or the release of the object that started it). */
QXSIM_EXPORT int QXSIM_CALL QXSIM_DacStreamRunning(unsigned slot);
/* Write requests queued and neither played nor retired by a stop or a cancellation. */
QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_PendingDacRequests(unsigned slot);
/* Words played since the module was placed, also those the capture had no room for (wraps at 2^32). */
QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_DacWordsPlayed(unsigned slot);
/* Copies up to maxWords of the capture, oldest first, into words; returns how many. The capture keeps the
 * first 1048576 words played. */
QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_ReadDacCapture(unsigned slot, int16_t *words, unsigned maxWords);
/* Words played after the capture was full, which it did not keep. */
QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_DacCaptureDropped(unsigned slot);
/* Removes up to words of the oldest words from the capture, which then has room to keep recording; a host
 * that reads and discards as the stream plays checks every word of a stream of any length. Returns how
 * many it removed. */
QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_DiscardDacCapture(unsigned slot, unsigned words);

/* Digital lines */

/* The word on the output lines as the module last set them; 0 for an empty slot. */
QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_TtlOutputs(unsigned slot);
/* 1 once the module's outputs have been enabled. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_TtlOutputsEnabled(unsigned slot);
/* Drives the input lines with the word from now on, instead of reading back the outputs; 1 or 0. */
QXSIM_EXPORT int QXSIM_CALL QXSIM_SetTtlInputs(unsigned slot, uint16_t inputs);

#ifdef __cplusplus
}
#endif

#endif /* QXSIM_H */
