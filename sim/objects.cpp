// The interface objects of the simulated vendor library. One class template serves every kind: each
// instantiation overrides the operations its interface has, and the others stay plain members that
// nothing can call. Every operation is counted and may be failed by an injected fault; all but OpenSlot
// and ReleaseInstance fail on an object that no slot is bound to.
#include "objects.h"

#include <atomic>
#include <cstring>
#include <new>

#include "module.h"

namespace sim {

// The DAC record of kinds without a DAC stream: their objects have no DAC operations to call with it.
struct NoDacPars {};
bool QueryDacPars(Module &, NoDacPars *) {
    return false;
}
bool ApplyDacPars(Module &, const NoDacPars *) {
    return false;
}

namespace {

std::atomic<unsigned> liveObjects{0};

template <class Interface, class AdcPars, class DacPars, class Description>
class Object final : public Interface {
  public:
    explicit Object(int kind) : kind_(kind) { ++liveObjects; }

    LUSBAPI_BOOL LUSBAPI_CALL OpenSlot(std::uint16_t slot) {
        if (!CallSucceeds(kind_, QXSIM_OP_OPEN_SLOT)) return 0;
        std::shared_ptr<Module> m = ModuleInSlot(slot);
        if (!m || (kind_ != QXSIM_PROBE && m->kind != kind_)) return 0;
        module_ = std::move(m);
        return 1;
    }

    LUSBAPI_BOOL LUSBAPI_CALL ReleaseInstance() {
        // The object goes away even when the call is made to fail: the caller ignores the result.
        bool ok = CallSucceeds(kind_, QXSIM_OP_RELEASE_INSTANCE);
        if (module_ && adcStarted_) sim::StopAdcStream(*module_);
        if (module_ && dacStarted_) sim::StopDacStream(*module_);
        delete this;
        return ok;
    }

    platform::DeviceHandle LUSBAPI_CALL QueryHandle() {
        if (!CallSucceeds(kind_, QXSIM_OP_QUERY_HANDLE) || !module_) return platform::InvalidDeviceHandle();
        std::lock_guard<std::mutex> guard(SettingsLock());
        return module_->handleInvalid ? platform::InvalidDeviceHandle() : module_->handle;
    }

    LUSBAPI_BOOL LUSBAPI_CALL QueryModuleName(char name[16]) {
        return Run(QXSIM_OP_QUERY_MODULE_NAME, [&](Module &m) {
            if (!name) return false;
            std::lock_guard<std::mutex> guard(SettingsLock());
            std::memset(name, 0, 16);
            std::strncpy(name, m.reportedName.c_str(), 15);
            return true;
        });
    }

    LUSBAPI_BOOL LUSBAPI_CALL QueryUsbSpeed(std::uint8_t *speed) {
        return Run(QXSIM_OP_QUERY_USB_SPEED, [&](Module &m) {
            if (!speed) return false;
            std::lock_guard<std::mutex> guard(SettingsLock());
            *speed = m.usbSpeed;
            return true;
        });
    }

    // The firmware built into the library is loaded for a null path; the simulator reads no files.
    LUSBAPI_BOOL LUSBAPI_CALL LoadFirmware(const char *path) {
        return Run(QXSIM_OP_LOAD_FIRMWARE, [&](Module &m) {
            if (path) return false;
            std::lock_guard<std::mutex> guard(SettingsLock());
            m.firmwareRunning = true;
            return true;
        });
    }

    LUSBAPI_BOOL LUSBAPI_CALL ProbeFirmware() { return ProbeFirmware(0); }

    // The E2010's probe takes one argument, always 0: any other fails, so that a host passing one shows.
    LUSBAPI_BOOL LUSBAPI_CALL ProbeFirmware(std::uint32_t argument) {
        return Run(QXSIM_OP_PROBE_FIRMWARE, [&](Module &m) {
            if (argument != 0) return false;
            std::lock_guard<std::mutex> guard(SettingsLock());
            return m.firmwareRunning;
        });
    }

