// POSIX implementation of the tools' host services.
#include "host.h"

#include <cstdio>
#include <sched.h>
#include <unistd.h>

namespace host {

bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

std::size_t ResidentMemoryBytes() {
    // The second figure of statm is the resident set, in pages.
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    unsigned long size = 0, resident = 0;
    const bool read = std::fscanf(statm, "%lu %lu", &size, &resident) == 2;
    std::fclose(statm);
    const long page = sysconf(_SC_PAGESIZE);
    return read && page > 0 ? static_cast<std::size_t>(resident) * static_cast<std::size_t>(page) : 0;
}

bool SyncToStorage(std::FILE *file) {
    return fsync(fileno(file)) == 0;
}

unsigned ProcessorsAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

} // namespace host
