// Ctrl-C, termination requests, a closed terminal and a closed pipe: a stream notices them between two
// blocks, stops cleanly and keeps what it has taken, rather than leaving the module streaming behind a
// killed process.
#pragma once

namespace qxacq {

void CatchInterrupts();
bool Interrupted();

} // namespace qxacq
