// Two modules in one process, the supported way: one copy of quovex.dll per module, loaded under its own
// file name, so that each copy keeps its own module, streams and error records. Copy A opens the E440 in
// slot 0, copy B the E140 in slot 1 (QXSIM_MODULES=E440,E140); both ADC streams and B's DAC stream run at
// once. The simulator's counting data (each code the running sample number modulo 2^16, from a first
// number per module) shows that each copy delivers its own module's samples, in order, none lost or
// repeated; the DAC capture shows that B's words played as written. Exit status 0 when all held.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dll_host.h"
#include "quovex.h"

namespace {

struct Api {
    decltype(&QX_OpenModuleInSlot) openInSlot;
    decltype(&QX_CloseModule) close;
    decltype(&QX_GetLastError) lastError;
    decltype(&QX_CreateAdcChannel) channel;
    decltype(&E140_SetAdcSynchroParameters) configureE140;
    decltype(&E440_SetAdcSynchroParameters) configureE440;
    decltype(&QX_E140_SetDacSyncParameters) configureDac;
    decltype(&QX_StartRealTimeAdcSampling) startAdc;
    decltype(&QX_GetRealTimeAdcData) takeAdc;
    decltype(&QX_StopRealTimeAdcSampling) stopAdc;
    decltype(&QX_GetAdcStreamCounts) counts;
    decltype(&QX_StartRealTimeDacSampling) startDac;
    decltype(&QX_WriteRealTimeData) writeDac;
    decltype(&QX_StopRealTimeDacSampling) stopDac;
};

// The simulator's control API, from the one Lusbapi.dll both copies bind to.
struct Sim {
    int(__stdcall *counting)(unsigned, int, uint32_t);
    unsigned(__stdcall *wordsPlayed)(unsigned);
    unsigned(__stdcall *readCapture)(unsigned, int16_t *, unsigned);
};

bool Resolve(HMODULE dll, Api *a) {
    return Find(dll, "QX_OpenModuleInSlot", &a->openInSlot) && Find(dll, "QX_CloseModule", &a->close) &&
           Find(dll, "QX_GetLastError", &a->lastError) && Find(dll, "QX_CreateAdcChannel", &a->channel) &&
           Find(dll, "E140_SetAdcSynchroParameters", &a->configureE140) &&
           Find(dll, "E440_SetAdcSynchroParameters", &a->configureE440) &&
           Find(dll, "QX_E140_SetDacSyncParameters", &a->configureDac) &&
           Find(dll, "QX_StartRealTimeAdcSampling", &a->startAdc) &&
           Find(dll, "QX_GetRealTimeAdcData", &a->takeAdc) &&
           Find(dll, "QX_StopRealTimeAdcSampling", &a->stopAdc) &&
           Find(dll, "QX_GetAdcStreamCounts", &a->counts) &&
           Find(dll, "QX_StartRealTimeDacSampling", &a->startDac) &&
           Find(dll, "QX_WriteRealTimeData", &a->writeDac) &&
           Find(dll, "QX_StopRealTimeDacSampling", &a->stopDac);
}

// Loads the copy of quovex.dll named file, made beside this program (where Lusbapi.dll is too).
HMODULE LoadCopy(const std::string &dir, const char *file) {
    const std::string target = dir + file;
    if (std::string(file) != "quovex.dll" && !CopyFileA((dir + "quovex.dll").c_str(), target.c_str(), FALSE))
        return nullptr;
    return LoadLibraryA(target.c_str());
}

std::string ProgramDir() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    return dir.substr(0, dir.find_last_of("\\/") + 1);
}

