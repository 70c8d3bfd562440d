// The SVG picture. Long records are drawn from their envelope, each bin's minimum and maximum, so that
// peaks and noise stay visible while the file stays small.
#include "svg_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "output_file.h"
#include "text.h"

namespace qxacq {
namespace {

// Draws a record as one SVG string. RenderSvg picks the time unit and the panel layout, then takes
// each channel's envelope bins, scales a voltage axis to their extremes and appends grid, trace,
// clip marks and legend, with a PanelMapping turning values into picture coordinates. The time
// axis and the gap lines come last because they need the position of the lowest panel. SVG paints
// later elements over earlier ones, so the order of appending decides what stays visible. WriteSvg
// then puts the finished text into the file.
constexpr double kWidth = 960, kHeight = 540;
constexpr double kLeft = 76, kRight = 176, kTop = 44, kBottom = 58;
// 960 - 76 - 176 = 708 wide and 540 - 44 - 58 = 438 high. The width holds for every panel; the
// height is only what Layout tries to share out.
constexpr double kPlotWidth = kWidth - kLeft - kRight, kPlotHeight = kHeight - kTop - kBottom;

// Okabe and Ito's palette, which readers with any colour vision tell apart.
const char *const kColours[] = {"#0072B2", "#D55E00", "#009E73", "#CC79A7",
                                "#E69F00", "#56B4E9", "#000000", "#999999"};

// scale is the number of units in a second, so seconds times scale gives axis values. name goes
// into the document unescaped, which is why the micro sign is already a character reference.
struct TimeUnit {
    double scale;
    const char *name;
};

// Chosen by the length of the whole record: 0.25 s becomes 250 ms. A length of 0, from a record of
// one frame or none, ends up in microseconds.
TimeUnit UnitFor(double seconds) {
    if (seconds < 1e-3) return {1e6, "&#181;s"};
    if (seconds < 1.0) return {1e3, "ms"};
    return {1.0, "s"};
}

// A bare & or < in a title or label would make the XML malformed. A single pass over the input
// keeps the ampersands that it adds from being escaped again; bytes of multibyte characters pass
// through unchanged.
std::string Escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string TickLabel(double value, double step) {
    // Just enough decimals to tell neighbouring ticks apart: a step of 0.05 has a logarithm near
    // -1.3, whose floor -2 gives two decimals, and steps from 1 up give none. The 1e-9 keeps a
    // step such as 0.001 from gaining a decimal when its logarithm comes out a hair below -3.
    int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    if (std::fabs(value) < step * 1e-6) value = 0.0; // no "-0.0"
    return Format("%.*f", decimals, value);
}

constexpr double kPanelGap = 12, kMostPanelHeight = 200, kFewestPanelHeight = 90;
const char *const kMarkColour = "#CC0000";

// One panel per channel, stacked on a shared time axis.
struct Layout {
    double panelHeight, height;
    explicit Layout(std::size_t panels) {
        // Counting at least one panel avoids a division by zero and leaves a record without
        // channels room for its time axis.
        const double n = static_cast<double>(std::max<std::size_t>(panels, 1));
        // One panel would get 438 and is held to 200; three get (438 - 24) / 3 = 138; eight would
        // get 44.25 and are raised to 90, so the picture grows to 44 + 720 + 84 + 58 = 906.
        panelHeight =
            std::clamp((kPlotHeight - (n - 1) * kPanelGap) / n, kFewestPanelHeight, kMostPanelHeight);
        height = kTop + n * panelHeight + (n - 1) * kPanelGap + kBottom;
    }
    double TopOf(std::size_t panel) const {
        return kTop + static_cast<double>(panel) * (panelHeight + kPanelGap);
    }
};

// Maps record values into one panel.
struct PanelMapping {
    // Both axes must have hi above lo, since the mappings divide by the difference; NiceTicks
    // widens an empty span for this reason.
    AxisTicks x, y;
    double top, height;
    double xOf(double v) const { return kLeft + (v - x.lo) / (x.hi - x.lo) * kPlotWidth; }
    // SVG's y grows downwards, so the axis's upper end maps to the panel's top.
    double yOf(double v) const { return top + (y.hi - v) / (y.hi - y.lo) * height; }
};

// The palette repeats after its eight colours: channel 8 is drawn like channel 0.
const char *ColourOf(std::size_t channel) {
    return kColours[channel % (sizeof kColours / sizeof kColours[0])];
}

// Each bin as its lowest and highest value at the bin's start; a bin of one frame is one point.
std::string TracePoints(const Record &record, const std::vector<EnvelopeBin> &bins, const PanelMapping &f,
                        double timeScale) {
    const double perBin = static_cast<double>(record.envelope.framesPerBin());
    std::string points;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const double x = f.xOf(record.TimeOf(static_cast<double>(i) * perBin) * timeScale);
        points += Format("%.1f,%.1f ", x, f.yOf(bins[i].lo));
        // Both points share one x, so the polyline draws a vertical stroke over the bin's spread.
        // A flat bin needs no second point.
        if (perBin > 1 && bins[i].hi != bins[i].lo) points += Format("%.1f,%.1f ", x, f.yOf(bins[i].hi));
    }
    return points;
}

// The tick values of an axis; a small allowance keeps the last tick despite rounding of the steps.
std::vector<double> TickValues(const AxisTicks &a) {
    std::vector<double> values;
    for (int i = 0;; ++i) {
        // Computed from the index instead of by repeated addition, so that rounding errors do not
        // build up along the axis.
        double v = a.lo + i * a.step;
        if (v > a.hi + a.step * 1e-6) return values;
        values.push_back(v);
    }
}

// Voltage labels belong to each panel and are drawn here; time labels are left to TimeAxis, as the
// panels share them.
std::string Grid(const PanelMapping &f) {
    const double bottom = f.top + f.height, right = kLeft + kPlotWidth;
    std::string out = "<g stroke=\"#e0e0e0\" stroke-width=\"1\">\n";
    for (double t : TickValues(f.x))
        out += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", f.xOf(t), f.top, f.xOf(t),
                      bottom);
    for (double v : TickValues(f.y))
        out += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", kLeft, f.yOf(v), right,
                      f.yOf(v));
    out += "</g>\n<g font-size=\"11\" fill=\"#333333\">\n";
    for (double v : TickValues(f.y))
        out += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", kLeft - 8, f.yOf(v) + 4,
                      TickLabel(v, f.y.step).c_str());
    out += "</g>\n";
    out += Format(
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#666666\"/>\n",
        kLeft, f.top, kPlotWidth, f.height);
    return out;
}

