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
    {"E154", 4, {5.0, 1.6, 0.5, 0.16}, 31, 16, 100.0, 1, false, 0.0},
    {"E140", 4, {10.0, 2.5, 0.625, 0.15625}, 31, 128, 100.0, 2, true, 100.0},
    {"E440", 4, {10.0, 2.5, 0.625, 0.15625}, 31, 128, 100.0, 2, true, 100.0},
    {"E2010", 3, {3.0, 1.0, 0.3, 0.0}, 3, 256, 1000.0, 2, false, 0.0},
};

constexpr unsigned char kUnknownKind = 255;

bool RevisionSplits(const std::string &name) {
    std::size_t n = name.size();
    return n >= 2 && std::isalpha(static_cast<unsigned char>(name[n - 1])) &&
           std::isdigit(static_cast<unsigned char>(name[n - 2]));
}

// QX_OpenModule reports the kind it recognised even when a later step failed; 0 also stands for
// "nothing found", so an E154 that fails to open reads as no module at all.
std::string WhyOpenFailed(unsigned char kindIndex) {
    if (kindIndex == kUnknownKind)
        return "the module in the first occupied slot is of a kind qxacq does not know "
               "(known: E154, E140, E440, E20-10)";
    if (kindIndex >= 1 && kindIndex <= 3)
        return std::string("found an ") + kTraits[kindIndex].name +
               " but could not open it (its firmware, device handle or description failed)";
    return "no module found: no slot of the vendor library holds a module that opens";
}

} // namespace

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
    char name[32] = {};
    unsigned char kindIndex = 0;
    if (!QX_OpenModule(name, &kindIndex)) throw ToolError(WhyOpenFailed(kindIndex));
    identity_.kind = static_cast<ModuleKind>(kindIndex);
    identity_.name = name;
}

ModuleConnection::~ModuleConnection() {
    QX_CloseModule();
}

void PrintModule(const ModuleConnection &module) {
    std::printf("module          %s (%s)\n", module.traits().name, module.identity().name.c_str());
}

int RunInfo() {
    std::uint32_t version = QX_GetDllVersion();
    std::printf("vendor library  version %u.%u (0x%08x)\n", static_cast<unsigned>(version >> 16),
                static_cast<unsigned>(version & 0xFFFF), static_cast<unsigned>(version));
    std::fflush(stdout);
    ModuleConnection module;
    const ModuleIdentity &id = module.identity();
    std::string revision = RevisionOf(id);
    std::printf("module          %s\n", module.traits().name);
    std::printf("name            %s\n", DeviceNameOf(id).c_str());
    std::printf("revision        %s\n", revision.empty() ? "(none)" : revision.c_str());
    return kExitOk;
}

} // namespace qxacq