// One module's ADC stream as the host sees it: the codes must count on from the module's first number.
struct Stream {
    const Api *api;
    const char *label;
    std::uint16_t next;
    std::uint64_t taken = 0;
    bool Take(std::uint32_t n) {
        std::vector<short> codes(n);
        std::uint32_t got = 0;
        unsigned char overflow = 1;
        if (!Check(api->takeAdc(codes.data(), n, 10000, 1, &got, nullptr, &overflow) == 1 && got == n, label))
            return false;
        for (std::uint32_t i = 0; i < n; ++i, ++next) {
            if (static_cast<std::uint16_t>(codes[i]) != next) {
                std::printf("FAILED: %s: sample %llu is %u, not %u\n", label,
                            static_cast<unsigned long long>(taken + i), static_cast<std::uint16_t>(codes[i]),
                            next);
                return false;
            }
        }
        taken += n;
        return Check(overflow == 0, "no overrun");
    }
    // The copy's counts are its own stream's: every sample taken delivered, none lost.
    bool CountsMatch() const {
        std::uint64_t acquired = 0, delivered = 0, lost = 1;
        return Check(api->counts(&acquired, &delivered, &lost) == 1 && delivered == taken && lost == 0 &&
                         acquired >= delivered,
                     label);
    }
};

// The host's DAC words, easy to tell apart, never 0 (the stream's first packets play zeros).
short DacWord(std::size_t i) {
    return static_cast<short>(1 + i % 2000);
}

// What the E140 played: the stream's zero packets, then the host's words in order.
bool PlayedAsWritten(const Sim &sim, unsigned slot, std::size_t written) {
    std::vector<int16_t> heard(sim.wordsPlayed(slot));
    heard.resize(sim.readCapture(slot, heard.data(), static_cast<unsigned>(heard.size())));
    std::size_t i = 0;
    while (i < heard.size() && heard[i] == 0)
        ++i;
    const std::size_t zeros = i;
    if (!Check(zeros == QX_DAC_STREAM_REQUESTS * 1024u, "the DAC began with its two zero packets"))
        return false;
    for (; i < heard.size() && i - zeros < written; ++i)
        if (heard[i] != DacWord(i - zeros)) {
            std::printf("FAILED: DAC word %zu played %d, not %d\n", i - zeros, heard[i], DacWord(i - zeros));
            return false;
        }
    return Check(i - zeros >= 4096, "the DAC played at least 4096 of the host's words");
}

// Each copy's reason is the one of its own last call, on the same thread.
bool ReasonsApart(const Api &a, const Api &b) {
    const unsigned short table[1] = {0};
    bool ok = Check(b.configureE440(0, 0, 0, 0, 0, 0, 0, 1, table, 100.0, 0.0, QX_E440_ADC_FIFO_DEFAULT_BASE,
                                    QX_E440_ADC_FIFO_DEFAULT_LENGTH, nullptr, nullptr, nullptr, nullptr,
                                    nullptr) == 0,
                    "copy B refuses the E440 call");
    char text[256];
    ok = Check(a.lastError(text, sizeof text) == QX_ERR_NONE, "copy A's last call succeeded") && ok;
    ok = Check(b.lastError(text, sizeof text) == QX_ERR_WRONG_KIND &&
                   std::string(text).find("the open module is an E140") != std::string::npos,
               "copy B names its own E140") &&
         ok;
    ok = Check(a.configureE140(0, 0, 0, 0, 0, 0, 0, 1, table, 100.0, 0.0, nullptr, nullptr, nullptr) == 0,
               "copy A refuses the E140 call") &&
         ok;
    ok = Check(a.lastError(text, sizeof text) == QX_ERR_WRONG_KIND &&
                   std::string(text).find("the open module is an E440") != std::string::npos,
               "copy A names its own E440") &&
         ok;
    return Check(b.lastError(text, sizeof text) == QX_ERR_WRONG_KIND, "copy B's reason stayed its own") && ok;
}

