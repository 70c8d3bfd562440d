// The CSV rows' text and the threads that share a block of it.
#include "csv_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace qxacq {
namespace {

// Upper bounds on one field's characters, which the code relies on instead of checking for space.
// A code takes at most six, as in "-32768".
constexpr std::size_t kTimeRoom = 32, kVoltsRoom = 16, kCodeRoom = 6;
// Values of an entry's length that no stored text can have: a number is never empty, and an entry
// holds at most 15 characters.
constexpr unsigned char kUnmade = 0, kUncached = 0xFF;
constexpr std::size_t kCodes = 1u << 16;
// A slice smaller than this is not worth waking a thread for.
constexpr std::size_t kSliceFewestSamples = 1u << 14;

// The most bytes one row can take, with a comma before each value and the newline at the end. Four
// channels with codes need 32 + 4 * 17 + 4 * 7 + 1 = 129.
std::size_t RowRoom(const CsvLayout &layout) {
    return kTimeRoom + layout.channels * (1 + kVoltsRoom) +
           (layout.codes ? layout.channels * (1 + kCodeRoom) : 0) + 1;
}

// Judges the rate of samples written, after decimation: four channels with rows 4 microseconds
// apart give 1e6 a second and just qualify. The test for a positive spacing comes before the
// division that depends on it.
bool WorthACache(const CsvLayout &layout) {
    const double rowSeconds = layout.secondsPerStreamFrame * layout.stride;
    return layout.channels <= kCsvCachedChannels && rowSeconds > 0.0 &&
           static_cast<double>(layout.channels) / rowSeconds >= kCsvCachedFromSamplesPerSecond;
}

} // namespace

char *FormatCsvVolts(char *at, double volts) {
    return std::to_chars(at, at + kVoltsRoom, volts, std::chars_format::general, kCsvVoltsDigits).ptr;
}

CsvVoltsCache::CsvVoltsCache(std::size_t channels)
    : channels_(channels), entries_(new Entry[channels * kCodes]) {}

// Keeps the text of the first volts seen for a channel's code, so a code must mean the same volts
// for the cache's whole life. The samples must start at channel 0.
void CsvVoltsCache::Fill(const short *codes, const double *volts, std::size_t samples) {
    for (std::size_t i = 0, c = 0; i < samples; ++i, c = c + 1 == channels_ ? 0 : c + 1) {
        // The cast maps negative codes to the upper half of the channel's 65536 entries: code -1
        // of channel 1 is entry 65536 + 65535 = 131071.
        Entry &e = entries_[c * kCodes + static_cast<std::uint16_t>(codes[i])];
        if (e.length != kUnmade) continue;
        char text[kVoltsRoom];
        const auto length = static_cast<std::size_t>(FormatCsvVolts(text, volts[i]) - text);
        if (length > sizeof e.text) {
            e.length = kUncached;
            continue;
        }
        std::memcpy(e.text, text, length);
        e.length = static_cast<unsigned char>(length);
    }
}

char *CsvVoltsCache::Format(char *at, std::size_t channel, short code, double volts) const {
    const Entry &e = entries_[channel * kCodes + static_cast<std::uint16_t>(code)];
    if (e.length == kUnmade || e.length == kUncached) return FormatCsvVolts(at, volts);
    // Copies all 15 bytes whatever the length, so the size is a constant. The surplus is
    // overwritten by the next field or cut off at the end, but the caller must have room for it,
    // as RowRoom grants.
    std::memcpy(at, e.text, sizeof e.text);
    return at + e.length;
}

CsvTimeFormat::CsvTimeFormat(double rowSeconds) {
    // The fewest decimals whose last digit is no longer than a row's spacing.
    const double wanted = rowSeconds > 0.0 ? std::ceil(-std::log10(rowSeconds) - 1e-9) : 0.0;
    // Rows 4e-7 s apart need 7 decimals, since -log10 gives 6.4. The tiny subtraction above keeps
    // rounding in the logarithm from turning an exact 6 into 7. With 6 decimals, fixed notation
    // starts at 10^(9 - 6) = 1000 s.
    decimals_ = static_cast<int>(std::clamp(wanted, 0.0, 17.0));
    // "%.9g" gives 9 - k decimals to a time of k digits before the point.
    fixedFrom_ = std::pow(10.0, kCsvTimeDigits - decimals_);
}

char *CsvTimeFormat::Format(char *at, double seconds) const {
    if (seconds < fixedFrom_)
        return std::to_chars(at, at + kTimeRoom, seconds, std::chars_format::general, kCsvTimeDigits).ptr;
    return std::to_chars(at, at + kTimeRoom, seconds, std::chars_format::fixed, decimals_).ptr;
}

