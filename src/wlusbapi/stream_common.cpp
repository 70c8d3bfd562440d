// Ring and packet sizing and the rings' lock callbacks, shared by the ADC and DAC streams.
#include "stream_common.h"

#include "state.h"

namespace {

constexpr std::uint32_t kMinRingSize = 1024;
constexpr std::uint32_t kLargestRing = std::uint32_t{1} << 31;
constexpr std::uint32_t kPacketGranule = 32;

} // namespace

bool StreamSizes(std::uint32_t bufSizeRequest, std::uint32_t packetRequest, std::uint32_t *bufSize,
                 std::uint32_t *packetSize) {
    if (bufSizeRequest < kMinRingSize || bufSizeRequest % 2 != 0 || bufSizeRequest > kLargestRing) return false;
    std::uint32_t ring = 1;
    do {
        ring *= 2;
    } while (ring < bufSizeRequest);
    std::uint32_t packet = packetRequest > ring / 2 ? ring / 2 : packetRequest;
    if (packet < kPacketGranule) packet = kPacketGranule;
    packet = (packet + kPacketGranule - 1) / kPacketGranule * kPacketGranule;
    *bufSize = ring;
    *packetSize = packet;
    return true;
}

void f_RdEnterCritSect() { platform::EnterCriticalSection(&rdCritSection); }
void f_RdLeaveCritSect() { platform::LeaveCriticalSection(&rdCritSection); }
void f_WrEnterCritSect() { platform::EnterCriticalSection(&wrCritSection); }
void f_WrLeaveCritSect() { platform::LeaveCriticalSection(&wrCritSection); }
