// Win32 implementation of the tools' host services.
#include "host.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace host {

bool StdoutIsTerminal() {
    // A console handle has a console mode; files, pipes and Wine run under a test driver have none.
    DWORD mode = 0;
    // GetStdHandle may give a null or invalid handle when the process has no standard output;
    // GetConsoleMode fails on it, and the answer is then false.
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

std::size_t ResidentMemoryBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    // The working set comes in bytes already, so no page size enters here as it does in the POSIX
    // version.
    return counters.WorkingSetSize;
}

bool SyncToStorage(std::FILE *file) {
    return _commit(_fileno(file)) == 0;
}

unsigned ProcessorsAvailable() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
    unsigned count = 0;
    // Each step clears the lowest set bit, so the loop runs once per allowed processor: 1011
    // becomes 1010, 1000, then 0, which counts 3.
    for (; process != 0; process &= process - 1)
        ++count;
    return count > 0 ? count : 1;
}

double ThreadCpuSeconds() {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0.0;
    // A FILETIME counts units of 100 ns in two 32-bit halves; joined, 10,000,000 of them times
    // 1e-7 give 1 second.
    auto seconds = [](const FILETIME &t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) *
               1e-7;
    };
    return seconds(kernel) + seconds(user);
}

void OpenInBrowser(const std::string &url) {
    ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::FILE *CreateExclusive(const std::string &path) {
    // _O_EXCL with _O_CREAT opens with CREATE_NEW.
    const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE *file = _fdopen(fd, "wb");
    // Until _fdopen succeeds the descriptor belongs to this function; afterwards the stream owns
    // it and fclose closes it.
    if (!file) _close(fd);
    return file;
}

std::int64_t PositionIn(std::FILE *file) {
    return _ftelli64(file);
}

bool TruncateTo(std::FILE *file, std::int64_t bytes) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER at{};
    at.QuadPart = bytes;
    // SetEndOfFile cuts at the handle's current position, so the move to the wanted length must
    // succeed first.
    return handle != INVALID_HANDLE_VALUE && SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) &&
           SetEndOfFile(handle);
}

} // namespace host
