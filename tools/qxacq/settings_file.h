// The run's settings as a small JSON file beside the data: what a reader needs to turn the codes into
// volts and to know what was recorded, how and when. Written when the recording starts and again, with
// the frames written and where data was lost, when it ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output_file.h"
#include "record.h"

namespace qxacq {

struct RunSettings {
    std::string dataFile;   // the data file's name, without its folder
    std::string dataFormat; // "csv" or "npy"
    std::string moduleName, moduleKind, revision;
    std::vector<RecordedChannel> channels;
    std::vector<unsigned short> channelWords; // the control table as sent (E2010: channel numbers)
    bool differential = false, calibrated = true;
    double adcRateAskedKhz = 0.0, adcRateSetKhz = 0.0;
    double frameDelayAskedMs = 0.0, frameDelaySetMs = 0.0, frameRateKhz = 0.0;
    unsigned decimation = 1;
    double secondsPerFrame = 0.0;     // between two frames of the data file
    std::optional<double> dacRateKhz; // when the DAC put out a signal while recording
    std::string startUtc;             // ISO 8601
    std::string endUtc;               // empty while the run goes on
    std::string toolVersion, libraryVersion, vendorVersion;
    std::vector<std::string> commandLine; // the program's arguments, its name first
};

// Frames the module took that never reached the host, before the data file's row `row`: `frames`
// frames of the stream from `startFrame` on, counted from the record's first frame.
struct Gap {
    std::uint64_t row, startFrame, frames;
};

// The current time in UTC as ISO 8601 with milliseconds ("2026-12-21T15:40:00.123Z").
std::string UtcNow();

// How a run that lost frames ended, unless something else ended it early.
constexpr const char *kEndedComplete = "complete", *kEndedLostData = "lost data";

// The JSON text of the settings, the frames written so far, the gaps so far and how the run ended
// ("running" while it runs). Only the gaps up to the last row written are the file's: after a failed
// write the stream's later gaps lie among frames the file never got.
std::string SettingsJson(const RunSettings &settings, std::uint64_t frames, const std::vector<Gap> &gaps,
                         const std::string &ended);

// The settings file: rewritten in place, padded with spaces so that a shorter text leaves no tail.
class SettingsFile {
  public:
    explicit SettingsFile(const std::string &path) : file_(path) {}
    bool Write(const std::string &json);
    // Closes the file under its temporary name; true when it is whole.
    bool Close() { return file_.Close(); }
    void Discard() { file_.Discard(); }
    OutputFile &file() { return file_; }

  private:
    OutputFile file_;
    std::size_t length_ = 0;
};

} // namespace qxacq
