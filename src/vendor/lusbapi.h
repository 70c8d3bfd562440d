// The binding to Lusbapi.dll, the vendor's USB library: its two entry points, one interface per module
// kind plus the probe object, and the byte-packed records those interfaces exchange. The library calls
// the vendor only through these declarations; the simulator implements them.
#pragma once

#include <cstdint>

#include "platform.h"

// The calling convention is part of the binary contract: it stands on each operation below and on
// both exports, and an implementation has to repeat it. Where it is stdcall on 32-bit Windows, the
// called function removes its own arguments, so a mismatch leaves the caller's stack pointer wrong
// after the call.
#define LUSBAPI_CALL PLATFORM_STDCALL

// Four bytes wide, unlike C++ bool. Test it against zero and not against 1 or true, since success
// is any nonzero value.
typedef std::int32_t LUSBAPI_BOOL; // nonzero for success

#pragma pack(push, 1)

// 25 + 9 + 1 = 35 bytes. The odd size puts whatever follows this record in a packed description at
// an odd offset. The terminator leaves DeviceName at most 24 characters.
struct MODULE_INFO_LUSBAPI {
    unsigned char DeviceName[25]; // zero-terminated
    unsigned char SerialNumber[9];
    unsigned char Revision; // revision character, 0 when none
};

// 4 + 128 * 8 + 128 * 8 = 2052 bytes. Packing puts the first double at offset 4, where natural
// alignment would move it to 8.
struct ADC_INFO_LUSBAPI {
    std::int32_t Active;
    double OffsetCalibration[128];
    double ScaleCalibration[128];
};

// Laid out exactly as ADC_INFO_LUSBAPI but kept a type of its own, so that the compiler rejects
// one passed for the other.
struct DAC_INFO_LUSBAPI {
    std::int32_t Active; // nonzero when the module has a DAC
    double OffsetCalibration[128];
    double ScaleCalibration[128];
};

// Module starts at 0, Adc at 35 and Dac at 2087, 4139 bytes in all. The calibration doubles
// therefore sit at odd addresses when the record starts at an even one: read them through the
// record or copy them out, as a plain double pointer to one would promise an alignment it lacks.
struct MODULE_DESCRIPTION_E154 {
    MODULE_INFO_LUSBAPI Module;
    ADC_INFO_LUSBAPI Adc;
    DAC_INFO_LUSBAPI Dac;
};
// The four descriptions have the same members, yet each is a separate type, so each interface's
// QueryDescription accepts only the record of its own kind.
struct MODULE_DESCRIPTION_E140 {
    MODULE_INFO_LUSBAPI Module;
    ADC_INFO_LUSBAPI Adc;
    DAC_INFO_LUSBAPI Dac;
};
struct MODULE_DESCRIPTION_E440 {
    MODULE_INFO_LUSBAPI Module;
    ADC_INFO_LUSBAPI Adc;
    DAC_INFO_LUSBAPI Dac;
};
struct MODULE_DESCRIPTION_E2010 {
    MODULE_INFO_LUSBAPI Module;
    ADC_INFO_LUSBAPI Adc;
    DAC_INFO_LUSBAPI Dac;
};

// Eight 16-bit fields and a 16-entry table fill 48 bytes, then three doubles bring the record to
// 72. ControlTable's length differs between kinds (16, 128, 128 and 256 entries), so a bound on
// its index must come from the record in use.
struct ADC_PARS_E154 {
    std::uint16_t ClkSource;
    std::uint16_t EnableClkOutput;
    std::uint16_t InputMode;
    std::uint16_t SynchroAdType;
    std::uint16_t SynchroAdMode;
    std::uint16_t SynchroAdChannel;
    std::int16_t SynchroAdPorog;
    std::uint16_t ChannelsQuantity;
    std::uint16_t ControlTable[16];
    double AdcRate;        // kHz
    double InterKadrDelay; // ms
    double KadrRate;       // kHz, set by the module
};

// The same fields in the same order as ADC_PARS_E154, but the 128-entry table moves AdcRate from
// offset 48 to 272. The two records cannot stand in for each other.
struct ADC_PARS_E140 {
    std::uint16_t ClkSource;
    std::uint16_t EnableClkOutput;
    std::uint16_t InputMode;
    std::uint16_t SynchroAdType;
    std::uint16_t SynchroAdMode;
    std::uint16_t SynchroAdChannel;
    std::int16_t SynchroAdPorog;
    std::uint16_t ChannelsQuantity;
    std::uint16_t ControlTable[128];
    double AdcRate;
    double InterKadrDelay;
    double KadrRate;
};

