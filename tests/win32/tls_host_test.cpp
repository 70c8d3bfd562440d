// quovex.dll in hosts that use Windows' thread-local indices themselves, as LabVIEW and MATLAB do, and
// that unload and load it again and again, as LabVIEW does when the last VI using it closes. The program
// loads the DLL by name and links nothing of it.
//   tls_host_test held N:   holds thread-local indices until the next free one is N or more, then loads
//                           the DLL; threads fail and read their reasons, each must read its own.
//   tls_host_test reload N: loads, uses and unloads the DLL N times; the next free index is where it was
//                           after the first cycle, and every cycle's thread reads its own reason.
// Exit status 0 when every step did what it should.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quovex.h"

namespace {

constexpr int kThreads = 16;
constexpr int kFailuresPerThread = 250;

struct Api {
    decltype(&QX_OpenModuleInSlot) openInSlot;
    decltype(&QX_GetLastError) lastError;
};

template <typename F> bool Find(HMODULE dll, const char *name, F *f) {
    *f = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(dll, name)));
    return *f != nullptr;
}

HMODULE Load(Api *api) {
    HMODULE dll = LoadLibraryA("quovex.dll");
    if (!dll) return nullptr;
    if (Find(dll, "QX_OpenModuleInSlot", &api->openInSlot) && Find(dll, "QX_GetLastError", &api->lastError))
        return dll;
    FreeLibrary(dll);
    return nullptr;
}

DWORD NextFreeIndex() {
    const DWORD index = TlsAlloc();
    if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
    return index;
}

// Fails with n in the message and reads the reason back: whether it is this call's.
bool FailsAndReadsOwnReason(const Api &api, unsigned n, bool pause) {
    const auto slot = static_cast<unsigned short>(QX_SLOT_COUNT + n % 60000u);
    char name[QX_MODULE_NAME_SIZE];
    unsigned char idx = 0;
    api.openInSlot(slot, name, &idx);
    if (pause) Sleep(0);
    char expected[256], text[256] = {};
    std::snprintf(expected, sizeof expected, "QX_OpenModuleInSlot: slot %u is beyond the last slot, %u", slot,
                  QX_SLOT_COUNT - 1u);
    return api.lastError(text, sizeof text) == QX_ERR_ARGUMENT && std::strcmp(text, expected) == 0;
}

struct Worker {
    const Api *api;
    unsigned first;
    LONG wrong;
};

DWORD WINAPI FailRepeatedly(LPVOID p) {
    auto *w = static_cast<Worker *>(p);
    for (int i = 0; i < kFailuresPerThread; ++i)
        if (!FailsAndReadsOwnReason(*w->api, w->first + static_cast<unsigned>(i), true)) ++w->wrong;
    return 0;
}

int Held(DWORD wanted) {
    std::vector<DWORD> held;
    while (NextFreeIndex() < wanted) {
        const DWORD index = TlsAlloc();
        if (index == TLS_OUT_OF_INDEXES)
            return std::printf("FAILED: only %u indices to hold\n", held.size()), 1;
        held.push_back(index);
    }
    Api api{};
    HMODULE dll = Load(&api);
    if (!dll) return std::printf("FAILED: load quovex.dll\n"), 1;
    Worker workers[kThreads];
    HANDLE threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        workers[t] = {&api, static_cast<unsigned>(t) * 1000u, 0};
        threads[t] = CreateThread(nullptr, 0, FailRepeatedly, &workers[t], 0, nullptr);
        if (!threads[t]) return std::printf("FAILED: create thread %d\n", t), 1;
    }
    WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
    long wrong = 0;
    for (int t = 0; t < kThreads; ++t) {
        CloseHandle(threads[t]);
        wrong += workers[t].wrong;
    }
    FreeLibrary(dll);
    for (DWORD index : held)
        TlsFree(index);
    std::printf("%ld of %d reasons were not the thread's own, with %u indices held first\n", wrong,
                kThreads * kFailuresPerThread, static_cast<unsigned>(held.size()));
    return wrong == 0 ? 0 : 1;
}

// One cycle on a thread of its own, as a host's worker thread uses the DLL and ends.
DWORD WINAPI OneCycle(LPVOID p) {
    const unsigned n = *static_cast<unsigned *>(p);
    Api api{};
    HMODULE dll = Load(&api);
    if (!dll) return 2;
    const bool own = FailsAndReadsOwnReason(api, n, false);
    FreeLibrary(dll);
    if (GetModuleHandleA("quovex.dll")) return 3;
    return own ? 0 : 1;
}

bool Cycle(unsigned n) {
    HANDLE thread = CreateThread(nullptr, 0, OneCycle, &n, 0, nullptr);
    if (!thread) return false;
    WaitForSingleObject(thread, INFINITE);
    DWORD status = 4;
    GetExitCodeThread(thread, &status);
    CloseHandle(thread);
    if (status != 0) std::printf("FAILED: cycle %u ended with %lu\n", n, status);
    return status == 0;
}

int Reload(unsigned cycles) {
    if (!Cycle(0)) return 1;
    const DWORD before = NextFreeIndex();
    for (unsigned n = 1; n <= cycles; ++n)
        if (!Cycle(n)) return 1;
    const DWORD after = NextFreeIndex();
    std::printf("next free index %lu after the first cycle, %lu after %u more\n", before, after, cycles);
    return after == before ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "held") == 0)
        return Held(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    if (argc == 3 && std::strcmp(argv[1], "reload") == 0)
        return Reload(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    std::printf("usage: tls_host_test held N | reload N\n");
    return 2;
}
