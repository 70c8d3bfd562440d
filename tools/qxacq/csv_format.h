// The text of the CSV file's data rows, made fast enough for the fastest module: numbers go through
// std::to_chars (no locale, no allocation) into large buffers, and a large block of frames is split over
// a few threads whose pieces of text are written in order. The formatter belongs to the writer thread;
// its helper threads touch only the slices it hands them while it waits for them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qxacq {

// Significant digits of the volts (a 16-bit code needs five) and, at least, of the time column.
constexpr int kCsvVoltsDigits = 7, kCsvTimeDigits = 9;
// The threads that format one block, the writer thread included.
constexpr unsigned kCsvMostFormatThreads = 4;
// Records of at most this many channels keep their volts' text per code (a MiB each), where they come at
// least this fast: the fastest modules', whose text would otherwise not keep up.
constexpr std::size_t kCsvCachedChannels = 4;
constexpr double kCsvCachedFromSamplesPerSecond = 1e6;
// The CSV rate the recording soak keeps up with, with margin, where the process has two processors
// (`taskset -c 0,1`, an E2010's four channels): at 5 M samples a second the writer's queue held at most
// 1.2 MB; at 10 M nothing was lost, but the queue filled to its bound while the machine was busy. With
// more processors the fastest module keeps its margin.
constexpr double kCsvTwoProcessorSamplesPerSecond = 5e6;
constexpr unsigned kCsvLimitedProcessors = 2;

// Volts as printf's "%.7g" writes them, at `at`; returns the end. Takes at most 16 characters.
char *FormatCsvVolts(char *at, double volts);

// The time column: as printf's "%.9g" writes it while nine digits tell two rows apart, and from there on
// with as many decimals as a row's spacing needs, so that a long record at a high rate keeps every row's
// own time. Takes at most 32 characters.
class CsvTimeFormat {
  public:
    // `rowSeconds`: the least time between two rows.
    explicit CsvTimeFormat(double rowSeconds);
    char *Format(char *at, double seconds) const;

  private:
    int decimals_;
    double fixedFrom_; // the time from which "%.9g" would give fewer decimals than that
};

// How the rows are laid out: the columns after the time, and how frame numbers give the time.
struct CsvLayout {
    std::size_t channels = 0;
    bool codes = false;                 // the raw codes follow the volts
    double secondsPerStreamFrame = 0.0; // frame numbers count the stream's frames
    unsigned stride = 1;                // stream frames from one row to the next (the decimation)
};

// The text of the volts of each code of a few channels, each made once and copied from then on: a code
// gives the same volts at every sample of its channel. One thread fills it for a block before the threads
// that format the block read it, so that it needs no atomics: a sanitizer that follows every atomic would
// otherwise slow the whole process at each new code.
class CsvVoltsCache {
  public:
    explicit CsvVoltsCache(std::size_t channels);
    // Makes the text of each code of the interleaved samples not made yet; only while nobody reads.
    void Fill(const short *codes, const double *volts, std::size_t samples);
    // The text of `volts`, which channel `channel` gives for `code`, at `at`; returns the end.
    char *Format(char *at, std::size_t channel, short code, double volts) const;

  private:
    struct Entry {
        unsigned char length = 0; // 0 until made; kUncached where the text does not fit
        char text[15];
    };
    std::size_t channels_;
    std::unique_ptr<Entry[]> entries_;
};

// Appends the rows of `frames` frames of interleaved codes and their volts to `out`; the first frame is
// the stream's frame `firstFrame`, counted from the record's start, and each next one `stride` later.
// The volts' text comes from `cache` where one is given.
void AppendCsvRows(const CsvLayout &layout, const CsvTimeFormat &time, const short *codes,
                   const double *volts, std::size_t frames, std::uint64_t firstFrame, std::vector<char> &out,
                   const CsvVoltsCache *cache = nullptr);

class CsvFormatter {
  public:
    // `threads` formatting threads in all (at least one: the caller's).
    CsvFormatter(const CsvLayout &layout, unsigned threads);
    ~CsvFormatter();
    CsvFormatter(const CsvFormatter &) = delete;
    CsvFormatter &operator=(const CsvFormatter &) = delete;

    // The rows of the frames as AppendCsvRows makes them, in pieces to be written one after the other;
    // valid until the next call.
    const std::vector<std::vector<char>> &Format(const short *codes, const double *volts, std::size_t frames,
                                                 std::uint64_t firstFrame);

  private:
    struct Slice {
        std::size_t firstFrame = 0, frames = 0; // within the block
    };
    void FormatSlice(std::size_t index);
    void Serve(std::size_t index);

    CsvLayout layout_;
    CsvTimeFormat time_;
    std::unique_ptr<CsvVoltsCache> cache_;  // for the few channels of the fastest modules
    std::vector<std::vector<char>> pieces_; // one per slice
    std::vector<Slice> slices_;
    // The block being formatted, set by Format before the helpers are woken.
    const short *codes_ = nullptr;
    const double *volts_ = nullptr;
    std::uint64_t blockFirstFrame_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::uint64_t generation_ = 0; // guarded by mutex_, as are the two below
    std::size_t pending_ = 0;
    bool closing_ = false;
    std::vector<std::thread> helpers_;
};

} // namespace qxacq
