// The interrupt flag, set from a signal handler.
#include "interrupt.h"

#include <csignal>

namespace qxacq {
namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) {
    interrupted = 1;
}

} // namespace

void CatchInterrupts() {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    // A closed terminal and a reader that went away end the recording like Ctrl-C, with the files kept;
    // writes to the closed output then fail quietly rather than kill the process.
#ifdef SIGHUP
    std::signal(SIGHUP, OnInterrupt);
#endif
#ifdef SIGPIPE
    std::signal(SIGPIPE, OnInterrupt);
#endif
}

bool Interrupted() {
    return interrupted != 0;
}

} // namespace qxacq
