// The DAC stream engine of the virtual modules.
#include "dac_stream.h"

#include "module.h"

namespace sim {

bool StartDacStream(Module &) {
    return true;
}
bool StopDacStream(Module &) {
    return true;
}
bool SubmitWrite(Module &, IO_REQUEST_LUSBAPI *request) {
    return request != nullptr;
}
bool CancelDacIo(Module &, std::uint64_t) {
    return true;
}
void ShutdownDacStream(Module &) {}

} // namespace sim