void AppendCsvRows(const CsvLayout &layout, const CsvTimeFormat &time, const short *codes,
                   const double *volts, std::size_t frames, std::uint64_t firstFrame, std::vector<char> &out,
                   const CsvVoltsCache *cache) {
    const std::size_t channels = layout.channels, start = out.size();
    // Grows to the worst case once, so that the loop can write through a plain pointer; nothing
    // may resize the vector until the final resize trims it to the text made.
    out.resize(start + frames * RowRoom(layout));
    char *at = out.data() + start;
    for (std::size_t f = 0; f < frames; ++f) {
        const std::uint64_t frame = firstFrame + f * layout.stride;
        // Each time comes from the whole frame number, not from adding up spacings, so rounding
        // errors do not accumulate over a long record.
        at = time.Format(at, static_cast<double>(frame) * layout.secondsPerStreamFrame);
        for (std::size_t c = 0; c < channels; ++c) {
            *at++ = ',';
            const std::size_t i = f * channels + c;
            at = cache ? cache->Format(at, c, codes[i], volts[i]) : FormatCsvVolts(at, volts[i]);
        }
        for (std::size_t c = 0; layout.codes && c < channels; ++c) {
            *at++ = ',';
            at = std::to_chars(at, at + kCodeRoom, codes[f * channels + c]).ptr;
        }
        *at++ = '\n';
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
}

CsvFormatter::CsvFormatter(const CsvLayout &layout, unsigned threads)
    : layout_(layout), time_(layout.secondsPerStreamFrame * layout.stride),
      cache_(WorthACache(layout) ? std::make_unique<CsvVoltsCache>(layout.channels) : nullptr),
      pieces_(std::clamp(threads, 1u, kCsvMostFormatThreads)), slices_(pieces_.size()) {
    // Piece 0 belongs to the calling thread, so helpers start at 1; with one thread there are
    // none. They start in the body, when the members they use are initialized.
    for (std::size_t i = 1; i < pieces_.size(); ++i)
        helpers_.emplace_back([this, i] { Serve(i); });
}

CsvFormatter::~CsvFormatter() {
    {
        // Set under the mutex so that a helper between testing its condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : helpers_)
        t.join();
}

// Touches only its own piece, which lets slices run without the lock. Clearing keeps the capacity
// for later blocks. The slice's offset counts rows, hence the stride: row 4096 at stride 10 is
// 40960 stream frames on.
void CsvFormatter::FormatSlice(std::size_t index) {
    const Slice &s = slices_[index];
    const std::size_t channels = layout_.channels;
    pieces_[index].clear();
    AppendCsvRows(layout_, time_, codes_ + s.firstFrame * channels, volts_ + s.firstFrame * channels,
                  s.frames, blockFirstFrame_ + s.firstFrame * layout_.stride, pieces_[index], cache_.get());
}

void CsvFormatter::Serve(std::size_t index) {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Comparing generations makes each helper do a block once, and catches a block announced
        // before the helper first waits.
        wake_.wait(lock, [&] { return closing_ || generation_ != seen; });
        if (closing_) return;
        seen = generation_;
        lock.unlock();
        FormatSlice(index);
        lock.lock();
        if (--pending_ == 0) done_.notify_one();
    }
}

const std::vector<std::vector<char>> &CsvFormatter::Format(const short *codes, const double *volts,
                                                           std::size_t frames, std::uint64_t firstFrame) {
    // Equal slices, as many as the block fills; a slice that gets no frames stays empty.
    const std::size_t used =
        std::clamp<std::size_t>(frames * layout_.channels / kSliceFewestSamples, 1, slices_.size());
    // Rounded up so that no frame is left over: 12290 frames of 4 channels give 3 slices, of 4097,
    // 4097 and 4096 frames. A fourth slice would start at 12290 with none.
    const std::size_t each = (frames + used - 1) / used;
    for (std::size_t i = 0; i < slices_.size(); ++i) {
        const std::size_t first = std::min(frames, i * each);
        slices_[i] = {first, std::min(frames, first + each) - first};
    }
    codes_ = codes;
    volts_ = volts;
    blockFirstFrame_ = firstFrame;
    // Before any helper reads the cache; waking them orders its writes before their reads.
    if (cache_) cache_->Fill(codes, volts, frames * layout_.channels);
    if (used == 1) {
        FormatSlice(0);
        // These pieces may hold the previous block's text, which the caller would write again.
        for (std::size_t i = 1; i < pieces_.size(); ++i)
            pieces_[i].clear();
        return pieces_;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
        // Counts every helper, even those with an empty slice: all wake, clear their piece and
        // report back.
        pending_ = helpers_.size();
    }
    wake_.notify_all();
    FormatSlice(0);
    std::unique_lock<std::mutex> lock(mutex_);
    // The helpers read the caller's samples and fill the pieces until this count is zero, so
    // returning earlier would expose both.
    done_.wait(lock, [&] { return pending_ == 0; });
    return pieces_;
}

} // namespace qxacq
