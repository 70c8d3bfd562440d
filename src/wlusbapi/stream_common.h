// What the ADC and DAC streams share: the sizing of a ring and its packets, the setting up and releasing
// of a stream's blocks, the stop of its service thread, and the rings' lock callbacks.
#pragma once

#include <atomic>
#include <cstdint>

#include "circularbuf/circularbuf.h"
#include "platform/platform.h"

// Ring size: the smallest power of two not below bufSizeRequest, which must be even and at least 1024.
// Packet size: packetRequest, lowered to half the ring, raised to 32, rounded up to a multiple of 32.
// False when the request is refused or its ring could not be addressed (beyond 2^31 samples).
bool StreamSizes(std::uint32_t bufSizeRequest, std::uint32_t packetRequest, std::uint32_t *bufSize,
                 std::uint32_t *packetSize);

// Why a ring request was refused: its size is odd, below the smallest ring or above the largest; returns 0.
int RefuseRingSize(const char *function, std::uint32_t bufSizeRequest);
// Why a stream's blocks could not be had; returns 0.
int RefuseStorage(const char *function, std::uint32_t ringSize, std::uint32_t packets,
                  std::uint32_t packetSize);

// One stream's blocks and ring lock, as the library-wide variables of its direction hold them.
struct StreamStorage {
    std::int16_t *&ring;
    std::int16_t *&packets;
    CIRBUF_Param *&ringParam;
    platform::CriticalSection &lock;
    void (*enterLock)();
    void (*leaveLock)();
};

// Allocates a ring of ringSize samples, a packet area of packetWords and the ring's record, initialises
// the ring and its lock, and stores them into the stream's variables. False, with nothing allocated, when
// the memory is not there.
bool SetUpStreamStorage(const StreamStorage &s, std::uint32_t ringSize, std::uint64_t packetWords);

// Releases what SetUpStreamStorage made and deletes the lock; only once no thread uses them any more.
void TearDownStreamStorage(const StreamStorage &s);

// Asks a service thread to stop and returns once it has finished its last step and ended.
void StopServiceThread(platform::ThreadHandle thread, std::atomic<std::int32_t> &stopRequest,
                       const std::atomic<std::int32_t> &complete);

// The lock callbacks of the ADC ring (rdCritSection) and of the DAC ring (wrCritSection).
void f_RdEnterCritSect();
void f_RdLeaveCritSect();
void f_WrEnterCritSect();
void f_WrLeaveCritSect();
