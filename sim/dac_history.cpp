// The DAC output history: per channel a ring of time-stamped codes, searched by tick.
#include "dac_history.h"

namespace sim {
namespace {

constexpr std::uint64_t kIndexMask = kDacHistoryEntries - 1;
// A reader leaves the oldest entries of the ring alone: the writer may overwrite them meanwhile.
constexpr std::uint64_t kSearchedEntries = kDacHistoryEntries - kDacHistoryEntries / 8;

std::uint64_t Packed(std::int64_t tick, std::int16_t code) {
    const std::uint64_t t = tick > 0 ? static_cast<std::uint64_t>(tick) : 0;
    return (t << 16) | static_cast<std::uint16_t>(code);
}

std::int64_t TickOf(std::uint64_t entry) {
    return static_cast<std::int64_t>(entry >> 16);
}

std::int16_t CodeOf(std::uint64_t entry) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(entry & 0xFFFF));
}

std::uint64_t EntryAt(const std::atomic<std::uint64_t> *entries, std::uint64_t index) {
    return entries[index & kIndexMask].load(std::memory_order_relaxed);
}

// The first index in [low, high) whose entry's tick is tick or later; high when there is none.
std::uint64_t FirstAtOrAfter(const std::atomic<std::uint64_t> *entries, std::uint64_t low, std::uint64_t high,
                             std::int64_t tick) {
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (TickOf(EntryAt(entries, middle)) < tick)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

std::uint64_t OldestSearched(std::uint64_t head) {
    return head > kSearchedEntries ? head - kSearchedEntries : 0;
}

} // namespace

DacHistory::~DacHistory() {
    for (Channel &c : channels_)
        delete[] c.entries.load();
}

void DacHistory::Record(unsigned channel, std::int64_t tick, std::int16_t code) {
    Channel &c = channels_[channel & 1u];
    std::atomic<std::uint64_t> *entries = c.entries.load(std::memory_order_relaxed);
    if (!entries) {
        entries = new std::atomic<std::uint64_t>[kDacHistoryEntries];
        c.entries.store(entries, std::memory_order_release);
    }
    const std::uint64_t head = c.head.load(std::memory_order_relaxed);
    entries[head & kIndexMask].store(Packed(tick, code), std::memory_order_relaxed);
    c.head.store(head + 1, std::memory_order_release);
}

void DacHistory::ForgetFrom(std::int64_t tick) {
    for (Channel &c : channels_) {
        const std::atomic<std::uint64_t> *entries = c.entries.load(std::memory_order_relaxed);
        if (!entries) continue;
        const std::uint64_t head = c.head.load(std::memory_order_relaxed);
        c.head.store(FirstAtOrAfter(entries, OldestSearched(head), head, tick), std::memory_order_release);
    }
}

std::int16_t DacHistory::CodeAt(unsigned channel, std::int64_t tick) const {
    const Channel &c = channels_[channel & 1u];
    const std::uint64_t head = c.head.load(std::memory_order_acquire);
    const std::atomic<std::uint64_t> *entries = c.entries.load(std::memory_order_acquire);
    if (!entries || head == 0) return 0;
    const std::uint64_t oldest = OldestSearched(head);
    const std::uint64_t after = FirstAtOrAfter(entries, oldest, head, tick + 1);
    // Before the oldest entry kept the channel held what that entry says, unless nothing came before it.
    if (after == oldest) return oldest == 0 ? 0 : CodeOf(EntryAt(entries, oldest));
    return CodeOf(EntryAt(entries, after - 1));
}

} // namespace sim
