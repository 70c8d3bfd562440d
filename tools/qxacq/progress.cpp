// The progress display.
#include "progress.h"
#include "text.h"

#include <algorithm>

namespace qxacq {
namespace {

// Shows how far a counted run has come, as a line rewritten in place on a terminal or as separate
// lines in a log. Update and Finish choose between a known total and an open count, and both paths
// build their text with Line. Lost stores the figures and clears lossShown_; the next draw that
// passes the throttling shows them and sets it again. lastDraw_ spaces both terminal redraws and a
// log's loss lines.
constexpr std::size_t kBarWidth = 30;
constexpr std::chrono::milliseconds kRedrawInterval(100);
constexpr double kSecondsPerLogLine = 60.0;
// A log shows a loss at once, but at most a line a second for losses.
constexpr std::chrono::seconds kLossLineInterval(1);

} // namespace

Progress::Progress(std::string what, std::uint64_t total, std::string unit, double perSecond, bool terminal,
                   std::FILE *out)
    : what_(std::move(what)), unit_(std::move(unit)), total_(total), perSecond_(perSecond),
      terminal_(terminal), out_(out) {}

std::string Progress::Line(std::uint64_t done) const {
    const std::string lost =
        overruns_ == 0
            ? std::string()
            : Format(", %llu overrun%s, %llu %s lost", static_cast<unsigned long long>(overruns_),
                     overruns_ == 1 ? "" : "s", static_cast<unsigned long long>(framesLost_), unit_.c_str());
    if (total_ == 0)
        return Format("%s  %llu %s (%.2f s)%s", what_.c_str(), static_cast<unsigned long long>(done),
                      unit_.c_str(), static_cast<double>(done) / perSecond_, lost.c_str());
    // The percentage rounds down: 199 of 200 reads 99%.
    return Format("%s %3d%%  %llu of %llu %s (%.2f s)%s", what_.c_str(),
                  static_cast<int>(100 * std::min(done, total_) / total_),
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_),
                  unit_.c_str(), static_cast<double>(done) / perSecond_, lost.c_str());
}

void Progress::Lost(std::uint64_t overruns, std::uint64_t frames) {
    overruns_ = overruns;
    framesLost_ = frames;
    lossShown_ = false;
}

bool Progress::RedrawDue(std::uint64_t done, bool due) {
    const auto now = std::chrono::steady_clock::now();
    // A new loss permits a redraw at an unchanged count, but it still waits out the interval
    // unless the draw is due.
    if (drawn_ && ((done == lastDrawn_ && lossShown_) || (now - lastDraw_ < kRedrawInterval && !due)))
        return false;
    drawn_ = true;
    lossShown_ = true;
    lastDraw_ = now;
    lastDrawn_ = done;
    return true;
}

void Progress::Redraw(const std::string &text) {
    std::fprintf(out_, "\r%s", text.c_str());
    std::fflush(out_);
}

void Progress::PrintLine(std::uint64_t done) {
    std::fprintf(out_, "%s\n", Line(done).c_str());
    std::fflush(out_);
    lossShown_ = true;
    lastDraw_ = std::chrono::steady_clock::now();
}

bool Progress::LossLineDue() const {
    return !lossShown_ && std::chrono::steady_clock::now() - lastDraw_ >= kLossLineInterval;
}

void Progress::Update(std::uint64_t done) {
    if (total_ == 0) return UpdateCount(done, false);
    // Without this cap, filled could exceed kBarWidth and the unsigned subtraction below would
    // wrap to a huge length.
    done = std::min(done, total_);
    if (terminal_) {
        if (!RedrawDue(done, done == total_)) return;
        const auto filled = static_cast<std::size_t>(kBarWidth * done / total_);
        return Redraw("[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " +
                      Line(done));
    }
    // With a total of 1000, a count of 510 gives 2040 / 1000 = 2; a jump over several quarters
    // prints one line.
    const int quarters = static_cast<int>(4 * done / total_);
    if (quarters <= quartersShown_ && !LossLineDue()) return;
    quartersShown_ = quarters;
    PrintLine(done);
}

void Progress::UpdateCount(std::uint64_t done, bool last) {
    if (terminal_) {
        if (RedrawDue(done, last)) Redraw(Line(done));
        return;
    }
    // Minutes come from the count, not the clock: 150000 frames at 1000 a second are 150 s, hence
    // minute 2.
    const auto minutes =
        static_cast<std::uint64_t>(static_cast<double>(done) / perSecond_ / kSecondsPerLogLine);
    if (!last && minutes <= minutesShown_ && !LossLineDue()) return;
    minutesShown_ = minutes;
    PrintLine(done);
}

void Progress::Finish(std::uint64_t done) {
    if (total_ == 0)
        UpdateCount(done, true);
    else
        Update(done);
    // The redrawn line has no newline of its own, so later output would continue on it.
    if (terminal_ && drawn_) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
}

} // namespace qxacq
