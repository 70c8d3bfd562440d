// quovex.dll as a host sees it: every function the header declares is exported under its plain name,
// nothing decorated is exported, and each one, called through a pointer, removes its own arguments.
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export_lists.h"
#include "quovex.h"

namespace {

std::set<std::string> NamesOf(const char *const *names, std::size_t count) {
    return {names, names + count};
}

const std::set<std::string> &HeaderNames() {
    static const std::set<std::string> names =
        NamesOf(kHeaderNames, sizeof kHeaderNames / sizeof *kHeaderNames);
    return names;
}

HMODULE Library() {
    static HMODULE module = LoadLibraryA("quovex.dll");
    return module;
}

// The names in the DLL's export directory, read from the loaded image.
std::vector<std::string> ExportedNames(HMODULE module) {
    auto *base = reinterpret_cast<const unsigned char *>(module);
    auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    auto *nameRvas = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    std::vector<std::string> names;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.emplace_back(reinterpret_cast<const char *>(base + nameRvas[i]));
    return names;
}

// The DLLs the image imports from, as its import directory names them, in lower case.
std::set<std::string> ImportedDlls(HMODULE module) {
    auto *base = reinterpret_cast<const unsigned char *>(module);
    auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::set<std::string> names;
    for (auto *d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress); d->Name;
         ++d) {
        std::string name(reinterpret_cast<const char *>(base + d->Name));
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.insert(name);
    }
    return names;
}

// Bytes of arguments a stdcall function of this type removes from the stack.
template <typename R, typename... A> constexpr unsigned ArgBytes(R(__stdcall *)(A...)) {
    return (0u + ... + ((static_cast<unsigned>(sizeof(A)) + 3u) & ~3u));
}

// Pushes the argument words (last first), calls fn and returns how far ESP moved across the call:
// 0 when the callee removed exactly its arguments.
__attribute__((noinline)) int EspShiftAcrossCall(void *fn, const std::uint32_t *words, unsigned count) {
    int shift;
    asm volatile("movl %%esp, %%esi\n\t"
                 "movl %[count], %%ecx\n\t"
                 "1: testl %%ecx, %%ecx\n\t"
                 "jz 2f\n\t"
                 "pushl -4(%[words], %%ecx, 4)\n\t"
                 "decl %%ecx\n\t"
                 "jmp 1b\n\t"
                 "2: call *%[fn]\n\t"
                 "movl %%esi, %%eax\n\t"
                 "subl %%esp, %%eax\n\t"
                 "movl %%esi, %%esp\n\t"
                 : "=&a"(shift)
                 : [fn] "b"(fn), [words] "D"(words), [count] "m"(count)
                 : "ecx", "edx", "esi", "memory", "cc");
    return shift;
}

struct Entry {
    const char *name;
    unsigned argBytes;
};

#define QX_ENTRY(fn)                                                                                         \
    Entry {                                                                                                  \
#fn, ArgBytes(static_cast <decltype(&fn)>(nullptr))                                                  \
    }

// Every exported function once. Called with all-zero arguments and no module open, each refuses at
// once; QX_DetectTrigPointIdx writes its two results, so it gets somewhere to write them.
const Entry kEntries[] = {
    QX_ENTRY(QX_GetDllVersion),
    QX_ENTRY(QX_OpenModule),
    QX_ENTRY(QX_CloseModule),
    QX_ENTRY(QX_GetLastError),
    QX_ENTRY(QX_GetLibraryVersion),
    QX_ENTRY(QX_QuerySlot),
    QX_ENTRY(QX_OpenModuleInSlot),
    QX_ENTRY(QX_CreateAdcChannel),
    QX_ENTRY(QX_ProcessSingleAdcSample),
    QX_ENTRY(QX_ProcessAdcArray),
    QX_ENTRY(E154_SetAdcSynchroParameters),
    QX_ENTRY(E140_SetAdcSynchroParameters),
    QX_ENTRY(E440_SetAdcSynchroParameters),
    QX_ENTRY(E2010_SetAdcSynchroParameters),
    QX_ENTRY(QX_DoSingleAdcSample),
    QX_ENTRY(QX_StartRealTimeAdcSampling),
    QX_ENTRY(QX_GetRealTimeAdcData),
    QX_ENTRY(QX_StopRealTimeAdcSampling),
    QX_ENTRY(QX_GetAdcStreamCounts),
    QX_ENTRY(QX_StartRealTimeDacSampling),
    QX_ENTRY(QX_WriteRealTimeData),
    QX_ENTRY(QX_StopRealTimeDacSampling),
    QX_ENTRY(QX_E140_SetDacSyncParameters),
    QX_ENTRY(QX_E440_SetDacSyncParameters),
    QX_ENTRY(QX_SetDacVoltage),
    QX_ENTRY(QX_ProcessDacData),
    QX_ENTRY(QX_GetInputState),
    QX_ENTRY(QX_SetOutputState),
    QX_ENTRY(QX_DetectTrigPointIdx),
    QX_ENTRY(QX_DecimateArray),
};

