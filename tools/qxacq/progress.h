// Progress of a stream on standard output: a bar redrawn in place on a terminal, a plain line at every
// quarter otherwise, so that logs and pipes get a few readable lines rather than control characters. A
// run without an end (total 0) shows its count instead: redrawn on a terminal, a line a minute otherwise,
// so that an overnight log shows the run is alive. Data lost to overruns is counted on the line, and a
// loss is shown at the next update, also in a log.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qxacq {

class Progress {
  public:
    // `what` names the activity ("acquiring"), `total` the count to reach (0: none), `unit` what is
    // counted ("frames"), and `perSecond` how many of them make a second.
    Progress(std::string what, std::uint64_t total, std::string unit, double perSecond, bool terminal,
             std::FILE *out = stdout);
    void Update(std::uint64_t done);
    // Data was lost: `overruns` times so far, `frames` frames in all. The line counts them from now on, and
    // shows them at the next update.
    void Lost(std::uint64_t overruns, std::uint64_t frames);
    // Ends the display, with a last update; the bar's line is closed.
    void Finish(std::uint64_t done);

  private:
    std::string Line(std::uint64_t done) const;
    // The display of a run without an end; `last` shows the count however recently it was drawn.
    void UpdateCount(std::uint64_t done, bool last);
    // Whether the terminal's line is to be redrawn for `done`, noted as drawn if so: not when it shows
    // `done` already, nor when it was drawn less than a redraw interval ago and the line is not `due`.
    bool RedrawDue(std::uint64_t done, bool due);
    void Redraw(const std::string &text);
    // One line of a log or pipe.
    void PrintLine(std::uint64_t done);
    // Whether a log is to show a loss now.
    bool LossLineDue() const;

    std::string what_, unit_;
    std::uint64_t total_;
    double perSecond_;
    bool terminal_;
    std::FILE *out_;
    int quartersShown_ = 0;
    std::uint64_t minutesShown_ = 0;
    std::uint64_t overruns_ = 0, framesLost_ = 0;
    bool lossShown_ = true;
    bool drawn_ = false;
    std::uint64_t lastDrawn_ = 0;
    std::chrono::steady_clock::time_point lastDraw_{};
};

} // namespace qxacq