// The two leading 32-bit flags push the 16-bit fields to offset 8, and ControlTable ends at 278.
// AdcRate follows there directly; natural alignment would move it to 280 and grow the record from
// 370 to 376 bytes.
struct ADC_PARS_E440 {
    std::int32_t IsAdcEnabled;
    std::int32_t IsCorrectionEnabled;
    std::uint16_t AdcClockSource;
    std::uint16_t InputMode;
    std::uint16_t SynchroAdType;
    std::uint16_t SynchroAdMode;
    std::uint16_t SynchroAdChannel;
    std::int16_t SynchroAdPorog;
    std::uint16_t ChannelsQuantity;
    std::uint16_t ControlTable[128];
    double AdcRate;
    double InterKadrDelay;
    double KadrRate;
    std::uint16_t AdcFifoBaseAddress;
    std::uint16_t AdcFifoLength;
    double AdcOffsetCoefs[4]; // by gain index
    double AdcScaleCoefs[4];
};

// Packing matters inside this record too: StartDelay lies at offset 2, straight after StartSource.
// The total is 19 bytes, against 24 with natural alignment.
struct SYNCHRO_PARS_E2010 {
    std::uint16_t StartSource;
    std::uint32_t StartDelay;
    std::uint16_t SynhroSource;
    std::uint32_t StopAfterNKadrs;
    std::uint16_t SynchroAdMode;
    std::uint16_t SynchroAdChannel;
    std::int16_t SynchroAdPorog;
    unsigned char IsBlockDataMarkerEnabled;
};

struct ADC_PARS_E2010 {
    std::int32_t IsAdcCorrectionEnabled;
    std::uint16_t OverloadMode;
    std::uint16_t InputCurrentControl;
    // Nested by value at offset 8. Its odd 19 bytes put ChannelsQuantity at 27 and the fields
    // after it at odd offsets as well.
    SYNCHRO_PARS_E2010 SynchroPars;
    std::uint16_t ChannelsQuantity;
    std::uint16_t ControlTable[256];
    std::uint16_t InputRange[4];  // by physical channel
    std::uint16_t InputSwitch[4]; // by physical channel
    double AdcRate;
    double InterKadrDelay;
    double KadrRate;
    // Stored range by range: entry [2][1] is element 2 * 4 + 1 = 9, so it lies 72 bytes into the
    // table. Swapped indices can still land inside the table and pick another channel's
    // coefficient.
    double AdcOffsetCoefs[3][4]; // [range index][channel]
    double AdcScaleCoefs[3][4];
};

// The two single-byte flags put DacRate at offset 2, for 10 bytes in all.
struct DAC_PARS_E140 {
    unsigned char SyncWithADC;
    unsigned char SetZeroOnStop;
    double DacRate; // kHz
};

// DacRate follows the flag at offset 4, without the padding that would align it to 8.
struct DAC_PARS_E440 {
    std::int32_t DacEnabled;
    double DacRate; // kHz
    std::uint16_t DacFifoBaseAddress;
    std::uint16_t DacFifoLength;
};

// One transfer as SubmitRead and SubmitWrite take it. Buffer holds 16-bit words and the counts are
// in words, not bytes: 1024 words occupy 2048 bytes.
struct IO_REQUEST_LUSBAPI {
    std::int16_t *Buffer;
    std::uint32_t NumberOfWordsToPass;
    std::uint32_t NumberOfWordsPassed;
    // Qualified because the member has the same name as its type. On Win32 platform_win32.cpp
    // asserts that this type is laid out as the system's OVERLAPPED.
    platform::Overlapped *Overlapped;
    std::uint32_t TimeOut; // ms
};

#pragma pack(pop)

