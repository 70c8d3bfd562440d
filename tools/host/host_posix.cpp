// POSIX implementation of the tools' host services.
#include "host.h"

#include <cstdio>
#include <sched.h>
#include <fcntl.h>
#include <sys/types.h>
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

std::FILE *CreateExclusive(const std::string &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE *file = fdopen(fd, "wb");
    if (!file) close(fd);
    return file;
}

std::int64_t PositionIn(std::FILE *file) {
    return static_cast<std::int64_t>(ftello(file));
}

bool TruncateTo(std::FILE *file, std::int64_t bytes) {
    return ftruncate(fileno(file), static_cast<off_t>(bytes)) == 0;
}

} // namespace host
