// CSV and .npy writers.
#include "data_writer.h"

#include <cstdio>

#include "text.h"

namespace qxacq {
namespace {

constexpr std::size_t kNpyHeaderBytes = 128;

class CsvWriter : public DataWriter {
  public:
    CsvWriter(const std::string &path, const std::vector<RecordedChannel> &channels, double secondsPerFrame,
              bool codes)
        : DataWriter(path), channels_(channels.size()), secondsPerFrame_(secondsPerFrame), codes_(codes) {
        std::string header = "time_s";
        for (const RecordedChannel &c : channels)
            header += "," + c.label + "_V";
        if (codes)
            for (const RecordedChannel &c : channels)
                header += "," + c.label + "_code";
        header += "\n";
        std::fputs(header.c_str(), file_.get());
    }

  protected:
    void Write(const short *codes, const double *volts, std::size_t frames) override {
        char row[64];
        std::FILE *f = file_.get();
        for (std::size_t i = 0; i < frames; ++i, ++frame_) {
            std::snprintf(row, sizeof row, "%.9g", static_cast<double>(frame_) * secondsPerFrame_);
            std::fputs(row, f);
            for (std::size_t c = 0; c < channels_; ++c) {
                std::snprintf(row, sizeof row, ",%.7g", volts[i * channels_ + c]);
                std::fputs(row, f);
            }
            for (std::size_t c = 0; codes_ && c < channels_; ++c) {
                std::snprintf(row, sizeof row, ",%d", codes[i * channels_ + c]);
                std::fputs(row, f);
            }
            std::fputc('\n', f);
        }
    }

  private:
    std::size_t channels_;
    double secondsPerFrame_;
    bool codes_;
    std::uint64_t frame_ = 0;
};

class NpyWriter : public DataWriter {
  public:
    NpyWriter(const std::string &path, std::size_t channels) : DataWriter(path), channels_(channels) {
        const std::string header = NpyHeader(0, channels);
        std::fwrite(header.data(), 1, header.size(), file_.get());
    }

    // The data first, on the storage, then the count that makes it part of the array: whichever header
    // a power loss leaves, the frames it counts are in the file.
    bool Flush() override {
        if (!file_.Sync()) return false;
        if (frames() == flushedFrames_) return true;
        flushedFrames_ = frames();
        return file_.Rewrite(0, NpyHeader(flushedFrames_, channels_));
    }

  protected:
    void Write(const short *codes, const double *, std::size_t frames) override {
        // Little-endian on every host that runs the library (x86).
        std::fwrite(codes, sizeof(short), frames * channels_, file_.get());
    }

    void Recount() override { file_.Rewrite(0, NpyHeader(frames(), channels_)); }

  private:
    std::size_t channels_;
    std::uint64_t flushedFrames_ = 0;
};

} // namespace

const char *ExtensionOf(DataFormat format) {
    return format == DataFormat::Npy ? "npy" : "csv";
}

std::unique_ptr<DataWriter> MakeCsvWriter(const std::string &path,
                                          const std::vector<RecordedChannel> &channels,
                                          double secondsPerFrame, bool codes) {
    return std::make_unique<CsvWriter>(path, channels, secondsPerFrame, codes);
}

std::unique_ptr<DataWriter> MakeNpyWriter(const std::string &path, std::size_t channels) {
    return std::make_unique<NpyWriter>(path, channels);
}

std::string NpyHeader(std::uint64_t frames, std::size_t channels) {
    std::string dict = Format("{'descr': '<i2', 'fortran_order': False, 'shape': (%llu, %zu), }",
                              static_cast<unsigned long long>(frames), channels);
    const std::size_t dictBytes = kNpyHeaderBytes - 10;
    dict.resize(dictBytes - 1, ' ');
    dict += '\n';
    std::string header("\x93NUMPY\x01\x00", 8);
    header += static_cast<char>(dictBytes & 0xFF);
    header += static_cast<char>(dictBytes >> 8);
    return header + dict;
}

} // namespace qxacq
