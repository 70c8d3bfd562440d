// CSV and .npy writers.
#include "data_writer.h"

#include <cstdio>

#include "csv_format.h"
#include "host.h"
#include "text.h"

namespace qxacq {
namespace {

// Fixed, so that a header with a larger count can replace the old one in place without moving the
// data after it.
constexpr std::size_t kNpyHeaderBytes = 128;

class CsvWriter : public DataWriter {
  public:
    CsvWriter(const std::string &path, const std::vector<RecordedChannel> &channels, const CsvLayout &layout)
        : DataWriter(path), formatter_(layout, host::ProcessorsAvailable()) {
        // One channel "ch0" with codes gives "time_s,ch0_V,ch0_code", the order in which
        // AppendCsvRows lays out a row.
        std::string header = "time_s";
        for (const RecordedChannel &c : channels)
            header += "," + c.label + "_V";
        if (layout.codes)
            for (const RecordedChannel &c : channels)
                header += "," + c.label + "_code";
        header += "\n";
        std::fputs(header.c_str(), file_.get());
    }

  protected:
    void Write(const short *codes, const double *volts, std::size_t frames,
               std::uint64_t firstFrame) override {
        for (const std::vector<char> &piece : formatter_.Format(codes, volts, frames, firstFrame))
            if (!piece.empty()) std::fwrite(piece.data(), 1, piece.size(), file_.get());
    }

  private:
    CsvFormatter formatter_;
};

class NpyWriter : public DataWriter {
  public:
    NpyWriter(const std::string &path, std::size_t channels) : DataWriter(path), channels_(channels) {
        // A count of zero for now; this reserves the 128 bytes in front of the data.
        const std::string header = NpyHeader(0, channels);
        std::fwrite(header.data(), 1, header.size(), file_.get());
    }

    // The data first, on the storage, then the count that makes it part of the array: whichever header
    // a power loss leaves, the frames it counts are in the file.
    bool Flush() override {
        if (!file_.Sync()) return false;
        // Without new frames the header already on file is right and is left alone.
        if (frames() == flushedFrames_) return true;
        flushedFrames_ = frames();
        return file_.Rewrite(0, NpyHeader(flushedFrames_, channels_));
    }

  protected:
    // Stores the raw codes only; volts and frame number are ignored. The interleaved order is
    // already the row order of a (frames, channels) array, so 1000 frames of 4 channels append
    // 8000 bytes as they are.
    void Write(const short *codes, const double *, std::size_t frames, std::uint64_t) override {
        // Little-endian on every host that runs the library (x86).
        std::fwrite(codes, sizeof(short), frames * channels_, file_.get());
    }

    // Unlike Flush, this does not sync the data first, and it leaves flushedFrames_ as it was.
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
                                          double secondsPerStreamFrame, unsigned decimation, bool codes) {
    CsvLayout layout;
    layout.channels = channels.size();
    layout.codes = codes;
    // The spacing before decimation; the stride carries the decimation, so 1e-6 s and 10 give rows
    // 1e-5 s apart.
    layout.secondsPerStreamFrame = secondsPerStreamFrame;
    layout.stride = decimation;
    return std::make_unique<CsvWriter>(path, channels, layout);
}

std::unique_ptr<DataWriter> MakeNpyWriter(const std::string &path, std::size_t channels) {
    return std::make_unique<NpyWriter>(path, channels);
}

std::string NpyHeader(std::uint64_t frames, std::size_t channels) {
    std::string dict = Format("{'descr': '<i2', 'fortran_order': False, 'shape': (%llu, %zu), }",
                              static_cast<unsigned long long>(frames), channels);
    // Ten bytes come before the dictionary: six of magic, two of version, two of length.
    const std::size_t dictBytes = kNpyHeaderBytes - 10;
    // Pads with spaces to 117 characters, and the newline makes 118. Even two 20-digit numbers
    // give only 97, so resizing never cuts the text.
    dict.resize(dictBytes - 1, ' ');
    dict += '\n';
    // The length is explicit because the version ends in a zero byte, at which a plain C string
    // would stop.
    std::string header("\x93NUMPY\x01\x00", 8);
    // The length goes low byte first, as the format requires: 118, then 0.
    header += static_cast<char>(dictBytes & 0xFF);
    header += static_cast<char>(dictBytes >> 8);
    return header + dict;
}

} // namespace qxacq
