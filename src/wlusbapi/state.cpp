// Definitions of the library-wide state declared in state.h; everything starts at zero.
#include "state.h"

// The three tables share one order, so an index must pick the same module in each.
const char moduleNames[4][7] = {"E154", "E140", "E440", "E2010"};
const std::uint16_t dacMaxCodes[4] = {QX_E154_DAC_MAX_CODE, QX_E140_DAC_MAX_CODE, QX_E440_DAC_MAX_CODE,
                                      QX_E2010_DAC_MAX_CODE};
const std::uint8_t dacMaxAmplitudes[4] = {QX_DAC_MAX_AMPLITUDE, QX_DAC_MAX_AMPLITUDE, QX_DAC_MAX_AMPLITUDE,
                                          QX_DAC_MAX_AMPLITUDE};

ILusbModule *pModule;
Relaxed<std::uint16_t> moduleId;
platform::DeviceHandle moduleHandle;
std::uint8_t usbSpeed;
Relaxed<char> moduleRev;
int ttlOutEnabled;

MODULE_DESCRIPTION_E154 e154Desc;
MODULE_DESCRIPTION_E140 e140Desc;
MODULE_DESCRIPTION_E440 e440Desc;
MODULE_DESCRIPTION_E2010 e2010Desc;
ADC_PARS_E154 e154AdcParam;
ADC_PARS_E140 e140AdcParam;
ADC_PARS_E440 e440AdcParam;
ADC_PARS_E2010 e2010AdcParam;
DAC_PARS_E440 e440DacParam;

// Null means no stream exists: a start is refused while it is set, and a stop clears it only after
// the thread is joined and the storage released.
std::atomic<platform::ThreadHandle> hReadThread;
std::uint32_t readThreadId;
// Initialised by each start and deleted by its stop, so the ring's lock callbacks may run only in
// between.
platform::CriticalSection rdCritSection;
std::uint32_t adcPacketSize;
std::int16_t *pAdcBuf;
CIRBUF_Param *pAdcBufParam;
// One block for all requests: request i starts at i * packetSize, so with packets of 1024 samples
// request 2 starts at sample 2048.
std::int16_t *pAdcPacket;
std::atomic<std::int32_t> adcBufOverflow;
std::atomic<std::int32_t> adcStopped;
std::atomic<std::int32_t> readThreadErrDetect;
std::atomic<std::int32_t> isReadThreadComplete;
AdcStreamState adcStream;

std::atomic<platform::ThreadHandle> hWriteThread;
std::uint32_t writeThreadId;
platform::CriticalSection wrCritSection;
std::uint32_t dacPacketSize;
std::int16_t *pDacBuf;
// Null without a ring; RingUse tests it under the control lock before counting a user.
CIRBUF_Param *pDacBufParam;
std::int16_t *pDacPacket;
std::atomic<std::int32_t> dacBufUnderflow;
std::atomic<std::int32_t> dacStopped;
std::atomic<std::int32_t> writeThreadErrDetect;
std::atomic<std::int32_t> isWriteThreadComplete;
DacStreamState dacStream;

platform::Mutex moduleLock;
