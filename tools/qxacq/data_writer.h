// The files a recording writes as the frames arrive: the data as CSV or as a NumPy array, and beside it
// the run's settings as JSON. Each writer is fed whole frames of interleaved ADC codes (and their volts)
// and flushed now and then, so that a file cut short stays readable up to its last flush.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output_file.h"
#include "record.h"

namespace qxacq {

enum class DataFormat { Csv, Npy };

// The extension of the format's file: "csv" or "npy".
const char *ExtensionOf(DataFormat format);

class DataWriter {
  public:
    explicit DataWriter(const std::string &path) : file_(path) {}
    virtual ~DataWriter() = default;
    DataWriter(const DataWriter &) = delete;
    DataWriter &operator=(const DataWriter &) = delete;

    // Writes `frames` frames of interleaved codes and their volts and hands them to the system; true
    // when all their bytes went through, and only then do they count as written. The first is the
    // stream's frame `firstFrame` counted from the record's start.
    bool Put(const short *codes, const double *volts, std::size_t frames, std::uint64_t firstFrame) {
        Write(codes, volts, frames, firstFrame);
        if (!file_.Flush()) return false;
        frames_ += frames;
        return true;
    }
    // The frames whose bytes the system took.
    std::uint64_t frames() const { return frames_; }
    // Makes what was written readable from the file as it stands, also after a power loss.
    virtual bool Flush() { return file_.Sync(); }
    // Ends the file under its temporary name: after a failed write cut back to the frames counted, so that
    // it holds exactly those. True when it is whole.
    bool Close() {
        if (file_.ok()) Flush();
        if (!file_.ok() && file_.CutBack()) Recount();
        return file_.Close();
    }
    bool Commit() { return Close() && file_.Publish(); }
    void Discard() { file_.Discard(); }
    OutputFile &file() { return file_; }

  protected:
    // `frames` frames of interleaved codes and their volts, channel after channel; the first is the
    // stream's frame `firstFrame`.
    virtual void Write(const short *codes, const double *volts, std::size_t frames,
                       std::uint64_t firstFrame) = 0;
    // After a cut: makes the file's own account of its length agree with frames().
    virtual void Recount() {}

    OutputFile file_;

  private:
    std::uint64_t frames_ = 0;
};

// Header "time_s,ch0_V,...", with "ch0_code,..." after the volts when `codes` is set; then one row per
// frame: its time in seconds from the record's first frame (the stream's frame number, lost frames
// included, times `secondsPerStreamFrame`), each channel in volts, and the codes. Rows are `decimation`
// stream frames apart where no frames were lost.
std::unique_ptr<DataWriter> MakeCsvWriter(const std::string &path,
                                          const std::vector<RecordedChannel> &channels,
                                          double secondsPerStreamFrame, unsigned decimation, bool codes);

// A NumPy .npy file (format version 1.0) of little-endian int16 codes shaped (frames, channels) in C
// order. Its header has a fixed length of 128 bytes, and every flush rewrites the frame count in it.
std::unique_ptr<DataWriter> MakeNpyWriter(const std::string &path, std::size_t channels);

// The .npy header for that many frames: the magic string, version 1.0, and the header dictionary padded
// with spaces to 128 bytes in all.
std::string NpyHeader(std::uint64_t frames, std::size_t channels);

} // namespace qxacq
