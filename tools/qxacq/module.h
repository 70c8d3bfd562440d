// The module that qxacq works with: the four kinds and what the tool needs to know of each, and the
// connection that opens the first module for one command and closes it when the command ends.
#pragma once

#include <string>

namespace qxacq {

enum class ModuleKind { E154 = 0, E140 = 1, E440 = 2, E2010 = 3 };

// What a kind offers to a host, as far as qxacq uses it.
struct KindTraits {
    const char *name;
    unsigned gainCount;        // gain indices (E2010: input ranges)
    double rangeVolts[4];      // input range of each gain index
    unsigned highestChannel;   // largest channel number a channel word or control table can name
    unsigned controlTableSize; // most channels in one frame
    double defaultAdcRateKhz;
    unsigned dacCount; // DAC channels for single outputs
    bool hasDacStream;
    double defaultDacRateKhz; // 0 without a DAC stream
};

const KindTraits &TraitsOf(ModuleKind kind);

// Every kind's DAC puts out at most this many volts either side of 0 V.
constexpr double kDacRangeVolts = 5.0;

// The open module as QX_OpenModule reported it.
struct ModuleIdentity {
    ModuleKind kind;
    std::string name; // the device name, followed by the revision letter when the module has one
};

// The device name without the revision letter, and the revision letter alone ("" when none). The
// library reports them joined; module names end in a digit, so a letter after a digit is the revision.
std::string DeviceNameOf(const ModuleIdentity &module);
std::string RevisionOf(const ModuleIdentity &module);

// Holds the first module that the vendor library finds, from construction to destruction.
class ModuleConnection {
  public:
    // Opens the module; throws ToolError, in words, when there is none or it cannot be opened.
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

// `qxacq info`: the vendor library's version, then the module's kind, name and revision.
int RunInfo();

} // namespace qxacq
