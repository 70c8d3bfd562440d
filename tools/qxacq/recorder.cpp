// The writer thread and its queue.
#include "recorder.h"

#include <algorithm>
#include <cstdlib>

#include "quovex.h"

namespace qxacq {

Recorder::Recorder(std::vector<RecordedChannel> channels, bool calibrate, std::unique_ptr<DataWriter> data,
                   std::size_t queueSamples, unsigned stride)
    : channels_(std::move(channels)), calibrate_(calibrate), data_(std::move(data)),
      ring_(std::max(queueSamples / channels_.size(), std::size_t{1}) * channels_.size()), stride_(stride),
      summaries_(channels_.size()), clipped_(new bool[channels_.size()]) {
    result_.envelope = Envelope(channels_.size());
    thread_ = std::thread([this] { Run(); });
}

Recorder::~Recorder() {
    // Left without a Finish (the command failed on its way): frames taken stay in the temporary file, as
    // after a crash; a file without any is no record.
    const bool finished = !thread_.joinable();
    Finish();
    if (!finished && data_ && result_.frames == 0) data_->Discard();
}

void Recorder::Enqueue(Item item) {
    queue_.push_back(item);
    result_.queuePeakSamples = std::max(result_.queuePeakSamples, queuedSamples_);
    changed_.notify_all();
}

bool Recorder::Push(const std::vector<short> &codes, std::uint64_t firstFrame) {
    const std::size_t channels = channels_.size();
    std::unique_lock<std::mutex> lock(mutex_);
    // The block goes in runs of whole frames as space comes free: up to the ring's end, then from its
    // start. The ring and every run are whole frames long, so that a run never wraps.
    for (std::size_t done = 0; done < codes.size() && !failed_;) {
        changed_.wait(lock, [&] { return failed_ || queuedSamples_ < ring_.size(); });
        if (failed_) break;
        const std::size_t free = ring_.size() - queuedSamples_, toEnd = ring_.size() - head_;
        const std::size_t run = std::min({codes.size() - done, free, toEnd});
        // The writer reads only what is queued: the free part is this thread's.
        std::copy(codes.begin() + static_cast<std::ptrdiff_t>(done),
                  codes.begin() + static_cast<std::ptrdiff_t>(done + run),
                  ring_.begin() + static_cast<std::ptrdiff_t>(head_));
        queuedSamples_ += run;
        Enqueue({head_, run, firstFrame + done / channels * stride_, false});
        head_ = (head_ + run) % ring_.size();
        done += run;
    }
    return !failed_;
}

void Recorder::MarkGap() {
    std::lock_guard<std::mutex> lock(mutex_);
    Enqueue({0, 0, 0, true});
}

bool Recorder::Failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

bool Recorder::Process(const Item &item) {
    if (item.gap) {
        result_.envelope.MarkGap();
        return true;
    }
    // A large block goes in parts, so that the volts and the text made of them take the same memory
    // however large the blocks.
    const std::size_t channels = channels_.size(), frames = item.samples / channels;
    const std::size_t partFrames = std::max<std::size_t>(1, kProcessSamples / channels);
    const short *codes = ring_.data() + item.offset;
    for (std::size_t first = 0; first < frames; first += partFrames)
        if (!ProcessPart(codes + first * channels, std::min(partFrames, frames - first),
                         item.firstFrame + first * stride_))
            return false;
    return true;
}

bool Recorder::ProcessPart(const short *codes, std::size_t frames, std::uint64_t firstFrame) {
    const std::size_t channels = channels_.size(), samples = frames * channels;
    volts_.resize(samples);
    QX_ProcessAdcArray(codes, static_cast<std::uint32_t>(samples), calibrate_ ? 1 : 0, 1, volts_.data());
    // Frames whose bytes did not reach the file are no part of the record, nor of its figures.
    if (data_ && !data_->Put(codes, volts_.data(), frames, firstFrame)) return false;
    bool *clipped = clipped_.get();
    for (std::size_t f = 0; f < frames; ++f) {
        const short *frame = codes + f * channels;
        const double *volts = volts_.data() + f * channels;
        for (std::size_t c = 0; c < channels; ++c) {
            const int full = channels_[c].fullScaleCode;
            clipped[c] = full > 0 && std::abs(frame[c]) >= full;
            summaries_[c].Add(volts[c], clipped[c]);
        }
        result_.envelope.Add(volts, clipped);
    }
    result_.frames += frames;
    return true;
}

void Recorder::Run() {
    using Clock = std::chrono::steady_clock;
    auto lastFlush = Clock::now();
    std::chrono::duration<double> busy{0};
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait_for(lock, kFlushInterval / 4, [&] { return closing_ || !queue_.empty(); });
        const bool draining = queue_.empty() && closing_;
        if (!queue_.empty() && !failed_) {
            const Item item = queue_.front();
            queue_.pop_front();
            lock.unlock();
            const auto start = Clock::now();
            const bool written = Process(item);
            busy += Clock::now() - start;
            lock.lock();
            // Only now is its part of the ring free again.
            queuedSamples_ -= item.samples;
            if (!written) failed_ = true;
            changed_.notify_all();
        } else if (failed_) {
            queue_.clear();
            queuedSamples_ = 0;
        }
        const bool due = Clock::now() - lastFlush >= kFlushInterval;
        if (data_ && !failed_ && (due || draining)) {
            lock.unlock();
            const bool flushed = data_->Flush();
            lock.lock();
            lastFlush = Clock::now();
            if (!flushed) {
                failed_ = true;
                changed_.notify_all();
            }
        }
        if (draining) break;
    }
    result_.writerBusySeconds = busy.count();
}

RecordingResult Recorder::Finish() {
    if (!thread_.joinable()) return result_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        changed_.notify_all();
    }
    thread_.join();
    if (data_) {
        data_->Close();
        result_.writeError = data_->file().error();
    }
    for (const SummaryBuilder &s : summaries_)
        result_.figures.push_back(s.Result());
    return result_;
}

} // namespace qxacq
