// The library-wide state: the one open module, the records it exchanged, and the two streams. All of it is
// zero at load. The connection variables are touched only by the host's threads; the stream flags and the
// thread handles are shared with the service threads and are atomic, so every load sees the other
// thread's last store.
#pragma once

#include <atomic>
#include <cstdint>

#include "circularbuf.h"
#include "lusbapi.h"
#include "platform.h"
#include "quovex.h"

enum ModuleKind : std::uint16_t {
    kE154 = QX_KIND_E154,
    kE140 = QX_KIND_E140,
    kE440 = QX_KIND_E440,
    kE2010 = QX_KIND_E2010
};

constexpr std::uint16_t MAX_VIRTUAL_SLOTS_QUANTITY_LUSBAPI = QX_SLOT_COUNT;
// Reported through _moduleIdx for a module whose name is none of the four; never stored in moduleId.
constexpr unsigned char kUnknownModuleIdx = QX_KIND_UNKNOWN;

// The public header states each kind's facts for the hosts; the vendor records must agree with them.
template <typename Pars> constexpr unsigned ControlTableSize() {
    return sizeof(Pars::ControlTable) / sizeof(Pars::ControlTable[0]);
}
static_assert(ControlTableSize<ADC_PARS_E154>() == QX_E154_CONTROL_TABLE_SIZE, "E154 control table");
static_assert(ControlTableSize<ADC_PARS_E140>() == QX_E140_CONTROL_TABLE_SIZE, "E140 control table");
static_assert(ControlTableSize<ADC_PARS_E440>() == QX_E440_CONTROL_TABLE_SIZE, "E440 control table");
static_assert(ControlTableSize<ADC_PARS_E2010>() == QX_E2010_CONTROL_TABLE_SIZE, "E2010 control table");
static_assert(sizeof(ADC_PARS_E2010::InputRange) / sizeof(ADC_PARS_E2010::InputRange[0]) == QX_E2010_CHANNELS,
              "E2010 input ranges");

extern const char moduleNames[4][7];
extern const std::uint16_t dacMaxCodes[4];
extern const std::uint8_t dacMaxAmplitudes[4];

// A variable that an open writes while conversions on other threads may read it: each access is a
// relaxed atomic one, so neither tears, and the uses read as they would a plain variable. A conversion
// made during a reconfiguration on another thread may still see the old kind or the new one.
template <typename T> class Relaxed {
  public:
    operator T() const { return value_.load(std::memory_order_relaxed); }
    Relaxed &operator=(T value) {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }

  private:
    std::atomic<T> value_{};
};

// Connection
extern ILusbModule *pModule;
extern Relaxed<std::uint16_t> moduleId;
extern platform::DeviceHandle moduleHandle;
extern std::uint8_t usbSpeed;
extern Relaxed<char> moduleRev;
extern int ttlOutEnabled;

// Descriptions and parameter records, one of each per kind; they outlive a close.
extern MODULE_DESCRIPTION_E154 e154Desc;
extern MODULE_DESCRIPTION_E140 e140Desc;
extern MODULE_DESCRIPTION_E440 e440Desc;
extern MODULE_DESCRIPTION_E2010 e2010Desc;
extern ADC_PARS_E154 e154AdcParam;
extern ADC_PARS_E140 e140AdcParam;
extern ADC_PARS_E440 e440AdcParam;
extern ADC_PARS_E2010 e2010AdcParam;
extern DAC_PARS_E440 e440DacParam;

// ADC stream
extern std::atomic<platform::ThreadHandle> hReadThread;
extern std::uint32_t readThreadId;
extern platform::CriticalSection rdCritSection;
extern std::uint32_t adcPacketSize;
extern std::int16_t *pAdcBuf;
extern CIRBUF_Param *pAdcBufParam;
extern std::int16_t *pAdcPacket;
extern std::atomic<std::int32_t> adcBufOverflow;
extern std::atomic<std::int32_t> adcStopped;
extern std::atomic<std::int32_t> readThreadErrDetect;
extern std::atomic<std::int32_t> isReadThreadComplete;

// DAC stream
extern std::atomic<platform::ThreadHandle> hWriteThread;
extern std::uint32_t writeThreadId;
extern platform::CriticalSection wrCritSection;
extern std::uint32_t dacPacketSize;
extern std::int16_t *pDacBuf;
extern CIRBUF_Param *pDacBufParam;
extern std::int16_t *pDacPacket;
extern std::atomic<std::int32_t> dacBufUnderflow;
extern std::atomic<std::int32_t> dacStopped;
extern std::atomic<std::int32_t> writeThreadErrDetect;
extern std::atomic<std::int32_t> isWriteThreadComplete;

// Ends both streams, if they exist, so that the module can be released; returns once no service thread
// exists. The closing steps call it before ReleaseInstance.
void StopStreamsBeforeRelease();
