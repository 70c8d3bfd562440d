// What the ADC and DAC streams share: the sizing of a ring and its packets, the setting up and releasing
// of a stream's blocks, the stop of its service thread, and the rings' lock callbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "circularbuf.h"
#include "platform.h"

// Starts, stops, opens and closes run one at a time for each stream: a stream's start and stop hold its
// control lock for their whole run, an open or a close holds both. Nothing else takes these locks, and
// none is taken while a ring's lock is held. The host's data calls only pass through it (RingUse).
struct StreamControl {
    std::mutex lock;
    std::atomic<std::int32_t> ringUsers{0};
};
extern StreamControl adcControl;
extern StreamControl dacControl;

// The stops, for a caller that holds the stream's control lock (the closing steps hold both).
int StopAdcStreamLocked();
int StopDacStreamLocked();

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
// A packet area that transfers may still be pending on is kept for the life of the process instead.
void TearDownStreamStorage(const StreamStorage &s, bool packetsMayBeInUse);

// Keeps a block for the rest of the process, reachable: a transfer that the service thread could
// neither stop nor cancel may still complete into it. At most one set of blocks per such stream.
void KeepForever(const void *block);

// A host call that uses a stream's ring while it exists: it comes in under the stream's control lock,
// when no start or stop is under way, and counts itself as a user; the stop, which holds that lock,
// releases the ring only once no user is left. A user that waits gives up once the stop is asked for.
class RingUse {
  public:
    RingUse(StreamControl &control, CIRBUF_Param *const &ringParam);
    ~RingUse();
    RingUse(const RingUse &) = delete;
    RingUse &operator=(const RingUse &) = delete;
    // False when there was no ring to use.
    explicit operator bool() const { return inUse_; }

  private:
    StreamControl &control_;
    bool inUse_;
};

// Returns once no host call uses the stream's ring; the caller holds the control lock.
void AwaitNoRingUsers(StreamControl &control);

// Asks a service thread to stop and returns once it has finished its last step and ended.
void StopServiceThread(platform::ThreadHandle thread, std::atomic<std::int32_t> &stopRequest,
                       const std::atomic<std::int32_t> &complete);

// The lock callbacks of the ADC ring (rdCritSection) and of the DAC ring (wrCritSection).
void f_RdEnterCritSect();
void f_RdLeaveCritSect();
void f_WrEnterCritSect();
void f_WrLeaveCritSect();
