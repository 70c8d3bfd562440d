// The envelope of a record.
#include "record.h"

#include <algorithm>

namespace qxacq {

// Keeps the extremes of a signal of any length in a bounded number of bins. Add widens open_ frame
// by frame, moves it to bins_ once framesPerBin_ frames are in, and calls Merge when capacity_ is
// reached. The capacity is rounded down to an even number, at least 2 (5 becomes 4), so that each
// bin has a partner to merge with.
Envelope::Envelope(std::size_t channels, std::size_t capacity)
    : channels_(channels), capacity_(std::max<std::size_t>(capacity, 2) & ~std::size_t{1}), bins_(channels),
      open_(channels) {}

void Envelope::Add(const double *volts, const bool *clipped) {
    for (std::size_t c = 0; c < channels_; ++c) {
        EnvelopeBin &b = open_[c];
        if (inBin_ == 0) {
            b = {volts[c], volts[c], clipped[c]};
            continue;
        }
        b.lo = std::min(b.lo, volts[c]);
        b.hi = std::max(b.hi, volts[c]);
        b.clipped = b.clipped || clipped[c];
    }
    ++frames_;
    if (++inBin_ < framesPerBin_) return;
    for (std::size_t c = 0; c < channels_; ++c)
        bins_[c].push_back(open_[c]);
    inBin_ = 0;
    // Merging waits for a completed bin, so the doubled length applies from the next bin's first
    // frame.
    if (channels_ != 0 && bins_[0].size() == capacity_) Merge();
}

void Envelope::Merge() {
    for (std::vector<EnvelopeBin> &bins : bins_) {
        for (std::size_t i = 0; i < bins.size() / 2; ++i) {
            const EnvelopeBin &a = bins[2 * i], &b = bins[2 * i + 1];
            bins[i] = {std::min(a.lo, b.lo), std::max(a.hi, b.hi), a.clipped || b.clipped};
        }
        bins.resize(bins.size() / 2);
    }
    framesPerBin_ *= 2;
}

std::vector<EnvelopeBin> Envelope::BinsOf(std::size_t channel) const {
    std::vector<EnvelopeBin> bins = bins_[channel];
    // This last bin may cover fewer frames than framesPerBin_.
    if (inBin_ != 0) bins.push_back(open_[channel]);
    return bins;
}

} // namespace qxacq
