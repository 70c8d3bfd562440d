// What the ADC and DAC streams share: ring and packet sizing, their blocks, the stop of a service thread,
// and the rings' lock callbacks.
#include "stream_common.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "last_error.h"
#include "quovex.h"
#include "state.h"

namespace {

constexpr std::uint32_t kMinRingSize = QX_STREAM_MIN_RING;
constexpr std::uint32_t kLargestRing = QX_STREAM_MAX_RING;
constexpr std::uint32_t kPacketGranule = QX_STREAM_PACKET_GRANULE;
constexpr std::uint32_t kStopPollMs = 20;
// A user of a ring that a stop waits for is either copying or notices the stop within its own poll step.
constexpr std::uint32_t kUserPollMs = 1;

std::mutex keptLock;
std::vector<const void *> &KeptBlocks() {
    static std::vector<const void *> *kept = new std::vector<const void *>();
    return *kept;
}

// Null when the samples' bytes do not fit the address space or the memory is not there. Zeroed, so that
// the system commits the pages now rather than while a service thread races the module.
std::unique_ptr<std::int16_t[]> AllocateSamples(std::uint64_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(std::int16_t)) return nullptr;
    return std::unique_ptr<std::int16_t[]>(new (std::nothrow)
                                               std::int16_t[static_cast<std::size_t>(count)]());
}

} // namespace

StreamControl adcControl;
StreamControl dacControl;

bool StreamSizes(std::uint32_t bufSizeRequest, std::uint32_t packetRequest, std::uint32_t *bufSize,
                 std::uint32_t *packetSize) {
    if (bufSizeRequest < kMinRingSize || bufSizeRequest % 2 != 0 || bufSizeRequest > kLargestRing)
        return false;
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

int RefuseRingSize(const char *function, std::uint32_t bufSizeRequest) {
    if (bufSizeRequest % 2 != 0) return Fail(QX_ERR_ARGUMENT, function, "_bufSize %u is odd", bufSizeRequest);
    if (bufSizeRequest < kMinRingSize)
        return Fail(QX_ERR_ARGUMENT, function, "_bufSize %u is below %u", bufSizeRequest, kMinRingSize);
    return Fail(QX_ERR_ARGUMENT, function, "_bufSize %u is above %u", bufSizeRequest, kLargestRing);
}

int RefuseStorage(const char *function, std::uint32_t ringSize, std::uint32_t packets,
                  std::uint32_t packetSize) {
    return Fail(QX_ERR_OUT_OF_MEMORY, function, "no memory for a ring of %u samples and %u packets of %u",
                ringSize, packets, packetSize);
}

bool SetUpStreamStorage(const StreamStorage &s, std::uint32_t ringSize, std::uint64_t packetWords) {
    std::unique_ptr<std::int16_t[]> ring = AllocateSamples(ringSize);
    std::unique_ptr<std::int16_t[]> packets = AllocateSamples(packetWords);
    std::unique_ptr<CIRBUF_Param> ringParam(new (std::nothrow) CIRBUF_Param{});
    if (!ring || !packets || !ringParam) return false;
    CIRBUF_Init(ringSize, ringParam.get());
    platform::InitCriticalSection(&s.lock);
    ringParam->EnterCriticalSection = s.enterLock;
    ringParam->LeaveCriticalSection = s.leaveLock;
    s.ring = ring.release();
    s.packets = packets.release();
    s.ringParam = ringParam.release();
    return true;
}

void TearDownStreamStorage(const StreamStorage &s, bool packetsMayBeInUse) {
    platform::DeleteCriticalSection(&s.lock);
    delete[] s.ring;
    if (packetsMayBeInUse)
        KeepForever(s.packets);
    else
        delete[] s.packets;
    delete s.ringParam;
    s.ring = nullptr;
    s.packets = nullptr;
    s.ringParam = nullptr;
}

void KeepForever(const void *block) {
    std::lock_guard<std::mutex> guard(keptLock);
    KeptBlocks().push_back(block);
}

RingUse::RingUse(StreamControl &control, CIRBUF_Param *const &ringParam) : control_(control) {
    std::lock_guard<std::mutex> guard(control.lock);
    inUse_ = ringParam != nullptr;
    if (inUse_) control.ringUsers.fetch_add(1);
}

RingUse::~RingUse() {
    if (inUse_) control_.ringUsers.fetch_sub(1);
}

void AwaitNoRingUsers(StreamControl &control) {
    while (control.ringUsers.load() != 0)
        platform::SleepMs(kUserPollMs);
}

void StopServiceThread(platform::ThreadHandle thread, std::atomic<std::int32_t> &stopRequest,
                       const std::atomic<std::int32_t> &complete) {
    stopRequest.store(1);
    while (!complete.load())
        platform::SleepMs(kStopPollMs);
    platform::JoinThread(thread);
}

void f_RdEnterCritSect() {
    platform::EnterCriticalSection(&rdCritSection);
}
void f_RdLeaveCritSect() {
    platform::LeaveCriticalSection(&rdCritSection);
}
void f_WrEnterCritSect() {
    platform::EnterCriticalSection(&wrCritSection);
}
void f_WrLeaveCritSect() {
    platform::LeaveCriticalSection(&wrCritSection);
}