// f must be the lowest panel: the labels go under its bottom edge, and the voltage caption is
// centred between that edge and the top of the first panel.
std::string TimeAxis(const PanelMapping &f, const TimeUnit &unit, double height) {
    const double bottom = f.top + f.height;
    std::string out = "<g font-size=\"12\" fill=\"#333333\">\n";
    for (double t : TickValues(f.x))
        out += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n", f.xOf(t), bottom + 18,
                      TickLabel(t, f.x.step).c_str());
    out += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">time (%s)</text>\n",
                  kLeft + kPlotWidth / 2, height - 14, unit.name);
    const double middle = (kTop + bottom) / 2;
    out += Format("<text x=\"20\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 20 %.1f)\">"
                  "voltage (V)</text>\n</g>\n",
                  middle, middle);
    return out;
}

// The channel's name and the range in effect beside its panel, and a note when it clipped.
std::string Legend(const RecordedChannel &channel, std::size_t c, const PanelMapping &f, bool clipped) {
    const double x = kLeft + kPlotWidth + 16, y = f.top + 14;
    std::string out = "<g font-size=\"13\" fill=\"#333333\">\n";
    out +=
        Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke-width=\"3\" stroke=\"%s\"/>\n",
               x, y, x + 24, y, ColourOf(c));
    out += Format("<text x=\"%.1f\" y=\"%.1f\">%s &#177;%g V</text>\n", x + 32, y + 4,
                  Escaped(channel.label).c_str(), channel.rangeVolts);
    if (clipped)
        out +=
            Format("<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">clipped</text>\n", x + 32, y + 22, kMarkColour);
    return out + "</g>\n";
}

constexpr double kClipMarkWidth = 2, kClipMarkHeight = 5, kGapLabelHalfWidth = 50;

