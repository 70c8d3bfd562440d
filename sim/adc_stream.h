// The ADC stream engine of a virtual module: queued read requests filled at the applied rate.
#pragma once

#include <cstdint>

#include "vendor/lusbapi.h"

namespace sim {

struct Module;

struct AdcStream {};

bool StartAdcStream(Module &m);
bool StopAdcStream(Module &m);
bool SubmitRead(Module &m, IO_REQUEST_LUSBAPI *request);
// Retires the requests that thread threadId queued; they are never written again.
bool CancelAdcIo(Module &m, std::uint64_t threadId);
// Ends the engine for good, before the module goes away.
void ShutdownAdcStream(Module &m);

} // namespace sim
