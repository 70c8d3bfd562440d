// The ADC stream engine of the virtual modules.
#include "adc_stream.h"

#include "module.h"

namespace sim {

bool StartAdcStream(Module &) {
    return true;
}
bool StopAdcStream(Module &) {
    return true;
}
bool SubmitRead(Module &, IO_REQUEST_LUSBAPI *request) {
    return request != nullptr;
}
bool CancelAdcIo(Module &, std::uint64_t) {
    return true;
}
void ShutdownAdcStream(Module &) {}

} // namespace sim
