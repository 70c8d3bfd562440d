// What the Windows tests that load quovex.dll by name share, as a host without an import library does:
// resolving an export into a typed pointer, and naming the step that failed.
#pragma once

#include <windows.h>

#include <cstdio>

template <typename F> bool Find(HMODULE dll, const char *name, F *f) {
    *f = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(dll, name)));
    return *f != nullptr;
}

// ok, after printing the step when it failed.
inline bool Check(bool ok, const char *step) {
    if (!ok) std::printf("FAILED: %s\n", step);
    return ok;
}
