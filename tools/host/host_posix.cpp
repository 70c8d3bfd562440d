// POSIX implementation of the tools' host services.
#include "host.h"

#include <cstdio>
#include <sched.h>
#include <cstdlib>
#include <ctime>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

extern char **environ;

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

double ThreadCpuSeconds() {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0.0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void OpenInBrowser(const std::string &url) {
    const char *browser = std::getenv("BROWSER");
    std::string program;
    if (browser && *browser)
        program = browser;
    else if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"))
        program = "xdg-open";
    else
        return;
    // The URL goes as one argument to the program itself, through no shell.
    std::string argument = url;
    char *argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
    // The browser's launcher ends soon or lives on; either way its end is collected, not left behind.
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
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
