// The module that qxacq works with: the four kinds and what the tool needs to know of each, and the
// connection that opens the chosen module (the first one, or the one in the slot asked for) for one
// command and closes it when the command ends.
#pragma once

#include <cstdint>
#include <string>

#include "quovex.h"

namespace qxacq {

enum class ModuleKind {
    E154 = QX_KIND_E154,
    E140 = QX_KIND_E140,
    E440 = QX_KIND_E440,
    E2010 = QX_KIND_E2010
};

// What a kind offers to a host, as far as qxacq uses it.
struct KindTraits {
    const char *name;
    unsigned gainCount;        // gain indices (E2010: input ranges)
    double rangeVolts[4];      // input range of each gain index
    unsigned highestChannel;   // largest channel number a channel word or control table can name
    unsigned controlTableSize; // most channels in one frame
    double defaultAdcRateKhz;
    unsigned dacCount;   // DAC channels for single outputs
    unsigned dacMaxCode; // the code of a single output at the DAC's full scale
    bool hasDacStream;
    double defaultDacRateKhz; // 0 without a DAC stream
};

const KindTraits &TraitsOf(ModuleKind kind);

// Every kind's DAC puts out at most this many volts either side of 0 V.
constexpr double kDacRangeVolts = QX_DAC_MAX_AMPLITUDE;

// The library's message for this thread's last failed call into it, naming the function and the cause.
std::string LibraryReason();

// The slot whose module every later ModuleConnection opens; a negative slot (the default) means the
// first module found.
void ChooseSlot(int slot);
// The slot that ChooseSlot set.
int ChosenSlot();

// The open module as QX_OpenModule reported it.
struct ModuleIdentity {
    ModuleKind kind;
    std::string name; // the device name, followed by the revision letter when the module has one
};

// The device name without the revision letter, and the revision letter alone ("" when none). The
// library reports them joined; module names end in a digit, so a letter after a digit is the revision.
std::string DeviceNameOf(const ModuleIdentity &module);
std::string RevisionOf(const ModuleIdentity &module);

// Holds the chosen module, from construction to destruction.
class ModuleConnection {
  public:
    // Opens the module; throws ToolError with the library's reason when there is none or it cannot be
    // opened.
    ModuleConnection();
    ~ModuleConnection();
    ModuleConnection(const ModuleConnection &) = delete;
    ModuleConnection &operator=(const ModuleConnection &) = delete;

    const ModuleIdentity &identity() const { return identity_; }
    const KindTraits &traits() const { return TraitsOf(identity_.kind); }

  private:
    ModuleIdentity identity_;
};

// Prints the line that names the open module: kind, then name and revision.
void PrintModule(const ModuleConnection &module);

// Versions as text: quovex's "major.minor.patch" from QX_GetLibraryVersion's number, the vendor
// library's "major.minor" from QX_GetDllVersion's; and qxacq's own, the header's it was built with.
std::string LibraryVersionText(std::uint32_t version);
std::string VendorVersionText(std::uint32_t version);
std::string ToolVersionText();

// `qxacq info`: the versions, then the module's kind, name and revision; with allSlots, every slot that
// answers instead, without opening any module.
int RunInfo(bool allSlots);

} // namespace qxacq
