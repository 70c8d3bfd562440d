// What each DAC channel of a virtual module put out, and from when: about a second of words per channel,
// each stamped with its instant in module ticks, so that an ADC input wired to a DAC output reads what
// that output held at the instant of a sample. Writers are serialised by the DAC stream's lock; readers
// take no lock, since the ADC stream engine asks at every sample of a looped channel.
#pragma once

#include <atomic>
#include <cstdint>

namespace sim {

// Entries kept per channel: more than a second at the fastest rate one DAC channel is fed at.
constexpr std::uint32_t kDacHistoryEntries = 1u << 17;

class DacHistory {
  public:
    DacHistory() = default;
    ~DacHistory();
    DacHistory(const DacHistory &) = delete;
    DacHistory &operator=(const DacHistory &) = delete;

    // The channel (0 or 1) puts out code from tick on; ticks never fall below those recorded before.
    void Record(unsigned channel, std::int64_t tick, std::int16_t code);
    // Removes what was recorded for tick or later on both channels: words planned that will not play.
    void ForgetFrom(std::int64_t tick);

    // The code the channel held at tick: its last entry not after it, 0 before any. Safe from any thread.
    std::int16_t CodeAt(unsigned channel, std::int64_t tick) const;

  private:
    // An entry is its tick above the code's 16 bits; head counts the entries recorded, less forgotten
    // ones. The entries are allocated with the first one, so a module that never outputs pays nothing.
    struct Channel {
        std::atomic<std::atomic<std::uint64_t> *> entries{nullptr};
        std::atomic<std::uint64_t> head{0};
    };
    Channel channels_[2];
};

} // namespace sim
