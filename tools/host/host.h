// What the tools ask of the operating system beyond the C++ library: host_posix.cpp and host_win32.cpp
// implement it, the build compiles exactly one of the two. The tools reach quovex through its public
// header only, so they do not share the library's platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

// Whether standard output is an interactive terminal rather than a file or a pipe, so that a program may
// redraw a line in place.
bool StdoutIsTerminal();

// The memory the process holds resident now, in bytes; 0 where the system does not tell.
std::size_t ResidentMemoryBytes();

// Writes what the system holds of the file through to the storage device, so that it survives a power
// loss; the caller has flushed the C library's buffer. False when the system reports a failure.
bool SyncToStorage(std::FILE *file);

// The processors this process may run on (its affinity, as `taskset` sets it); at least 1.
unsigned ProcessorsAvailable();

// The processor time that the calling thread has used, in seconds.
double ThreadCpuSeconds();

// Opens the URL in the user's default browser, where one is set ($BROWSER, or xdg-open on a desktop;
// the shell's association on Windows), without waiting for it; does nothing where none is.
void OpenInBrowser(const std::string &url);

// Creates the file for writing only when no file of that name exists (O_EXCL, CREATE_NEW), so that two
// programs never write one file believing it theirs; null with errno set when it cannot (EEXIST: there).
std::FILE *CreateExclusive(const std::string &path);

// The position in the file in bytes, beyond 2 GiB too; -1 where the file has none (a pipe).
std::int64_t PositionIn(std::FILE *file);

// Cuts the file to its first `bytes` bytes; the caller has no unwritten data in the C library's buffer.
// False when the system refused.
bool TruncateTo(std::FILE *file, std::int64_t bytes);

} // namespace host