// A layout change would silently break every record exchanged with the vendor library.
static_assert(sizeof(MODULE_INFO_LUSBAPI) == 35, "MODULE_INFO_LUSBAPI layout");
// These checks compare sizes only. Swapping two fields of equal size, such as the offset and scale
// tables, would pass them and still exchange the values.
static_assert(sizeof(ADC_INFO_LUSBAPI) == 2052, "ADC_INFO_LUSBAPI layout");
static_assert(sizeof(DAC_INFO_LUSBAPI) == 2052, "DAC_INFO_LUSBAPI layout");
static_assert(sizeof(MODULE_DESCRIPTION_E154) == 4139, "MODULE_DESCRIPTION_E154 layout");
static_assert(sizeof(MODULE_DESCRIPTION_E140) == 4139, "MODULE_DESCRIPTION_E140 layout");
static_assert(sizeof(MODULE_DESCRIPTION_E440) == 4139, "MODULE_DESCRIPTION_E440 layout");
static_assert(sizeof(MODULE_DESCRIPTION_E2010) == 4139, "MODULE_DESCRIPTION_E2010 layout");
static_assert(sizeof(ADC_PARS_E154) == 72, "ADC_PARS_E154 layout");
static_assert(sizeof(ADC_PARS_E140) == 296, "ADC_PARS_E140 layout");
static_assert(sizeof(ADC_PARS_E440) == 370, "ADC_PARS_E440 layout");
static_assert(sizeof(SYNCHRO_PARS_E2010) == 19, "SYNCHRO_PARS_E2010 layout");
static_assert(sizeof(ADC_PARS_E2010) == 773, "ADC_PARS_E2010 layout");
static_assert(sizeof(DAC_PARS_E140) == 10, "DAC_PARS_E140 layout");
static_assert(sizeof(DAC_PARS_E440) == 16, "DAC_PARS_E440 layout");
// The only record whose size depends on the target: 20 bytes with 4-byte pointers, 28 with 8-byte
// ones. Without packing the latter would be padded to 32.
static_assert(sizeof(IO_REQUEST_LUSBAPI) == 12 + 2 * sizeof(void *), "IO_REQUEST_LUSBAPI layout");

// Every interface begins with these two operations, so that any object can be bound and released
// without knowing its kind. An object ends only through its ReleaseInstance, so the interfaces' destructors
// are protected; they are not virtual, as a virtual destructor would add entries to the table of
// operations, which holds the vendor library's operations alone, in their order.
struct ILusbModule {
    // Entry 0 of the table of operations, with ReleaseInstance as entry 1. Derived interfaces
    // append theirs from entry 2 in declaration order, so inserting, removing or reordering a
    // declaration redirects the calls after it.
    virtual LUSBAPI_BOOL LUSBAPI_CALL OpenSlot(std::uint16_t virtualSlot) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL ReleaseInstance() = 0;

  protected:
    ~ILusbModule() = default;
};

// "Lusbbase": binds to any module and reads its name.
struct ILusbbase : ILusbModule {
    // The 16 is not enforced: the parameter is a plain char pointer, so a shorter buffer compiles
    // too. The caller has to provide the full 16 bytes.
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryModuleName(char name[16]) = 0;

  protected:
    ~ILusbbase() = default;
};

// CreateLInstance returns void *, so nothing checks that the interface cast to matches the name
// asked for. A mismatch calls the wrong entries: QueryModuleName is entry 3 here but entry 2 in
// ILusbbase, where QueryHandle stands here.
struct IE154 : ILusbModule {
    virtual platform::DeviceHandle LUSBAPI_CALL QueryHandle() = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryModuleName(char name[16]) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryUsbSpeed(std::uint8_t *speed) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryAdcPars(ADC_PARS_E154 *pars) = 0;
    // The record is not const, which lets the module write back into it, as with KadrRate.
    virtual LUSBAPI_BOOL LUSBAPI_CALL ApplyAdcPars(ADC_PARS_E154 *pars) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL StartAdcStream() = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL StopAdcStream() = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL SampleAdc(std::int16_t *code, std::uint16_t channelWord) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL SubmitRead(IO_REQUEST_LUSBAPI *request) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL SampleDac(std::int16_t *code, std::uint16_t dacNumber) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL EnableTtlOutputs(std::uint16_t enable) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL ReadTtlInputs(std::uint16_t *inputs) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL WriteTtlOutputs(std::uint16_t outputs) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryDescription(MODULE_DESCRIPTION_E154 *description) = 0;

  protected:
    ~IE154() = default;
};

