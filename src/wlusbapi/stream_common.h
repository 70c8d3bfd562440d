// What the ADC and DAC streams share: the sizing of a ring and its packets, and the rings' lock callbacks.
#pragma once

#include <cstdint>

// Ring size: the smallest power of two not below bufSizeRequest, which must be even and at least 1024.
// Packet size: packetRequest, lowered to half the ring, raised to 32, rounded up to a multiple of 32.
// False when the request is refused or its ring could not be addressed (beyond 2^31 samples).
bool StreamSizes(std::uint32_t bufSizeRequest, std::uint32_t packetRequest, std::uint32_t *bufSize,
                 std::uint32_t *packetSize);

// The lock callbacks of the ADC ring (rdCritSection) and of the DAC ring (wrCritSection).
void f_RdEnterCritSect();
void f_RdLeaveCritSect();
void f_WrEnterCritSect();
void f_WrLeaveCritSect();
