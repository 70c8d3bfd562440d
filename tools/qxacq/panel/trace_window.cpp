// The panel's trace window. The reader thread takes frames into it and the server's thread reads it,
// both under the live module's lock.
#include "trace_window.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace qxacq::panel {
namespace {

// Low byte first whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
void AppendWord(std::string &out, std::uint32_t word) {
    const char bytes[4] = {static_cast<char>(word & 0xFF), static_cast<char>((word >> 8) & 0xFF),
                           static_cast<char>((word >> 16) & 0xFF), static_cast<char>(word >> 24)};
    out.append(bytes, 4);
}

// Two's complement, low byte first: -2 goes out as FE FF.
void AppendCode(std::string &out, int code) {
    const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(code));
    out.push_back(static_cast<char>(bits & 0xFF));
    out.push_back(static_cast<char>(bits >> 8));
}

} // namespace

// Both divisions round up, so the columns cover at least the window. If kMostColumns were 1000,
// 2500 frames would give 3 frames per column and 834 columns, or 2502 frames. The lower bound of 1
// keeps a window of 0 frames from dividing by zero. Each initializer uses the ones before it, so
// the class must declare the members in this order.
TraceWindow::TraceWindow(std::size_t channels, std::uint64_t windowFrames)
    : channels_(channels),
      perColumn_(std::max<std::uint64_t>(1, (windowFrames + kMostColumns - 1) / kMostColumns)),
      capacity_(
          static_cast<std::size_t>(std::max<std::uint64_t>(1, (windowFrames + perColumn_ - 1) / perColumn_))),
      cells_(capacity_ * channels), gaps_(capacity_), open_(channels, Cell{INT_MAX, INT_MIN, 0, 0}) {}

// The codes are interleaved, one per channel in each frame. The input is cut where columns fill
// up: with 100 frames per column and 70 in the open one, 250 frames are taken as 30, 100, 100 and
// 20, and the last 20 wait in the open column.
void TraceWindow::Take(const short *codes, std::size_t frames) {
    while (frames > 0) {
        // A partly filled column is closed early, so that no column mixes samples from both sides
        // of a gap. The mark goes to the first column after it.
        if (gapPending_ && inOpen_ != 0) CloseColumn();
        if (gapPending_) {
            openGap_ = true;
            gapPending_ = false;
        }
        const std::size_t run =
            static_cast<std::size_t>(std::min<std::uint64_t>(frames, perColumn_ - inOpen_));
        for (std::size_t c = 0; c < channels_; ++c) {
            int lo = open_[c].lo, hi = open_[c].hi;
            // 64 bits are needed: the square of -32768 is 2^30, which fits an int, but two of them
            // added do not.
            std::int64_t sum = 0, squares = 0;
            const short *p = codes + c;
            for (std::size_t f = 0; f < run; ++f, p += channels_) {
                const int v = *p;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                sum += v;
                squares += v * v;
            }
            open_[c] = Cell{lo, hi, open_[c].sum + sum, open_[c].sumSquares + squares};
        }
        codes += run * channels_;
        frames -= run;
        inOpen_ += run;
        if (inOpen_ == perColumn_) CloseColumn();
    }
}

void TraceWindow::CloseColumn() {
    // done_ counts every column ever closed, so the remainder picks the oldest slot once the ring
    // is full.
    const std::size_t slot = static_cast<std::size_t>(done_ % capacity_);
    std::copy(open_.begin(), open_.end(), cells_.begin() + static_cast<std::ptrdiff_t>(slot * channels_));
    gaps_[slot] = openGap_ ? 1 : 0;
    // The extremes start reversed, so the first sample replaces both.
    std::fill(open_.begin(), open_.end(), Cell{INT_MAX, INT_MIN, 0, 0});
    openGap_ = false;
    inOpen_ = 0;
    ++done_;
}

void TraceWindow::AppendFrame(std::string &out, std::uint32_t generation,
                              const std::vector<int> &fullScale) const {
    const std::size_t columns = static_cast<std::size_t>(std::min<std::uint64_t>(done_, capacity_));
    // The slot of the oldest column kept. With a capacity of 5 and 12 columns closed, it is 7 % 5
    // = 2, and the slots are read as 2, 3, 4, 0, 1.
    const std::size_t first = static_cast<std::size_t>((done_ - columns) % capacity_);
    const std::uint32_t header[8] = {1,
                                     generation,
                                     static_cast<std::uint32_t>(channels_),
                                     static_cast<std::uint32_t>(columns),
                                     static_cast<std::uint32_t>(capacity_),
                                     static_cast<std::uint32_t>(perColumn_),
                                     static_cast<std::uint32_t>(done_ & 0xFFFFFFFFu),
                                     static_cast<std::uint32_t>(done_ >> 32)};
    // Five bytes per column and channel: two for the low, two for the high and one for the flags.
    // The flags follow the codes of all channels.
    out.reserve(out.size() + sizeof header + columns * channels_ * 5);
    for (std::uint32_t word : header)
        AppendWord(out, word);
    auto cell = [&](std::size_t column, std::size_t channel) -> const Cell & {
        return cells_[((first + column) % capacity_) * channels_ + channel];
    };
    for (std::size_t c = 0; c < channels_; ++c) {
        for (std::size_t i = 0; i < columns; ++i)
            AppendCode(out, cell(i, c).lo);
        for (std::size_t i = 0; i < columns; ++i)
            AppendCode(out, cell(i, c).hi);
    }
    for (std::size_t c = 0; c < channels_; ++c) {
        // A channel without a full scale gets a limit that no 16-bit code reaches, so it never
        // shows as clipped.
        const int limit = c < fullScale.size() ? fullScale[c] : INT_MAX;
        for (std::size_t i = 0; i < columns; ++i) {
            const Cell &x = cell(i, c);
            const bool clipped = x.lo <= -limit || x.hi >= limit;
            // Bit 0 marks clipping in this channel, bit 1 a gap before the column, which is
            // repeated for every channel; 3 means both.
            out.push_back(static_cast<char>((clipped ? 1 : 0) | (gaps_[(first + i) % capacity_] ? 2 : 0)));
        }
    }
}

// Covers the closed columns only. Their order does not matter for extremes and sums, so the slots
// are read from 0 without finding the oldest; before the ring is full, the filled ones are the
// first. With none closed, the entries stay as constructed.
std::vector<CodeStats> TraceWindow::Statistics() const {
    const std::size_t columns = static_cast<std::size_t>(std::min<std::uint64_t>(done_, capacity_));
    std::vector<CodeStats> stats(channels_);
    if (columns == 0) return stats;
    const double samples = static_cast<double>(columns) * static_cast<double>(perColumn_);
    for (std::size_t c = 0; c < channels_; ++c) {
        int lo = INT_MAX, hi = INT_MIN;
        double sum = 0.0, squares = 0.0;
        for (std::size_t i = 0; i < columns; ++i) {
            const Cell &x = cells_[i * channels_ + c];
            lo = std::min(lo, x.lo);
            hi = std::max(hi, x.hi);
            sum += static_cast<double>(x.sum);
            squares += static_cast<double>(x.sumSquares);
        }
        stats[c] = CodeStats{lo, hi, sum / samples, squares / samples, columns * perColumn_};
    }
    return stats;
}

} // namespace qxacq::panel