// Matches IE154 up to SubmitRead, entry 10. The DAC stream operations come next, which moves
// SampleDac from entry 11 to 16.
struct IE140 : ILusbModule {
    virtual platform::DeviceHandle LUSBAPI_CALL QueryHandle() = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryModuleName(char name[16]) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryUsbSpeed(std::uint8_t *speed) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryAdcPars(ADC_PARS_E140 *pars) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL ApplyAdcPars(ADC_PARS_E140 *pars) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL StartAdcStream() = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL StopAdcStream() = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL SampleAdc(std::int16_t *code, std::uint16_t channelWord) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL SubmitRead(IO_REQUEST_LUSBAPI *request) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryDacPars(DAC_PARS_E140 *pars) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL ApplyDacPars(DAC_PARS_E140 *pars) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL StartDacStream() = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL StopDacStream() = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL SubmitWrite(IO_REQUEST_LUSBAPI *request) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL SampleDac(std::int16_t *code, std::uint16_t dacNumber) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL EnableTtlOutputs(std::uint16_t enable) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL ReadTtlInputs(std::uint16_t *inputs) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL WriteTtlOutputs(std::uint16_t outputs) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryDescription(MODULE_DESCRIPTION_E140 *description) = 0;

  protected:
    ~IE140() = default;
};

struct IE440 : ILusbModule {
    virtual platform::DeviceHandle LUSBAPI_CALL QueryHandle() = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryModuleName(char name[16]) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryUsbSpeed(std::uint8_t *speed) = 0;
    // The two firmware operations come before the ADC ones, so QueryAdcPars is entry 7 here and
    // entry 5 in IE154 and IE140.
    virtual LUSBAPI_BOOL LUSBAPI_CALL LoadFirmware(const char *path) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL ProbeFirmware() = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryAdcPars(ADC_PARS_E440 *pars) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL ApplyAdcPars(ADC_PARS_E440 *pars) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL StartAdcStream() = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL StopAdcStream() = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL SampleAdc(std::int16_t *code, std::uint16_t channelWord) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL SubmitRead(IO_REQUEST_LUSBAPI *request) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryDacPars(DAC_PARS_E440 *pars) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL ApplyDacPars(DAC_PARS_E440 *pars) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL StartDacStream() = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL StopDacStream() = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL SubmitWrite(IO_REQUEST_LUSBAPI *request) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL SampleDac(std::int16_t *code, std::uint16_t dacNumber) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL EnableTtlOutputs(std::uint16_t enable) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL ReadTtlInputs(std::uint16_t *inputs) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL WriteTtlOutputs(std::uint16_t outputs) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryDescription(MODULE_DESCRIPTION_E440 *description) = 0;
    // Declared last, as entry 23, so it shifts none of the operations before it.
    virtual LUSBAPI_BOOL LUSBAPI_CALL WriteDspBlock(std::uint16_t address, std::uint16_t count,
                                                    std::int16_t *data) = 0;

  protected:
    ~IE440() = default;
};

// Follows IE440's order up to StopAdcStream but has no SampleAdc, so SubmitRead takes entry 11,
// which is SampleAdc in IE440.
struct IE2010 : ILusbModule {
    virtual platform::DeviceHandle LUSBAPI_CALL QueryHandle() = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryModuleName(char name[16]) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryUsbSpeed(std::uint8_t *speed) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL LoadFirmware(const char *path) = 0;
    // Takes a mode, unlike IE440's operation of the same name and entry, so the two cannot be
    // called through one shared signature.
    virtual LUSBAPI_BOOL LUSBAPI_CALL ProbeFirmware(std::uint32_t mode) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryAdcPars(ADC_PARS_E2010 *pars) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL ApplyAdcPars(ADC_PARS_E2010 *pars) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL StartAdcStream() = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL StopAdcStream() = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL SubmitRead(IO_REQUEST_LUSBAPI *request) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL SampleDac(std::int16_t *code, std::uint16_t dacNumber) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL EnableTtlOutputs(std::uint16_t enable) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL ReadTtlInputs(std::uint16_t *inputs) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL WriteTtlOutputs(std::uint16_t outputs) = 0;
    virtual LUSBAPI_BOOL LUSBAPI_CALL QueryDescription(MODULE_DESCRIPTION_E2010 *description) = 0;

  protected:
    ~IE2010() = default;
};

extern "C" {
// Version of the vendor library.
PLATFORM_EXPORT std::uint32_t LUSBAPI_CALL GetDllVersion(void);
// A new interface object for the given name ("Lusbbase", "E154", "E140", "E440", "E2010"), or null.
PLATFORM_EXPORT void *LUSBAPI_CALL CreateLInstance(const char *name);
}