// Which end of the range a clipped bin reached: codes at full scale lie half a code beyond the last ones
// inside it. A bin of a channel without a known conversion goes by the side of its larger excursion.
struct ClipSides {
    bool high, low;
};
ClipSides SidesOf(const EnvelopeBin &bin, const RecordedChannel &channel) {
    // With scaleV 0.001, fullScaleCode 8000 and offsetV 0, edge is 7.9995 V: a bin reaching 8 V is
    // at the end, one reaching 7.999 V is not. The half code leaves room for rounding, and fabs
    // keeps a negative scale from turning the comparison round.
    const double middle = channel.offsetV,
                 edge = std::fabs(channel.scaleV) * (std::max(channel.fullScaleCode, 1) - 0.5);
    ClipSides sides{bin.hi >= middle + edge, bin.lo <= middle - edge};
    // Gives a clipped bin at least one side, so that its mark is not dropped. Around a middle of 0
    // V, a bin from -1 V to 3 V counts as high; a tie does too.
    if (!sides.high && !sides.low) (bin.hi - middle >= middle - bin.lo ? sides.high : sides.low) = true;
    return sides;
}

// A red tick inside the panel, at its top where the trace reached the range's upper end and at its bottom
// where it reached the lower one.
std::string ClipMarks(const Record &record, const RecordedChannel &channel,
                      const std::vector<EnvelopeBin> &bins, const PanelMapping &f, double timeScale) {
    const double perBin = static_cast<double>(record.envelope.framesPerBin());
    std::string out;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        if (!bins[i].clipped) continue;
        const double at =
            f.xOf(record.TimeOf(static_cast<double>(i) * perBin) * timeScale) - kClipMarkWidth / 2;
        // Centring can push a mark past the plot's edge, as for a bin that starts at the left
        // border; the clamp moves it wholly inside.
        const double x = std::clamp(at, kLeft, kLeft + kPlotWidth - kClipMarkWidth);
        const ClipSides sides = SidesOf(bins[i], channel);
        // A bin that spans the range can have reached both ends and then gets two marks.
        for (const bool high : {true, false}) {
            if (!(high ? sides.high : sides.low)) continue;
            out += Format("<rect class=\"clipped %s\" x=\"%.1f\" y=\"%.1f\" width=\"%g\" height=\"%g\" "
                          "fill=\"%s\"/>\n",
                          high ? "high" : "low", x, high ? f.top : f.top + f.height - kClipMarkHeight,
                          kClipMarkWidth, kClipMarkHeight, kMarkColour);
        }
    }
    return out;
}

// A dashed red line across every panel where frames were lost, one per place the picture can tell apart,
// and one label for all of them above the first, so that many gaps do not smear their words together.
std::string GapMarks(const Record &record, const PanelMapping &f, double bottom, double timeScale) {
    const std::vector<std::uint64_t> &gaps = record.envelope.gaps();
    std::string out, lastX;
    for (std::uint64_t gap : gaps) {
        // The position is compared as the text that is drawn, so gaps that round to the same tenth
        // share a line. Just the previous position is kept, which merges them all as long as the
        // gaps come in rising order.
        const std::string x = Format("%.1f", f.xOf(record.TimeOf(static_cast<double>(gap)) * timeScale));
        if (x == lastX) continue;
        lastX = x;
        out += Format("<line class=\"gap\" x1=\"%s\" y1=\"%.1f\" x2=\"%s\" y2=\"%.1f\" stroke=\"%s\" "
                      "stroke-width=\"1.5\" stroke-dasharray=\"4 3\"/>\n",
                      x.c_str(), kTop, x.c_str(), bottom, kMarkColour);
    }
    if (gaps.empty()) return out;
    const double first = f.xOf(record.TimeOf(static_cast<double>(gaps.front())) * timeScale);
    // The label is centred on x, so x keeps half a label's width from either edge of the plot.
    const double x = std::clamp(first, kLeft + kGapLabelHalfWidth, kLeft + kPlotWidth - kGapLabelHalfWidth);
    // Counts all the gaps, including those that share a line.
    const std::string label = gaps.size() == 1 ? "data lost" : Format("data lost: %zu gaps", gaps.size());
    out += Format("<text class=\"gap-label\" x=\"%.1f\" y=\"%.1f\" font-size=\"11\" fill=\"%s\" "
                  "text-anchor=\"middle\">%s</text>\n",
                  x, kTop - 4, kMarkColour, label.c_str());
    return out;
}

} // namespace

