// A host that unloads quovex.dll while both streams run, as LabVIEW does when the last VI that used it
// closes after an aborted run. The program loads the DLL by name and links nothing of it, so FreeLibrary
// drops the host's only reference.
//   unload_test reload: start both streams, FreeLibrary, wait, load again; the streams are still there
//                       and stop, the module closes, and the DLL goes away at the last FreeLibrary.
//   unload_test abandon: start both streams, FreeLibrary, wait, and end the process without stopping.
//   unload_test restart: three times, load, stream, stop, close and unload; every stop succeeds.
// Exit status 0 when every step did what it should; a crash in a service thread ends the process with a
// fault status instead.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dll_host.h"
#include "quovex.h"

namespace {

struct Api {
    decltype(&QX_OpenModule) open;
    decltype(&QX_CloseModule) close;
    decltype(&QX_CreateAdcChannel) channel;
    decltype(&E140_SetAdcSynchroParameters) configureAdc;
    decltype(&QX_E140_SetDacSyncParameters) configureDac;
    decltype(&QX_StartRealTimeAdcSampling) startAdc;
    decltype(&QX_GetRealTimeAdcData) takeAdc;
    decltype(&QX_StopRealTimeAdcSampling) stopAdc;
    decltype(&QX_StartRealTimeDacSampling) startDac;
    decltype(&QX_WriteRealTimeData) writeDac;
    decltype(&QX_StopRealTimeDacSampling) stopDac;
};

bool Resolve(HMODULE dll, Api *a) {
    return Find(dll, "QX_OpenModule", &a->open) && Find(dll, "QX_CloseModule", &a->close) &&
           Find(dll, "QX_CreateAdcChannel", &a->channel) &&
           Find(dll, "E140_SetAdcSynchroParameters", &a->configureAdc) &&
           Find(dll, "QX_E140_SetDacSyncParameters", &a->configureDac) &&
           Find(dll, "QX_StartRealTimeAdcSampling", &a->startAdc) &&
           Find(dll, "QX_GetRealTimeAdcData", &a->takeAdc) &&
           Find(dll, "QX_StopRealTimeAdcSampling", &a->stopAdc) &&
           Find(dll, "QX_StartRealTimeDacSampling", &a->startDac) &&
           Find(dll, "QX_WriteRealTimeData", &a->writeDac) &&
           Find(dll, "QX_StopRealTimeDacSampling", &a->stopDac);
}

bool StartBothStreams(const Api &a) {
    char name[32];
    unsigned char kind = 0;
    const unsigned short table[1] = {a.channel(0, 0, 0)};
    double rate = 0;
    const std::vector<short> words(4096, 0x0123);
    std::uint32_t processed = 0, room = 0;
    return Check(a.open(name, &kind) == 1, "open") &&
           Check(a.configureAdc(0, 0, 0, 0, 0, 0, 0, 1, table, 100.0, 0.0, nullptr, nullptr, nullptr) == 1,
                 "configure the ADC") &&
           Check(a.configureDac(100.0, 0, 0, &rate) == 1, "configure the DAC") &&
           Check(a.startAdc(65536, 1024) == 1, "start the ADC stream") &&
           Check(a.startDac(8192, 1024) == 1, "start the DAC stream") &&
           Check(a.writeDac(words.data(), 4096, 1000, &processed, &room, nullptr) == 1, "write DAC words");
}

// The ADC stream of the first load still delivers through the second load's entry points.
bool StreamStillRuns(const Api &a) {
    std::vector<short> codes(2048);
    std::uint32_t processed = 0;
    return Check(a.takeAdc(codes.data(), 2048, 20000, 1, &processed, nullptr, nullptr) == 1 &&
                     processed == 2048,
                 "take samples after the reload");
}

int Reload() {
    HMODULE first = LoadLibraryA("quovex.dll");
    Api a{};
    if (!Check(first && Resolve(first, &a), "load") || !StartBothStreams(a)) return 1;
    FreeLibrary(first);
    Sleep(300);
    HMODULE again = LoadLibraryA("quovex.dll");
    Api b{};
    if (!Check(again && Resolve(again, &b), "load again")) return 1;
    bool ok = Check(again == first, "the DLL stayed mapped while its streams ran");
    ok = StreamStillRuns(b) && ok;
    ok = Check(b.stopAdc() == 1, "stop the ADC stream") && ok;
    ok = Check(b.stopDac() == 1, "stop the DAC stream") && ok;
    b.close();
    FreeLibrary(again);
    // The service threads drop their references as they end, so the last FreeLibrary unloads it.
    ok = Check(GetModuleHandleA("quovex.dll") == nullptr, "the DLL unloaded once no stream was left") && ok;
    return ok ? 0 : 1;
}

// One whole session on a fresh load of both DLLs: both streams start and stop cleanly, and both DLLs go
// away at the FreeLibrary.
bool SessionOnAFreshLoad(int load) {
    HMODULE dll = LoadLibraryA("quovex.dll");
    Api a{};
    if (!Check(dll && Resolve(dll, &a), "load") || !StartBothStreams(a)) return false;
    bool ok = StreamStillRuns(a);
    ok = Check(a.stopAdc() == 1, "stop the ADC stream") && ok;
    ok = Check(a.stopDac() == 1, "stop the DAC stream") && ok;
    a.close();
    FreeLibrary(dll);
    ok = Check(!GetModuleHandleA("quovex.dll") && !GetModuleHandleA("Lusbapi.dll"), "both DLLs unloaded") &&
         ok;
    if (!ok) std::printf("in load %d\n", load);
    return ok;
}

// A host that loads, uses and unloads the DLLs again and again, as LabVIEW does between runs.
int Restart() {
    for (int load = 1; load <= 3; ++load)
        if (!SessionOnAFreshLoad(load)) return 1;
    return 0;
}

int Abandon() {
    HMODULE dll = LoadLibraryA("quovex.dll");
    Api a{};
    if (!Check(dll && Resolve(dll, &a), "load") || !StartBothStreams(a)) return 1;
    FreeLibrary(dll);
    Sleep(300);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "reload") == 0) return Reload();
    if (argc == 2 && std::strcmp(argv[1], "abandon") == 0) return Abandon();
    if (argc == 2 && std::strcmp(argv[1], "restart") == 0) return Restart();
    std::printf("usage: unload_test reload|abandon|restart\n");
    return 2;
}
