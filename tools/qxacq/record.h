// What an acquisition took, as far as the picture and the summary need it: the channels of the frame, and
// per channel an envelope of the values, which stays the same size however long the recording runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxacq {

struct RecordedChannel {
    unsigned number;   // the module's channel number
    unsigned gain;     // gain index (E2010: input range index) in effect
    double rangeVolts; // the input range in effect
    std::string label; // column and legend name, unique within the record
    // volts = code * scaleV + offsetV, with or without the stored calibration as the recording converts.
    double scaleV = 0.0, offsetV = 0.0;
    int fullScaleCode = 0; // codes this far from 0 or beyond are at the end of the range: clipped
};

// The lowest and highest value of a run of frames of one channel, and whether any of them was clipped.
struct EnvelopeBin {
    double lo, hi;
    bool clipped;
};

// Frames reduced to at most `capacity` bins per channel: a bin starts as one frame and, whenever the bins
// are all used, neighbours merge and bins cover twice as many frames. Peaks stay visible at any length.
class Envelope {
  public:
    explicit Envelope(std::size_t channels = 0, std::size_t capacity = 2048);

    // One frame: the value and clipping of each channel.
    void Add(const double *volts, const bool *clipped);
    // Frames lost before the next one: the picture shows a gap there.
    void MarkGap() { gaps_.push_back(frames_); }

    std::uint64_t frames() const { return frames_; }
    std::uint64_t framesPerBin() const { return framesPerBin_; }
    // The complete bins and, last, the one being filled.
    std::vector<EnvelopeBin> BinsOf(std::size_t channel) const;
    // The frame indices at which gaps lie.
    const std::vector<std::uint64_t> &gaps() const { return gaps_; }

  private:
    void Merge();

    std::size_t channels_, capacity_;
    std::uint64_t frames_ = 0, framesPerBin_ = 1, inBin_ = 0;
    std::vector<std::vector<EnvelopeBin>> bins_;
    std::vector<EnvelopeBin> open_;
    std::vector<std::uint64_t> gaps_;
};

struct Record {
    std::string title;                     // module and settings, for the picture
    std::vector<RecordedChannel> channels; // in control-table order
    double secondsPerFrame = 0.0;          // between two kept frames, decimation included
    Envelope envelope;

    std::uint64_t frames() const { return envelope.frames(); }
    double TimeOf(double frame) const { return frame * secondsPerFrame; }
};

} // namespace qxacq
