// The choice of the stream's frames that make a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qxacq {

// Picks the frames to keep from blocks of whole frames: waits for the trigger when one is set, then keeps
// every decimation-th frame until the wanted number of frames (counted before decimation) is reached.
class RecordBuilder {
  public:
    struct Trigger {
        std::size_t channelIndex; // position in the frame
        double levelV, thresholdV;
        bool rising;
    };
    // `framesWanted` 0: no end.
    RecordBuilder(std::size_t channels, std::uint64_t framesWanted, unsigned decimation,
                  std::optional<Trigger> trigger);

    // Takes `frames` frames of interleaved codes, and appends the codes of the frames kept to `kept`. The
    // volts of the codes are needed only while the trigger is searched for (may be null otherwise).
    // Returns the block's index of the first frame kept (`frames` when none was).
    std::size_t Take(const short *codes, const double *volts, std::size_t frames, std::vector<short> &kept);

    bool Triggered() const { return !trigger_; }
    bool Complete() const { return wanted_ != 0 && taken_ >= wanted_; }
    std::uint64_t framesTaken() const { return taken_; }
    std::uint64_t framesSearched() const { return searched_; }

  private:
    // The first frame of the block at or after the trigger crossing, or none.
    std::optional<std::size_t> FindTrigger(const std::vector<double> &column);
    void AdvancePhase(std::size_t count);

    std::size_t channels_;
    std::uint64_t wanted_;
    unsigned decimation_;
    std::optional<Trigger> trigger_;
    std::optional<double> lastSearched_; // the trigger channel's last value before this block
    std::uint64_t taken_ = 0, searched_ = 0;
    std::size_t phase_ = 0; // the position of the next kept frame in the next block
};

} // namespace qxacq
