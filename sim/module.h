// One virtual module of the simulated vendor library: what it reports, its stored calibration and the
// state of each of its models. Slots and objects hold modules by shared pointer, so a module lives as
// long as an object is still bound to it, also after its slot was emptied.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "adc_model.h"
#include "adc_stream.h"
#include "dac_model.h"
#include "dac_stream.h"
#include "lusbapi.h"
#include "transfer_pipe.h"
#include "qxsim.h"
#include "ttl.h"

namespace sim {

struct Module;

// The device record behind the module's handle where transfers are in-process (POSIX); cancellation of a
// thread's I/O arrives here.
struct DeviceRecord {
    platform::PosixDevice driver; // first, so that the handle's address is the record's
    Module *module;
};

struct Module {
    explicit Module(int kind, std::string reportedName);
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    const int kind;
    // Module time: single samples and the DAC's output are timed from here, and a stream's samples are
    // placed on the same clock, so that what one model does at an instant another sees at that instant.
    const std::chrono::steady_clock::time_point powerOn = std::chrono::steady_clock::now();
    std::string reportedName;
    MODULE_INFO_LUSBAPI info{};
    std::uint8_t usbSpeed = 1;
    bool hasDac = true;
    bool firmwareRunning = false;
    bool handleInvalid = false;
    double adcOffset[128]{}, adcScale[128]{};
    double dacOffset[128]{}, dacScale[128]{};

    DeviceRecord device{};
    // Where the system has a kernel object for them (Windows), the module's transfers are real overlapped
    // I/O on this pipe, whose device end is the handle; else null, and the handle is the device record.
    platform::TransferPipe *pipe = nullptr;
    platform::DeviceHandle handle = nullptr;

    AdcModel adc;
    AdcStream adcStream;
    DacModel dac;
    DacStream dacStream;
    TtlModel ttl;
};

// Module ticks (10 ns, counted from power-up) of an instant on the monotonic clock, or of a span in seconds.
constexpr double kModuleTicksPerSecond = 1e8;
inline std::int64_t ModuleTick(const Module &m, std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t - m.powerOn).count() / 10;
}
inline std::int64_t ModuleTick(double moduleSeconds) {
    return std::llround(moduleSeconds * kModuleTicksPerSecond);
}

// The module in the slot, or null; the default set-up is made on first use.
std::shared_ptr<Module> ModuleInSlot(unsigned slot);

// Counts the call of op on an object of the kind and says whether an injected fault makes it fail.
bool CallSucceeds(int kind, int op);

// The lock that guards a module's settings against the control API and the host's threads.
std::mutex &SettingsLock();

// What the control API holds while it runs a function on the module in a slot: the settings lock, the
// lock of one of the module's stream engines, or nothing, for a function that takes the lock it needs
// itself or touches only what its models keep atomic.
enum class SlotLock { Settings, AdcStream, DacStream, None };

inline std::mutex *LockOf(Module &m, SlotLock lock) {
    switch (lock) {
    case SlotLock::Settings:
        return &SettingsLock();
    case SlotLock::AdcStream:
        return &m.adcStream.mutex;
    case SlotLock::DacStream:
        return &m.dacStream.mutex;
    case SlotLock::None:
        break;
    }
    return nullptr;
}

// What f gives for the module in the slot, run under the lock named; otherwise when the slot is empty or
// out of range. The module stays alive while f runs, also when its slot is emptied meanwhile.
template <typename R, typename F> R FromSlot(unsigned slot, SlotLock lock, R otherwise, F f) {
    const std::shared_ptr<Module> m = ModuleInSlot(slot);
    if (!m) return otherwise;
    std::unique_lock<std::mutex> guard;
    if (std::mutex *mutex = LockOf(*m, lock)) guard = std::unique_lock<std::mutex>(*mutex);
    return static_cast<R>(f(*m));
}

// The control API's answer for a call on a slot: 1 when the slot holds a module and f, run on it under
// the lock named, did not return false; 0 otherwise.
template <typename F> int WithSlot(unsigned slot, SlotLock lock, F f) {
    return FromSlot(slot, lock, 0, [&](Module &m) {
        if constexpr (std::is_void_v<decltype(f(m))>) {
            f(m);
            return 1;
        } else {
            return f(m) ? 1 : 0;
        }
    });
}

} // namespace sim
