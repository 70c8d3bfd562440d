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
    // `data` may be null (no data file). The queue holds at most `queueSamples` samples.
    Recorder(std::vector<RecordedChannel> channels, bool calibrate, std::unique_ptr<DataWriter> data,
             std::size_t queueSamples);
    // When Finish was not called: finishes, and discards a data file without frames.
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Queues whole frames of interleaved codes, waiting while the queue is full; false once writing has
    // failed, when the frames are dropped.
    bool Push(std::vector<short> codes);
    // Frames were lost before the next ones pushed.
    void MarkGap();
    bool Failed();
    // Writes what is queued, ends the thread and closes the data file under its temporary name, which
    // then holds the frames counted; publishing or discarding it is the caller's.
    RecordingResult Finish();
    DataWriter *data() { return data_.get(); }

  private:
    struct Item {
        std::vector<short> codes;
        bool gap;
    };
    void Run();
    // False when the data file failed to take the frames.
    bool Process(const Item &item);
    void Enqueue(Item item);

    std::vector<RecordedChannel> channels_;
    bool calibrate_;
    std::unique_ptr<DataWriter> data_;
    std::size_t capacity_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> queue_; // guarded by mutex_, as are the three below
    std::size_t queuedSamples_ = 0;
    bool closing_ = false, failed_ = false;

    // The writer thread's own, read after it has ended.
    RecordingResult result_;
    std::vector<SummaryBuilder> summaries_;
    std::vector<double> volts_;
    std::unique_ptr<bool[]> clipped_; // of one frame
    std::thread thread_;
};

} // namespace qxacq
