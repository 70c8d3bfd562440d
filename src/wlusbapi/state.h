// The library-wide state: the one open module, the records it exchanged, the two streams and the locks
// that order the host's calls. All of it is zero at load. The connection variables are touched only by
// the host's threads; the stream flags and the thread handles are shared with the service threads and
// are atomic, so every load sees the other thread's last store.
#pragma once

#include <atomic>
#include <cstdint>

#include "circularbuf.h"
#include "last_error.h"
#include "lusbapi.h"
#include "mutex.h"
#include "platform.h"
#include "quovex.h"
#include "thread_annotations.h"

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

// --- Locks -------------------------------------------------------------------------------------------
// The order is always a stream's control lock (the ADC's before the DAC's when both are taken), then
// moduleLock; the rings' locks are taken with none of these held. The compiler checks the order and the
// functions that need a lock held (clang's -Wthread-safety-beta).

// Starts, stops, opens and closes run one at a time for each stream: a stream's start and stop hold its
// control lock for their whole run, an open or a close holds both. The host's data calls only pass
// through it (RingUse) and count themselves as the ring's users.
struct StreamControl {
    platform::Mutex lock;
    std::atomic<std::int32_t> ringUsers{0};
};

// --- ADC stream ----------------------------------------------------------------------------------------
// The stream's library-wide variables, then what the library keeps beside them in adcStream.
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

struct AdcStreamState {
    StreamControl control;
    // Why the service thread ended, for the host call that sees its error flag.
    ThreadFailure failure;
    // Set by the service thread when it could neither stop the module's ADC nor cancel its reads at the
    // end: the packet area and the requests are then kept rather than released.
    bool readsMayBePending = false;
    // Taken by the start before the thread exists, so that a parameter call made while the stream runs
    // reaches neither the thread nor the host's reads: the kind's ADC rate, which sets the requests'
    // time-out, and the stream's frame (its channel count). After a loss the host's data resumes with
    // whole frames passed over, so that each sample stays at its channel's place.
    double adcRate = 0.0;
    std::uint32_t frameLength = 1;
    // The stream's samples since its start, wider than the ring's counters: those the module delivered
    // (counted by the service thread before it puts them into the ring), and those the host took or lost
    // (counted by the host's reads). delivered + lost is the stream position of the next sample at the
    // ring's head, and never more than acquired.
    std::atomic<std::uint64_t> acquired{0};
    std::atomic<std::uint64_t> delivered{0};
    std::atomic<std::uint64_t> lost{0};
};
extern AdcStreamState adcStream;

// --- DAC stream ----------------------------------------------------------------------------------------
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

struct DacStreamState {
    StreamControl control;
    // Why the service thread ended, for the host call that sees its error flag.
    ThreadFailure failure;
    // Set by the service thread when it could neither stop the module's DAC nor cancel its writes at the
    // end: the packet area and the requests are then kept rather than released.
    bool writesMayBePending = false;
    // The E440's FIFO, taken by the start from its DAC record before the thread exists, so that settings
    // changed while the stream runs do not reach the thread.
    std::uint16_t fifoBase = 0;
    std::uint16_t fifoLength = 0;
    // Signalled by each host write into the ring, so that a service thread waiting for a packet's worth
    // of words wakes at once rather than spin or sleep past them. Made by the start, closed by the stop.
    platform::EventHandle dataWritten = nullptr;
};
extern DacStreamState dacStream;

// The host's calls that reach the open module outside the streams (the parameters, the single sample and
// output, the digital lines) run one at a time against every open and close: each holds moduleLock for
// its whole run, and an open or a close holds it too, taken after both control locks. A start holds it
// after its control lock while it reads the parameter records its thread needs. The service threads and
// the host's data calls never take it, so that a close may stop the streams while it holds it, and no
// data call waits for a module call.
extern platform::Mutex moduleLock QX_ACQUIRED_AFTER(adcStream.control.lock, dacStream.control.lock);

// --- Connection -----------------------------------------------------------------------------------------
// The open module's object: set and cleared only with both control locks and moduleLock held, so that
// any one of them keeps it as it is. The service threads use it without a lock: a stream exists only
// between its start and its stop, and a close stops both streams before it releases the module.
extern ILusbModule *pModule;
extern Relaxed<std::uint16_t> moduleId;
extern platform::DeviceHandle moduleHandle;
extern std::uint8_t usbSpeed;
extern Relaxed<char> moduleRev;
extern int ttlOutEnabled QX_GUARDED_BY(moduleLock);

// Descriptions and parameter records, one of each per kind; they outlive a close. Opens and parameter
// calls write them under moduleLock, and a start reads what its thread needs under it. The conversions
// (QX_ProcessAdcData, QX_ProcessDacData and their kin) read the description's calibration and the ADC
// records without any lock, so that converting never waits for a module call: a conversion made while
// another host thread reconfigures the module may use the old settings or the new ones.
extern MODULE_DESCRIPTION_E154 e154Desc;
extern MODULE_DESCRIPTION_E140 e140Desc;
extern MODULE_DESCRIPTION_E440 e440Desc;
extern MODULE_DESCRIPTION_E2010 e2010Desc;
extern ADC_PARS_E154 e154AdcParam;
extern ADC_PARS_E140 e140AdcParam;
extern ADC_PARS_E440 e440AdcParam;
extern ADC_PARS_E2010 e2010AdcParam;
// Read only by the E440's DAC calls and the DAC stream's start, all under moduleLock.
extern DAC_PARS_E440 e440DacParam QX_GUARDED_BY(moduleLock);

// Ends both streams, if they exist, so that the module can be released; returns once no service thread
// exists. The closing steps call it before ReleaseInstance.
void StopStreamsBeforeRelease() QX_REQUIRES(adcStream.control.lock, dacStream.control.lock);
