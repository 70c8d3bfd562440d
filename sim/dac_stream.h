// The DAC stream engine of a virtual module: queued write requests taken at the DAC rate.
#pragma once

#include <cstdint>

#include "vendor/lusbapi.h"

namespace sim {

struct Module;

struct DacStream {};

bool StartDacStream(Module &m);
bool StopDacStream(Module &m);
bool SubmitWrite(Module &m, IO_REQUEST_LUSBAPI *request);
// Retires the requests that thread threadId queued; they are never read again.
bool CancelDacIo(Module &m, std::uint64_t threadId);
void ShutdownDacStream(Module &m);

} // namespace sim