int Run() {
    const std::string dir = ProgramDir();
    HMODULE first = LoadCopy(dir, "quovex.dll");
    HMODULE second = LoadCopy(dir, "quovex-second-module.dll");
    Api a{}, b{};
    if (!Check(first && second && first != second, "load two copies") ||
        !Check(Resolve(first, &a), "resolve A") || !Check(Resolve(second, &b), "resolve B"))
        return 1;
    HMODULE vendor = GetModuleHandleA("Lusbapi.dll");
    Sim sim{};
    if (!Check(vendor && Find(vendor, "QXSIM_SetAdcStreamCounting", &sim.counting) &&
                   Find(vendor, "QXSIM_DacWordsPlayed", &sim.wordsPlayed) &&
                   Find(vendor, "QXSIM_ReadDacCapture", &sim.readCapture),
               "find the simulator's control API"))
        return 1;
    const std::uint32_t firstA = 0, firstB = 40000;
    if (!Check(sim.counting(0, 1, firstA) == 1 && sim.counting(1, 1, firstB) == 1, "counting data")) return 1;

    char name[QX_MODULE_NAME_SIZE];
    unsigned char kind = 0;
    if (!Check(a.openInSlot(0, name, &kind) == 1 && kind == QX_KIND_E440,
               "copy A opens the E440 in slot 0") ||
        !Check(b.openInSlot(1, name, &kind) == 1 && kind == QX_KIND_E140, "copy B opens the E140 in slot 1"))
        return 1;
    const unsigned short tableA[2] = {a.channel(0, 0, 0), a.channel(1, 0, 0)};
    const unsigned short tableB[3] = {b.channel(0, 0, 0), b.channel(1, 0, 0), b.channel(2, 0, 0)};
    double rate = 0;
    bool ok =
        Check(a.configureE440(0, 0, 0, 0, 0, 0, 0, 2, tableA, 100.0, 0.0, QX_E440_ADC_FIFO_DEFAULT_BASE,
                              QX_E440_ADC_FIFO_DEFAULT_LENGTH, nullptr, nullptr, nullptr, nullptr,
                              nullptr) == 1,
              "configure A's ADC") &&
        Check(b.configureE140(0, 0, 0, 0, 0, 0, 0, 3, tableB, 100.0, 0.0, nullptr, nullptr, nullptr) == 1,
              "configure B's ADC") &&
        Check(b.configureDac(20.0, 0, 0, &rate) == 1, "configure B's DAC");
    // The DAC ring holds every word the host writes, so that a slow host cannot make the DAC run dry.
    const std::size_t dacWords = 30000;
    std::vector<short> words(dacWords);
    for (std::size_t i = 0; i < dacWords; ++i)
        words[i] = DacWord(i);
    std::uint32_t processed = 0, room = 0;
    ok = ok && Check(b.startDac(1u << 16, 1024) == 1, "start B's DAC stream") &&
         Check(b.writeDac(words.data(), static_cast<std::uint32_t>(dacWords), 5000, &processed, &room,
                          nullptr) == 1,
               "write B's DAC words") &&
         Check(a.startAdc(1u << 18, 1024) == 1, "start A's ADC stream") &&
         Check(b.startAdc(1u << 18, 1024) == 1, "start B's ADC stream");
    Stream streamA{&a, "copy A's ADC data", static_cast<std::uint16_t>(firstA)};
    Stream streamB{&b, "copy B's ADC data", static_cast<std::uint16_t>(firstB)};
    // Half a second of both streams, read in turn on one thread.
    for (int i = 0; ok && i < 25; ++i)
        ok = streamA.Take(2000) && streamB.Take(3000);
    ok = ok && streamA.CountsMatch() && streamB.CountsMatch() && ReasonsApart(a, b);
    ok = Check(a.stopAdc() == 1, "stop A's ADC stream") && ok;
    ok = Check(b.stopAdc() == 1, "stop B's ADC stream") && ok;
    ok = Check(b.stopDac() == 1, "stop B's DAC stream") && ok;
    ok = ok && PlayedAsWritten(sim, 1, dacWords);
    a.close();
    b.close();
    FreeLibrary(second);
    FreeLibrary(first);
    if (ok)
        std::printf("two modules: %llu and %llu samples in order\n",
                    static_cast<unsigned long long>(streamA.taken),
                    static_cast<unsigned long long>(streamB.taken));
    return ok ? 0 : 1;
}

} // namespace

int main() {
    return Run();
}
