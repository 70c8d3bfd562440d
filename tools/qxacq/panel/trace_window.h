// The trace window of the panel: the latest frames of every channel reduced to at most kMostColumns
// columns, each the lowest and highest code of its run of frames with their sum and sum of squares, so
// that the page draws a min/max envelope and the statistics count every sample, whatever the rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxacq::panel {

constexpr std::size_t kMostColumns = 2000;

// Every sample of one channel within the window, in codes.
struct CodeStats {
    int lo = 0, hi = 0;
    double mean = 0.0, meanSquare = 0.0;
    std::uint64_t samples = 0;
};

class TraceWindow {
  public:
    // A window of `windowFrames` frames: columns of ceil(windowFrames / kMostColumns) frames each.
    TraceWindow(std::size_t channels, std::uint64_t windowFrames);

    // Takes `frames` whole frames of interleaved codes.
    void Take(const short *codes, std::size_t frames);
    // Frames were lost before the next one: its column is marked.
    void MarkGap() { gapPending_ = true; }

    std::uint64_t framesPerColumn() const { return perColumn_; }
    std::size_t capacity() const { return capacity_; }
    // Columns completed since the window was made, to tell whether anything new came.
    std::uint64_t columnsDone() const { return done_; }

    // Appends the complete columns, oldest first, in the layout that the page reads (panel.js): a header
    // of eight little-endian 32-bit words (kind 1, generation, channels, columns, capacity, frames per
    // column, columns done low and high word), then per channel the lowest codes and the highest codes as
    // 16-bit integers, then per channel one byte a column: bit 0 clipped (at or beyond fullScale), bit 1
    // data lost before it.
    void AppendFrame(std::string &out, std::uint32_t generation, const std::vector<int> &fullScale) const;
    // The statistics of the window's complete columns.
    std::vector<CodeStats> Statistics() const;

  private:
    struct Cell {
        int lo, hi;
        std::int64_t sum, sumSquares;
    };
    void CloseColumn();

    std::size_t channels_;
    std::uint64_t perColumn_;
    std::size_t capacity_;
    std::vector<Cell> cells_;        // capacity_ columns of channels_ cells, a ring
    std::vector<std::uint8_t> gaps_; // per column of the ring
    std::vector<Cell> open_;         // the column being filled
    std::uint64_t inOpen_ = 0, done_ = 0;
    bool gapPending_ = false, openGap_ = false;
};

} // namespace qxacq::panel
