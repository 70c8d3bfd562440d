// The simulator's core: the virtual slots, the fault table and call counts, the two vendor entry points
// and the control API. The registry lock guards slots, faults, holds and counts; SettingsLock guards what
// a module reports, against the control API changing it while the library reads it.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "module.h"
#include "objects.h"

namespace sim {
namespace {

constexpr std::uint32_t kSimulatorVersion = 0x00030005; // 3.5

const char *const kReportedNames[4] = {"E154", "E140", "E440", "E20-10"};
const char kDefaultRevisions[4] = {'A', 'A', 'E', 'B'};

struct Fault {
    bool always = false;
    unsigned nth = 0;  // counts down to the call that fails; 0 when disarmed
    bool hold = false; // calls wait until it is lifted
};

struct Registry {
    std::mutex mutex;
    std::shared_ptr<Module> slots[QXSIM_SLOTS];
    Fault faults[QXSIM_KINDS][QXSIM_OP_COUNT];
    unsigned counts[QXSIM_KINDS][QXSIM_OP_COUNT] = {};
    unsigned held[QXSIM_KINDS][QXSIM_OP_COUNT] = {}; // calls waiting under a hold now
    std::condition_variable holdLifted;
};

// The text in capitals, without blanks.
std::string UpperWithoutBlanks(const std::string &text) {
    std::string upper;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// The words between commas, empty ones included.
std::vector<std::string> CommaSeparated(const std::string &list) {
    std::vector<std::string> words;
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        words.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

int KindFromText(const std::string &text) {
    const std::string upper = UpperWithoutBlanks(text);
    if (upper == "E154") return QXSIM_E154;
    if (upper == "E140") return QXSIM_E140;
    if (upper == "E440") return QXSIM_E440;
    if (upper == "E2010" || upper == "E20-10") return QXSIM_E2010;
    return -1;
}

struct Loopback {
    int dacChannel;
    unsigned adcChannel;
};

// "dac0:2": DAC channel 0 (or 1) and the ADC channel wired to it; false for any other word.
bool LoopbackFromText(const std::string &text, Loopback *loop) {
    const std::string upper = UpperWithoutBlanks(text);
    if (upper.size() < 6 || upper.compare(0, 3, "DAC") != 0 || (upper[3] != '0' && upper[3] != '1') ||
        upper[4] != ':' || upper.size() > 7 || upper.find_first_not_of("0123456789", 5) != std::string::npos)
        return false;
    loop->dacChannel = upper[3] - '0';
    loop->adcChannel = static_cast<unsigned>(std::stoul(upper.substr(5)));
    return true;
}

// A word "5:E440" names its slot; a word without one takes the slot after the previous word's.
bool SlotAndKindFromWord(const std::string &word, unsigned nextSlot, unsigned *slot, int *kind) {
    const std::size_t colon = word.find(':');
    *slot = nextSlot;
    if (colon != std::string::npos) {
        const std::string number = UpperWithoutBlanks(word.substr(0, colon));
        if (number.empty() || number.size() > 3 ||
            number.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *slot = static_cast<unsigned>(std::stoul(number));
    }
    *kind = KindFromText(colon == std::string::npos ? word : word.substr(colon + 1));
    return *slot < QXSIM_SLOTS && *kind >= 0;
}

// QXSIM_MODULES="E140,E2010" puts an E140 into slot 0 and an E2010 into slot 1; "E140,9:E440" puts the
// E440 into slot 9. An empty word and "none" leave their slot empty; so does any other word that names
// no kind, which is told on standard error, since it is more likely a typing error than meant.
void PlaceDefaultModules(Registry &r) {
    const char *env = std::getenv("QXSIM_MODULES");
    if (!env || !*env) {
        r.slots[0] = std::make_shared<Module>(QXSIM_E440, kReportedNames[QXSIM_E440]);
        return;
    }
    unsigned next = 0;
    for (const std::string &word : CommaSeparated(env)) {
        unsigned slot = 0;
        int kind = -1;
        const bool placed = SlotAndKindFromWord(word, next, &slot, &kind);
        if (placed) r.slots[slot] = std::make_shared<Module>(kind, kReportedNames[kind]);
        const std::string upper = UpperWithoutBlanks(word);
        if (!placed && !upper.empty() && upper != "NONE")
            std::fprintf(stderr,
                         "qxsim: QXSIM_MODULES: \"%s\" names no slot and kind (E154, E140, E440, E2010, "
                         "or none); slot %u stays empty\n",
                         word.c_str(), slot);
        next = (placed ? slot : next) + 1;
    }
}

// QXSIM_LOOPBACK="dac0:2,dac1:3" wires ADC channel 2 of every default module with a DAC stream (E140,
// E440) to the output of its DAC 0, and channel 3 to DAC 1, so that what the host generates comes back
// on those inputs; words that name no such pair are ignored.
void WireDefaultLoopbacks(Registry &r) {
    const char *env = std::getenv("QXSIM_LOOPBACK");
    if (!env) return;
    for (const std::string &word : CommaSeparated(env)) {
        Loopback loop{};
        if (!LoopbackFromText(word, &loop)) continue;
        for (const std::shared_ptr<Module> &m : r.slots)
            if (m) SetAdcLoopback(*m, loop.adcChannel, loop.dacChannel);
    }
}

// Never destroyed: at process exit Windows ends the stream engines' threads before it runs a DLL's static
// destructors, and a registry destructor would wait for them forever.
Registry &TheRegistry() {
    static Registry &registry = *new Registry;
    static std::once_flag defaults;
    std::call_once(defaults, [] {
        PlaceDefaultModules(registry);
        WireDefaultLoopbacks(registry);
    });
    return registry;
}

bool ValidKindAndOp(int kind, int op) {
    return kind >= 0 && kind < QXSIM_KINDS && op >= 0 && op < QXSIM_OP_COUNT;
}

void SetDefaultCalibration(Module &m) {
    // Small offsets and scales near 1.0, different per entry, as a factory calibration gives them.
    for (int i = 0; i < 128; ++i) {
        m.adcOffset[i] = ((i * 37) % 11 - 5) * 0.25;
        m.adcScale[i] = 1.0 + ((i * 53) % 13 - 6) * 0.0005;
        m.dacOffset[i] = ((i * 29) % 7 - 3) * 0.5;
        m.dacScale[i] = 1.0 + ((i * 41) % 9 - 4) * 0.001;
    }
}

bool CancelThreadIo(platform::PosixDevice *driver, std::uint64_t threadId) {
    Module &m = *reinterpret_cast<DeviceRecord *>(driver)->module;
    bool adc = CancelAdcIo(m, threadId);
    bool dac = CancelDacIo(m, threadId);
    return adc && dac;
}

void CopyText(unsigned char *field, std::size_t size, const char *text) {
    std::size_t n = std::strlen(text);
    if (n > size - 1) n = size - 1;
    std::memset(field, 0, size);
    std::memcpy(field, text, n);
}

} // namespace

Module::Module(int k, std::string name) : kind(k), reportedName(std::move(name)) {
    CopyText(info.DeviceName, sizeof info.DeviceName, kReportedNames[kind]);
    CopyText(info.SerialNumber, sizeof info.SerialNumber, "SIM00001");
    info.Revision = static_cast<unsigned char>(kDefaultRevisions[kind]);
    hasDac = true;
    SetDefaultCalibration(*this);
    device.driver.cancelThreadIo = CancelThreadIo;
    device.module = this;
    pipe = platform::OpenTransferPipe();
    handle = pipe ? platform::TransferPipeHandle(pipe) : static_cast<platform::DeviceHandle>(&device.driver);
    InitAdcModel(*this);
    InitDacModel(*this);
}

Module::~Module() {
    ShutdownAdcStream(*this);
    ShutdownDacStream(*this);
    platform::CloseTransferPipe(pipe);
}

std::shared_ptr<Module> ModuleInSlot(unsigned slot) {
    if (slot >= QXSIM_SLOTS) return nullptr;
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.slots[slot];
}

// Keeps the call here, the registry unlocked, for as long as its operation is held.
void WaitWhileHeld(Registry &r, std::unique_lock<std::mutex> &guard, int kind, int op) {
    if (!r.faults[kind][op].hold) return;
    ++r.held[kind][op];
    r.holdLifted.wait(guard, [&] { return !r.faults[kind][op].hold; });
    --r.held[kind][op];
}

// Every fault goes, holds included: the calls they kept go on.
void ClearFaultsLocked(Registry &r) {
    for (auto &row : r.faults)
        for (auto &f : row)
            f = Fault{};
    r.holdLifted.notify_all();
}

bool CallSucceeds(int kind, int op) {
    Registry &r = TheRegistry();
    std::unique_lock<std::mutex> guard(r.mutex);
    ++r.counts[kind][op];
    WaitWhileHeld(r, guard, kind, op);
    Fault &f = r.faults[kind][op];
    if (f.always) return false;
    if (f.nth > 0 && --f.nth == 0) return false;
    return true;
}

std::mutex &SettingsLock() {
    static std::mutex lock;
    return lock;
}

} // namespace sim

using namespace sim;

extern "C" {

std::uint32_t LUSBAPI_CALL GetDllVersion(void) {
    return kSimulatorVersion;
}

void *LUSBAPI_CALL CreateLInstance(const char *name) {
    int kind = ObjectKindForName(name);
    if (kind < 0 || !CallSucceeds(kind, QXSIM_OP_CREATE)) return nullptr;
    return NewObject(kind);
}

QXSIM_EXPORT void QXSIM_CALL QXSIM_Reset(void) {
    Registry &r = TheRegistry();
    std::shared_ptr<Module> old[QXSIM_SLOTS];
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        for (unsigned i = 0; i < QXSIM_SLOTS; ++i)
            old[i].swap(r.slots[i]);
        ClearFaultsLocked(r);
        std::memset(r.counts, 0, sizeof r.counts);
    }
    // The old modules go away here, outside the lock, once no object holds them.
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_PlaceModule(unsigned slot, int kind, const char *reportedName) {
    if (slot >= QXSIM_SLOTS || kind < 0 || kind > QXSIM_E2010) return 0;
    auto m = std::make_shared<Module>(kind, reportedName ? reportedName : kReportedNames[kind]);
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.slots[slot].swap(m);
    return 1;
}

QXSIM_EXPORT void QXSIM_CALL QXSIM_ClearSlot(unsigned slot) {
    if (slot >= QXSIM_SLOTS) return;
    std::shared_ptr<Module> old;
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.mutex);
    old.swap(r.slots[slot]);
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_SetDeviceName(unsigned slot, const char *deviceName, char revision) {
    if (!deviceName) return 0;
    return WithSlot(slot, SlotLock::Settings, [&](Module &m) {
        CopyText(m.info.DeviceName, sizeof m.info.DeviceName, deviceName);
        m.info.Revision = static_cast<unsigned char>(revision);
    });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_SetFirmwareRunning(unsigned slot, int running) {
    return WithSlot(slot, SlotLock::Settings, [&](Module &m) { m.firmwareRunning = running != 0; });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_FirmwareRunning(unsigned slot) {
    return FromSlot(slot, SlotLock::Settings, 0, [](const Module &m) { return m.firmwareRunning; });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_SetHasDac(unsigned slot, int hasDac) {
    return WithSlot(slot, SlotLock::Settings, [&](Module &m) { m.hasDac = hasDac != 0; });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_SetUsbSpeed(unsigned slot, uint8_t speed) {
    return WithSlot(slot, SlotLock::Settings, [&](Module &m) { m.usbSpeed = speed; });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_SetAdcCalibration(unsigned slot, unsigned index, double offset,
                                                    double scale) {
    if (index >= 128) return 0;
    return WithSlot(slot, SlotLock::Settings, [&](Module &m) {
        m.adcOffset[index] = offset;
        m.adcScale[index] = scale;
    });
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_SetDacCalibration(unsigned slot, unsigned index, double offset,
                                                    double scale) {
    if (index >= 128) return 0;
    return WithSlot(slot, SlotLock::Settings, [&](Module &m) {
        m.dacOffset[index] = offset;
        m.dacScale[index] = scale;
    });
}

QXSIM_EXPORT void QXSIM_CALL QXSIM_FailAlways(int kind, int op) {
    if (!ValidKindAndOp(kind, op)) return;
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.faults[kind][op].always = true;
}

QXSIM_EXPORT void QXSIM_CALL QXSIM_FailNthCall(int kind, int op, unsigned n) {
    if (!ValidKindAndOp(kind, op)) return;
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.faults[kind][op].nth = n;
}

QXSIM_EXPORT int QXSIM_CALL QXSIM_SetInvalidHandle(unsigned slot, int invalid) {
    return WithSlot(slot, SlotLock::Settings, [&](Module &m) { m.handleInvalid = invalid != 0; });
}

QXSIM_EXPORT void QXSIM_CALL QXSIM_HoldCalls(int kind, int op, int hold) {
    if (!ValidKindAndOp(kind, op)) return;
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.faults[kind][op].hold = hold != 0;
    r.holdLifted.notify_all();
}

QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_HeldCalls(int kind, int op) {
    if (!ValidKindAndOp(kind, op)) return 0;
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.held[kind][op];
}

QXSIM_EXPORT void QXSIM_CALL QXSIM_ClearFaults(void) {
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.mutex);
    ClearFaultsLocked(r);
}

QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_CallCount(int kind, int op) {
    if (!ValidKindAndOp(kind, op)) return 0;
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.counts[kind][op];
}

QXSIM_EXPORT void QXSIM_CALL QXSIM_ResetCounts(void) {
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.mutex);
    std::memset(r.counts, 0, sizeof r.counts);
}

QXSIM_EXPORT unsigned QXSIM_CALL QXSIM_LiveObjects(void) {
    return LiveObjectCount();
}

} // extern "C"
