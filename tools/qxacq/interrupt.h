// Ctrl-C and termination requests: a stream notices them between two blocks, stops cleanly and writes
// what it has taken, rather than leaving the module streaming behind a killed process.
#pragma once

namespace qxacq {

void CatchInterrupts();
bool Interrupted();

} // namespace qxacq
