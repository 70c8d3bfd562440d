// The writing side of a recording: frames handed over by the stream go through a bounded queue to a
// writer thread, which converts them to volts, writes the data file, flushes it at least once a second,
// and gathers the summary and the picture's envelope. Memory stays the same whatever the duration; when
// the writer falls behind, the stream waits, and its ring tells when the module got too far ahead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data_writer.h"
#include "record.h"
#include "summary.h"

namespace qxacq {

// How often the writer makes its file readable as it stands.
constexpr std::chrono::milliseconds kFlushInterval(1000);
// The most samples the writer converts and writes at a time.
constexpr std::size_t kProcessSamples = 1u << 16;

struct RecordingResult {
    std::uint64_t frames = 0; // in the data file, when there is one
    std::string writeError;   // empty when every write went through
    Envelope envelope;
    std::vector<ChannelSummary> figures;
    double writerBusySeconds = 0.0; // the writer's time spent converting and writing, not waiting
    std::size_t queuePeakSamples = 0;
};

class Recorder {
  public:
    // `data` may be null (no data file). The queue holds at most `queueSamples` samples. Frames pushed
    // together are `stride` stream frames apart.
    Recorder(std::vector<RecordedChannel> channels, bool calibrate, std::unique_ptr<DataWriter> data,
             std::size_t queueSamples, unsigned stride);
    // When Finish was not called: finishes, and discards a data file without frames.
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Queues whole frames of interleaved codes, the first of them the stream's frame `firstFrame` counted
    // from the record's start, waiting while the queue is full; false once writing has failed, when the
    // frames are dropped.
    bool Push(const std::vector<short> &codes, std::uint64_t firstFrame);
    // Frames were lost before the next ones pushed.
    void MarkGap();
    bool Failed();
    // Writes what is queued, ends the thread and closes the data file under its temporary name, which
    // then holds the frames counted; publishing or discarding it is the caller's.
    RecordingResult Finish();
    DataWriter *data() { return data_.get(); }

  private:
    // Frames queued in the ring, or a gap.
    struct Item {
        std::size_t offset, samples;
        std::uint64_t firstFrame;
        bool gap;
    };
    void Run();
    // False when the data file failed to take the frames.
    bool Process(const Item &item);
    bool ProcessPart(const short *codes, std::size_t frames, std::uint64_t firstFrame);
    // Queues the item; mutex_ is held.
    void Enqueue(Item item);

    std::vector<RecordedChannel> channels_;
    bool calibrate_;
    std::unique_ptr<DataWriter> data_;
    // The queued frames' codes, whole frames long and allocated once, so that memory stays the same
    // however the queue fills; the queue holds their places.
    std::vector<short> ring_;
    unsigned stride_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> queue_;                   // guarded by mutex_, as are the four below
    std::size_t queuedSamples_ = 0, head_ = 0; // of the ring: samples queued and the next one's place
    bool closing_ = false, failed_ = false;

    // The writer thread's own, read after it has ended.
    RecordingResult result_;
    std::vector<SummaryBuilder> summaries_;
    std::vector<double> volts_;
    std::unique_ptr<bool[]> clipped_; // of one frame
    std::thread thread_;
};

} // namespace qxacq
