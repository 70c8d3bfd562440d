// The trigger search and the decimation of the frames a recording keeps.
#include "record_builder.h"

#include <algorithm>

#include "quovex.h"

namespace qxacq {

// Selects frames from successive blocks, carrying its state from one block to the next. While a
// trigger is set, Take searches each block through FindTrigger and keeps nothing until a crossing
// is found; that frame then becomes the first one counted. From there it copies every
// decimation_-th frame, and AdvancePhase carries the spacing across the block's end.
RecordBuilder::RecordBuilder(std::size_t channels, std::uint64_t framesWanted, unsigned decimation,
                             std::optional<Trigger> trigger)
    : channels_(channels), wanted_(framesWanted), decimation_(decimation), trigger_(trigger) {}

std::optional<std::size_t> RecordBuilder::FindTrigger(const std::vector<double> &column) {
    // The last value of the block before leads the search, so that a crossing between two blocks is
    // found; the search never reports its first element.
    std::vector<double> data;
    if (lastSearched_) data.push_back(*lastSearched_);
    data.insert(data.end(), column.begin(), column.end());
    double value = 0.0;
    unsigned char found = 0;
    std::uint32_t index =
        QX_DetectTrigPointIdx(data.data(), static_cast<std::uint32_t>(data.size()), trigger_->rising ? 1 : 0,
                              trigger_->levelV, trigger_->thresholdV, &value, &found);
    const bool led = data.size() > column.size();
    // Stored for the next block's search; back() needs a column that is not empty.
    lastSearched_ = column.back();
    if (!found) return std::nullopt;
    // The prepended value shifts the indices by one: index 5 in data is frame 4 of this block.
    return led ? index - 1 : index;
}

void RecordBuilder::AdvancePhase(std::size_t count) {
    if (count <= phase_) {
        phase_ -= count;
        return;
    }
    // Rounds up to the number of frames kept. With decimation 4, phase 0 and 10 frames, 0, 4 and 8
    // are kept, so kept is 3 and the next phase is 12 - 10 = 2.
    const std::size_t kept = (count - phase_ + decimation_ - 1) / decimation_;
    phase_ = phase_ + kept * decimation_ - count;
}

std::size_t RecordBuilder::Take(const short *codes, const double *volts, std::size_t frames,
                                std::vector<short> &kept) {
    std::size_t first = 0;
    if (trigger_) {
        std::vector<double> column(frames);
        for (std::size_t f = 0; f < frames; ++f)
            column[f] = volts[f * channels_ + trigger_->channelIndex];
        std::optional<std::size_t> at = FindTrigger(column);
        if (!at) {
            searched_ += frames;
            return frames;
        }
        first = *at;
        trigger_.reset();
    }
    std::uint64_t count = frames - first;
    if (wanted_ != 0) count = std::min<std::uint64_t>(count, wanted_ - taken_);
    // A short block can end before the phase is reached; then nothing is kept and `frames` is
    // returned.
    const std::size_t firstKept = first + phase_ < first + count ? first + phase_ : frames;
    for (std::size_t f = first + phase_; f < first + count; f += decimation_)
        kept.insert(kept.end(), codes + f * channels_, codes + (f + 1) * channels_);
    AdvancePhase(static_cast<std::size_t>(count));
    taken_ += count;
    return firstKept;
}

} // namespace qxacq
