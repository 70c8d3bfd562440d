// The writer thread and its queue.
#include "recorder.h"

#include <algorithm>
#include <cstdlib>

#include "quovex.h"

namespace qxacq {

Recorder::Recorder(std::vector<RecordedChannel> channels, bool calibrate, std::unique_ptr<DataWriter> data,
                   std::size_t queueSamples)
    : channels_(std::move(channels)), calibrate_(calibrate), data_(std::move(data)), capacity_(queueSamples),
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
    std::unique_lock<std::mutex> lock(mutex_);
    // A block larger than the whole queue still goes in once the queue is empty.
    changed_.wait(
        lock, [&] { return failed_ || queue_.empty() || queuedSamples_ + item.codes.size() <= capacity_; });
    if (failed_) return;
    queuedSamples_ += item.codes.size();
    result_.queuePeakSamples = std::max(result_.queuePeakSamples, queuedSamples_);
    queue_.push_back(std::move(item));
    changed_.notify_all();
}

bool Recorder::Push(std::vector<short> codes) {
    if (!codes.empty()) Enqueue({std::move(codes), false});
    return !Failed();
}

void Recorder::MarkGap() {
    Enqueue({{}, true});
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
    const std::size_t channels = channels_.size(), frames = item.codes.size() / channels;
    volts_.resize(item.codes.size());
    QX_ProcessAdcArray(item.codes.data(), static_cast<std::uint32_t>(item.codes.size()), calibrate_ ? 1 : 0,
                       1, volts_.data());
    // Frames whose bytes did not reach the file are no part of the record, nor of its figures.
    if (data_ && !data_->Put(item.codes.data(), volts_.data(), frames)) return false;
    bool *clipped = clipped_.get();
    for (std::size_t f = 0; f < frames; ++f) {
        const short *codes = item.codes.data() + f * channels;
        const double *volts = volts_.data() + f * channels;
        for (std::size_t c = 0; c < channels; ++c) {
            const int full = channels_[c].fullScaleCode;
            clipped[c] = full > 0 && std::abs(codes[c]) >= full;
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
            Item item = std::move(queue_.front());
            queue_.pop_front();
            queuedSamples_ -= item.codes.size();
            changed_.notify_all();
            lock.unlock();
            const auto start = Clock::now();
            const bool written = Process(item);
            busy += Clock::now() - start;
            lock.lock();
            if (!written) {
                failed_ = true;
                changed_.notify_all();
            }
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