std::vector<std::uint32_t> HarmlessArguments(const Entry &e, double *detectVal, unsigned char *isDetect) {
    std::vector<std::uint32_t> words(e.argBytes / 4, 0);
    if (std::strcmp(e.name, "QX_DetectTrigPointIdx") == 0) { // words 7 and 8: _detectVal, _isDetect
        words.at(7) = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(detectVal));
        words.at(8) = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(isDetect));
    }
    return words;
}

// The library needs the kernel's services, the C runtime and the vendor library, and no other DLL: a
// host on a minimal system loads it as it loads Lusbapi.dll.
TEST(Exports, TheDllImportsOnlyTheKernelTheRuntimeAndTheVendorLibrary) {
    ASSERT_NE(Library(), nullptr);
    const std::set<std::string> expected = {"kernel32.dll", "msvcrt.dll", "lusbapi.dll"};
    EXPECT_EQ(ImportedDlls(Library()), expected);
}

TEST(Exports, HeaderAndDefFileListTheSameFunctions) {
    EXPECT_EQ(HeaderNames(), NamesOf(kDefNames, sizeof kDefNames / sizeof *kDefNames));
    std::set<std::string> tested;
    for (const Entry &e : kEntries)
        tested.insert(e.name);
    EXPECT_EQ(HeaderNames(), tested) << "the call table below must list every declared function";
}

TEST(Exports, EveryDeclaredFunctionIsFoundUnderItsPlainName) {
    ASSERT_NE(Library(), nullptr);
    for (const std::string &name : HeaderNames())
        EXPECT_NE(reinterpret_cast<void *>(GetProcAddress(Library(), name.c_str())), nullptr) << name;
}

TEST(Exports, ExportTableHoldsExactlyThePlainNames) {
    ASSERT_NE(Library(), nullptr);
    std::vector<std::string> exported = ExportedNames(Library());
    for (const std::string &name : exported)
        EXPECT_EQ(name.find('@'), std::string::npos) << name;
    EXPECT_EQ(std::set<std::string>(exported.begin(), exported.end()), HeaderNames());
    EXPECT_EQ(exported.size(), HeaderNames().size());
}

TEST(Exports, CallsThroughStdcallPointersLeaveTheStackBalanced) {
    ASSERT_NE(Library(), nullptr);
    double detectVal = 1.0;
    unsigned char isDetect = 1;
    for (const Entry &e : kEntries) {
        void *fn = reinterpret_cast<void *>(GetProcAddress(Library(), e.name));
        ASSERT_NE(fn, nullptr) << e.name;
        std::vector<std::uint32_t> words = HarmlessArguments(e, &detectVal, &isDetect);
        EXPECT_EQ(EspShiftAcrossCall(fn, words.data(), static_cast<unsigned>(words.size())), 0) << e.name;
    }
}

// The version resource carries the library's own version, as the file's properties show it.
TEST(Exports, TheVersionResourceStatesTheLibrarysVersion) {
    char path[MAX_PATH];
    ASSERT_NE(GetModuleFileNameA(Library(), path, sizeof path), 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_NE(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwFileVersionMS, (DWORD{QX_VERSION_MAJOR} << 16) | QX_VERSION_MINOR);
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD{QX_VERSION_PATCH} << 16);
    using GetVersion = std::uint32_t(__stdcall *)();
    auto get = reinterpret_cast<GetVersion>(GetProcAddress(Library(), "QX_GetLibraryVersion"));
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get(), (std::uint32_t{QX_VERSION_MAJOR} << 24) | (QX_VERSION_MINOR << 16) | QX_VERSION_PATCH);
}

} // namespace