    LUSBAPI_BOOL LUSBAPI_CALL QueryAdcPars(AdcPars *pars) {
        return Run(QXSIM_OP_QUERY_ADC_PARS, [&](Module &m) { return sim::QueryAdcPars(m, pars); });
    }

    LUSBAPI_BOOL LUSBAPI_CALL ApplyAdcPars(AdcPars *pars) {
        return Run(QXSIM_OP_APPLY_ADC_PARS, [&](Module &m) { return sim::ApplyAdcPars(m, pars); });
    }

    LUSBAPI_BOOL LUSBAPI_CALL StartAdcStream() {
        return Run(QXSIM_OP_START_ADC_STREAM,
                   [&](Module &m) { return adcStarted_ = sim::StartAdcStream(m); });
    }

    LUSBAPI_BOOL LUSBAPI_CALL StopAdcStream() {
        return Run(QXSIM_OP_STOP_ADC_STREAM, [&](Module &m) {
            adcStarted_ = false;
            return sim::StopAdcStream(m);
        });
    }

    LUSBAPI_BOOL LUSBAPI_CALL SampleAdc(std::int16_t *code, std::uint16_t channelWord) {
        return Run(QXSIM_OP_SAMPLE_ADC, [&](Module &m) { return sim::SampleAdc(m, code, channelWord); });
    }

    LUSBAPI_BOOL LUSBAPI_CALL SubmitRead(IO_REQUEST_LUSBAPI *request) {
        return Run(QXSIM_OP_SUBMIT_READ, [&](Module &m) { return sim::SubmitRead(m, request); });
    }

    LUSBAPI_BOOL LUSBAPI_CALL QueryDacPars(DacPars *pars) {
        return Run(QXSIM_OP_QUERY_DAC_PARS, [&](Module &m) { return sim::QueryDacPars(m, pars); });
    }

    LUSBAPI_BOOL LUSBAPI_CALL ApplyDacPars(DacPars *pars) {
        return Run(QXSIM_OP_APPLY_DAC_PARS, [&](Module &m) { return sim::ApplyDacPars(m, pars); });
    }

    LUSBAPI_BOOL LUSBAPI_CALL StartDacStream() {
        return Run(QXSIM_OP_START_DAC_STREAM,
                   [&](Module &m) { return dacStarted_ = sim::StartDacStream(m); });
    }

    LUSBAPI_BOOL LUSBAPI_CALL StopDacStream() {
        return Run(QXSIM_OP_STOP_DAC_STREAM, [&](Module &m) {
            dacStarted_ = false;
            return sim::StopDacStream(m);
        });
    }

    LUSBAPI_BOOL LUSBAPI_CALL SubmitWrite(IO_REQUEST_LUSBAPI *request) {
        return Run(QXSIM_OP_SUBMIT_WRITE, [&](Module &m) { return sim::SubmitWrite(m, request); });
    }

    LUSBAPI_BOOL LUSBAPI_CALL SampleDac(std::int16_t *code, std::uint16_t dacNumber) {
        return Run(QXSIM_OP_SAMPLE_DAC, [&](Module &m) { return sim::SampleDac(m, code, dacNumber); });
    }

    LUSBAPI_BOOL LUSBAPI_CALL EnableTtlOutputs(std::uint16_t enable) {
        return Run(QXSIM_OP_ENABLE_TTL_OUTPUTS, [&](Module &m) { return sim::EnableTtlOutputs(m, enable); });
    }

    LUSBAPI_BOOL LUSBAPI_CALL ReadTtlInputs(std::uint16_t *inputs) {
        return Run(QXSIM_OP_READ_TTL_INPUTS, [&](Module &m) { return sim::ReadTtlInputs(m, inputs); });
    }