AxisTicks NiceTicks(double lo, double hi, int ticks) {
    if (!(hi > lo)) {
        // Gives a flat signal an axis with a length: 5 to 5 becomes 4.5 to 5.5, and 0 to 0 becomes
        // -0.5 to 0.5.
        double pad = std::fabs(lo) > 0.0 ? std::fabs(lo) * 0.1 : 0.5;
        lo -= pad;
        hi += pad;
    }
    double rough = (hi - lo) / ticks;
    double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    // Lies from 1 up to 10, and the next line rounds it to 1, 2, 5 or 10. For 0 to 250 with 10
    // ticks, rough is 25, magnitude 10 and residual 2.5, so the step is 20.
    double residual = rough / magnitude;
    double step = (residual < 1.5 ? 1.0 : residual < 3.0 ? 2.0 : residual < 7.0 ? 5.0 : 10.0) * magnitude;
    // The ends move outwards to multiples of the step, so the data stays inside: 0 to 250 in steps
    // of 20 ends at 260. The 1e-9 keeps an end that misses a multiple by rounding alone from
    // adding a whole step.
    return {std::floor(lo / step + 1e-9) * step, std::ceil(hi / step - 1e-9) * step, step};
}

std::string RenderSvg(const Record &record) {
    const double seconds =
        record.frames() > 1 ? record.TimeOf(static_cast<double>(record.frames() - 1)) : 0.0;
    const TimeUnit unit = UnitFor(seconds);
    const std::size_t panels = record.channels.size();
    const Layout layout(panels);
    const AxisTicks time = NiceTicks(0.0, seconds * unit.scale, 10);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                  "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\">\n",
                  kWidth, layout.height, kWidth, layout.height);
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    out += Format("<text x=\"%.1f\" y=\"22\" font-size=\"15\" fill=\"#111111\">%s</text>\n", kLeft,
                  Escaped(record.title).c_str());
    // Serves the time axis and the gap lines when there are no channels; otherwise the loop
    // replaces it with the lowest panel.
    PanelMapping last{time, NiceTicks(0.0, 0.0, 4), kTop, layout.panelHeight};
    for (std::size_t c = 0; c < panels; ++c) {
        const std::vector<EnvelopeBin> bins = record.envelope.BinsOf(c);
        double lo = 0.0, hi = 0.0;
        bool clipped = false;
        for (std::size_t i = 0; i < bins.size(); ++i) {
            // The first bin replaces the initial 0, so a signal between 4.9 V and 5.1 V fills its
            // panel instead of sharing it with an empty stretch down to 0 V. Without bins both
            // stay 0 and NiceTicks widens them.
            lo = i == 0 ? bins[i].lo : std::min(lo, bins[i].lo);
            hi = i == 0 ? bins[i].hi : std::max(hi, bins[i].hi);
            clipped = clipped || bins[i].clipped;
        }
        const PanelMapping f{time, NiceTicks(lo, hi, 4), layout.TopOf(c), layout.panelHeight};
        out += Grid(f);
        out +=
            std::string("<polyline fill=\"none\" stroke-width=\"1.2\" stroke-linejoin=\"round\" stroke=\"") +
            ColourOf(c) + "\" points=\"" + TracePoints(record, bins, f, unit.scale) + "\"/>\n";
        out += ClipMarks(record, record.channels[c], bins, f, unit.scale);
        out += Legend(record.channels[c], c, f, clipped);
        last = f;
    }
    out += TimeAxis(last, unit, layout.height);
    out += GapMarks(record, last, last.top + last.height, unit.scale);
    if (record.frames() == 0)
        out += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"15\" fill=\"#666666\">"
                      "no frames were recorded</text>\n",
                      kLeft + kPlotWidth / 2, (kTop + last.top + last.height) / 2);
    return out + "</svg>\n";
}

bool WriteSvg(OutputFile &file, const Record &record) {
    const std::string svg = RenderSvg(record);
    std::fwrite(svg.data(), 1, svg.size(), file.get());
    return file.Close();
}

} // namespace qxacq
