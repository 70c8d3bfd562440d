// Opening and identifying the module, and `qxacq info`.
#include "module.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

#include "errors.h"
#include "quovex.h"

namespace qxacq {
namespace {

// The ranges and table sizes are the modules'; the default rates are ones every module of the kind
// can run, low enough that a second of four channels makes a record of moderate size.
const KindTraits kTraits[4] = {
    {"E154",
     4,
     {5.0, 1.6, 0.5, 0.16},
     31,
     QX_E154_CONTROL_TABLE_SIZE,
     100.0,
     QX_E154_DAC_COUNT,
     QX_E154_DAC_MAX_CODE,
     false,
     0.0},
    {"E140",
     4,
     {10.0, 2.5, 0.625, 0.15625},
     31,
     QX_E140_CONTROL_TABLE_SIZE,
     100.0,
     QX_E140_DAC_COUNT,
     QX_E140_DAC_MAX_CODE,
     true,
     100.0},
    {"E440",
     4,
     {10.0, 2.5, 0.625, 0.15625},
     31,
     QX_E440_CONTROL_TABLE_SIZE,
     100.0,
     QX_E440_DAC_COUNT,
     QX_E440_DAC_MAX_CODE,
     true,
     100.0},
    {"E2010",
     QX_E2010_INPUT_RANGES,
     {3.0, 1.0, 0.3, 0.0},
     QX_E2010_CHANNELS - 1,
     QX_E2010_CONTROL_TABLE_SIZE,
     1000.0,
     QX_E2010_DAC_COUNT,
     QX_E2010_DAC_MAX_CODE,
     false,
     0.0},
};

// Shared by all connections of the process and read at each opening; changing it does not affect a
// module already open.
int chosenSlot = -1;

// True when the last character is a letter right after a digit: "E440B" splits into "E440" and
// "B", while "E440" stays whole. The casts matter because the ctype functions are undefined for
// negative char values.
bool RevisionSplits(const std::string &name) {
    std::size_t n = name.size();
    return n >= 2 && std::isalpha(static_cast<unsigned char>(name[n - 1])) &&
           std::isdigit(static_cast<unsigned char>(name[n - 2]));
}

void PrintVersions() {
    const std::uint32_t vendor = QX_GetDllVersion();
    std::printf("vendor library  version %s (0x%08x)\n", VendorVersionText(vendor).c_str(),
                static_cast<unsigned>(vendor));
    std::printf("quovex          version %s\n", LibraryVersionText(QX_GetLibraryVersion()).c_str());
    std::fflush(stdout);
}

// Only queries the slots and passes over those that do not answer. Finding none is thrown as a
// ToolError, so it ends in a failure status rather than an empty list.
int PrintAllSlots() {
    char name[QX_MODULE_NAME_SIZE] = {};
    unsigned found = 0;
    for (unsigned short slot = 0; slot < QX_SLOT_COUNT; ++slot) {
        if (!QX_QuerySlot(slot, name)) continue;
        std::printf("slot %-10u %s\n", static_cast<unsigned>(slot), name);
        ++found;
    }
    if (found == 0)
        throw ToolError("no module answers in any of the " + std::to_string(QX_SLOT_COUNT) + " slots");
    return kExitOk;
}

} // namespace

// The major number is in the top 8 bits, the minor in the next 8 and the patch in the low 16:
// 0x01020003 gives "1.2.3".
std::string LibraryVersionText(std::uint32_t version) {
    return std::to_string(version >> 24) + "." + std::to_string((version >> 16) & 0xFF) + "." +
           std::to_string(version & 0xFFFF);
}

// Two 16-bit halves here, unlike quovex's own number: 0x00030002 gives "3.2".
std::string VendorVersionText(std::uint32_t version) {
    return std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
}

// Packs the header's constants in the layout that LibraryVersionText unpacks. They are fixed at
// build time, so the result can differ from what the loaded library reports.
std::string ToolVersionText() {
    return LibraryVersionText((QX_VERSION_MAJOR << 24) | (QX_VERSION_MINOR << 16) | QX_VERSION_PATCH);
}

// The message belongs to the calling thread, so ask on the thread whose call failed, before making
// further library calls there. The zeroed buffer makes an unfilled message read as empty, which
// selects the fallback text.
std::string LibraryReason() {
    char text[256] = {};
    QX_GetLastError(text, sizeof text);
    return text[0] ? text : "the library gave no reason";
}

void ChooseSlot(int slot) {
    chosenSlot = slot;
}

int ChosenSlot() {
    return chosenSlot;
}

// The kind's number is the index, so the rows of kTraits must stand in the order of the QX_KIND_
// values; a row out of place would give a module another kind's limits.
const KindTraits &TraitsOf(ModuleKind kind) {
    return kTraits[static_cast<int>(kind)];
}

std::string DeviceNameOf(const ModuleIdentity &module) {
    return RevisionSplits(module.name) ? module.name.substr(0, module.name.size() - 1) : module.name;
}

std::string RevisionOf(const ModuleIdentity &module) {
    return RevisionSplits(module.name) ? module.name.substr(module.name.size() - 1) : std::string();
}

ModuleConnection::ModuleConnection() {
    char name[QX_MODULE_NAME_SIZE] = {};
    unsigned char kindIndex = 0;
    const int opened = chosenSlot < 0
                           ? QX_OpenModule(name, &kindIndex)
                           : QX_OpenModuleInSlot(static_cast<unsigned short>(chosenSlot), name, &kindIndex);
    // Throwing here means the object was never constructed, so the destructor does not run and
    // QX_CloseModule is not called for a module that did not open.
    if (!opened) throw ToolError(LibraryReason());
    identity_.kind = static_cast<ModuleKind>(kindIndex);
    identity_.name = name;
}

// The close call takes no handle: it acts on the library's open module, not on one this object
// names. That is why connections cannot be copied and a command holds just one.
ModuleConnection::~ModuleConnection() {
    QX_CloseModule();
}

void PrintModule(const ModuleConnection &module) {
    std::printf("module          %s (%s)\n", module.traits().name, module.identity().name.c_str());
}

int RunInfo(bool allSlots) {
    // Comes first so that the versions are shown even when no module can be opened.
    PrintVersions();
    if (allSlots) return PrintAllSlots();
    ModuleConnection module;
    const ModuleIdentity &id = module.identity();
    std::string revision = RevisionOf(id);
    std::printf("module          %s\n", module.traits().name);
    std::printf("name            %s\n", DeviceNameOf(id).c_str());
    std::printf("revision        %s\n", revision.empty() ? "(none)" : revision.c_str());
    return kExitOk;
}

} // namespace qxacq