    LUSBAPI_BOOL LUSBAPI_CALL WriteTtlOutputs(std::uint16_t outputs) {
        return Run(QXSIM_OP_WRITE_TTL_OUTPUTS, [&](Module &m) { return sim::WriteTtlOutputs(m, outputs); });
    }

    LUSBAPI_BOOL LUSBAPI_CALL QueryDescription(Description *description) {
        return Run(QXSIM_OP_QUERY_DESCRIPTION, [&](Module &m) {
            if (!description) return false;
            std::lock_guard<std::mutex> guard(SettingsLock());
            description->Module = m.info;
            description->Adc.Active = 1;
            std::memcpy(description->Adc.OffsetCalibration, m.adcOffset, sizeof m.adcOffset);
            std::memcpy(description->Adc.ScaleCalibration, m.adcScale, sizeof m.adcScale);
            description->Dac.Active = m.hasDac ? 1 : 0;
            std::memcpy(description->Dac.OffsetCalibration, m.dacOffset, sizeof m.dacOffset);
            std::memcpy(description->Dac.ScaleCalibration, m.dacScale, sizeof m.dacScale);
            return true;
        });
    }

    LUSBAPI_BOOL LUSBAPI_CALL WriteDspBlock(std::uint16_t address, std::uint16_t count, std::int16_t *data) {
        return Run(QXSIM_OP_WRITE_DSP_BLOCK,
                   [&](Module &m) { return sim::WriteDspBlock(m, address, count, data); });
    }

  private:
    // Only ReleaseInstance ends an object, as the interfaces promise their holders.
    ~Object() { --liveObjects; }

    template <typename F> LUSBAPI_BOOL Run(int op, F f) {
        if (!CallSucceeds(kind_, op) || !module_) return 0;
        return f(*module_) ? 1 : 0;
    }

    const int kind_;
    std::shared_ptr<Module> module_;
    bool adcStarted_ = false;
    bool dacStarted_ = false;
};

// The probe has no records of its own; its record types are the E154's, for operations it does not have.
using ProbeObject = Object<ILusbbase, ADC_PARS_E154, NoDacPars, MODULE_DESCRIPTION_E154>;
using E154Object = Object<IE154, ADC_PARS_E154, NoDacPars, MODULE_DESCRIPTION_E154>;
using E140Object = Object<IE140, ADC_PARS_E140, DAC_PARS_E140, MODULE_DESCRIPTION_E140>;
using E440Object = Object<IE440, ADC_PARS_E440, DAC_PARS_E440, MODULE_DESCRIPTION_E440>;
using E2010Object = Object<IE2010, ADC_PARS_E2010, NoDacPars, MODULE_DESCRIPTION_E2010>;

} // namespace

int ObjectKindForName(const char *name) {
    if (!name) return -1;
    static const struct {
        const char *name;
        int kind;
    } names[] = {{"Lusbbase", QXSIM_PROBE},
                 {"E154", QXSIM_E154},
                 {"E140", QXSIM_E140},
                 {"E440", QXSIM_E440},
                 {"E2010", QXSIM_E2010}};
    for (const auto &n : names)
        if (std::strcmp(name, n.name) == 0) return n.kind;
    return -1;
}

void *NewObject(int kind) {
    // The pointer handed out must be the interface's own, so each kind converts from its class.
    switch (kind) {
    case QXSIM_PROBE:
        return static_cast<ILusbbase *>(new (std::nothrow) ProbeObject(kind));
    case QXSIM_E154:
        return static_cast<IE154 *>(new (std::nothrow) E154Object(kind));
    case QXSIM_E140:
        return static_cast<IE140 *>(new (std::nothrow) E140Object(kind));
    case QXSIM_E440:
        return static_cast<IE440 *>(new (std::nothrow) E440Object(kind));
    case QXSIM_E2010:
        return static_cast<IE2010 *>(new (std::nothrow) E2010Object(kind));
    default:
        return nullptr;
    }
}

unsigned LiveObjectCount() {
    return liveObjects.load();
}

} // namespace sim
