// The SVG picture. Records longer than the plot is wide are drawn as each pixel column's minimum and
// maximum, in the order they occur, so that peaks and noise stay visible while the file stays small.
#include "svg_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "output_file.h"
#include "text.h"

namespace qxacq {
namespace {

constexpr double kWidth = 960, kHeight = 540;
constexpr double kLeft = 76, kRight = 176, kTop = 44, kBottom = 58;
constexpr double kPlotWidth = kWidth - kLeft - kRight, kPlotHeight = kHeight - kTop - kBottom;

// Okabe and Ito's palette, which readers with any colour vision tell apart.
const char *const kColours[] = {"#0072B2", "#D55E00", "#009E73", "#CC79A7",
                                "#E69F00", "#56B4E9", "#000000", "#999999"};

struct TimeUnit {
    double scale;
    const char *name;
};

TimeUnit UnitFor(double seconds) {
    if (seconds < 1e-3) return {1e6, "&#181;s"};
    if (seconds < 1.0) return {1e3, "ms"};
    return {1.0, "s"};
}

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
    int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    if (std::fabs(value) < step * 1e-6) value = 0.0; // no "-0.0"
    return Format("%.*f", decimals, value);
}

// Maps record values into the plot area.
struct Frame {
    AxisTicks x, y;
    double xOf(double v) const { return kLeft + (v - x.lo) / (x.hi - x.lo) * kPlotWidth; }
    double yOf(double v) const { return kTop + (y.hi - v) / (y.hi - y.lo) * kPlotHeight; }
};

const char *ColourOf(std::size_t channel) {
    return kColours[channel % (sizeof kColours / sizeof kColours[0])];
}

std::string TracePoints(const Record &record, std::size_t channel, const Frame &f, double timeScale) {
    const std::vector<double> &v = record.volts[channel];
    std::string points;
    auto add = [&](std::size_t i) {
        points += Format("%.1f,%.1f ", f.xOf(record.TimeOf(i) * timeScale), f.yOf(v[i]));
    };
    const std::size_t n = v.size();
    const std::size_t columns = static_cast<std::size_t>(kPlotWidth);
    if (n <= 2 * columns) {
        for (std::size_t i = 0; i < n; ++i)
            add(i);
        return points;
    }
    for (std::size_t col = 0; col < columns; ++col) {
        auto begin = v.begin() + n * col / columns, end = v.begin() + n * (col + 1) / columns;
        auto range = std::minmax_element(begin, end);
        std::size_t lo = range.first - v.begin(), hi = range.second - v.begin();
        add(std::min(lo, hi));
        add(std::max(lo, hi));
    }
    return points;
}

Frame FrameFor(const Record &record, double timeScale) {
    double lo = 0.0, hi = 0.0;
    bool any = false;
    for (const std::vector<double> &channel : record.volts) {
        if (channel.empty()) continue;
        auto range = std::minmax_element(channel.begin(), channel.end());
        lo = any ? std::min(lo, *range.first) : *range.first;
        hi = any ? std::max(hi, *range.second) : *range.second;
        any = true;
    }
    double end = record.frames() > 1 ? record.TimeOf(record.frames() - 1) * timeScale : 0.0;
    return {NiceTicks(0.0, end, 10), NiceTicks(lo, hi, 8)};
}

// The tick values of an axis; a small allowance keeps the last tick despite rounding of the steps.
std::vector<double> TickValues(const AxisTicks &a) {
    std::vector<double> values;
    for (int i = 0;; ++i) {
        double v = a.lo + i * a.step;
        if (v > a.hi + a.step * 1e-6) return values;
        values.push_back(v);
    }
}

std::string Grid(const Frame &f, const TimeUnit &unit) {
    const double bottom = kTop + kPlotHeight, right = kLeft + kPlotWidth;
    std::string out = "<g stroke=\"#e0e0e0\" stroke-width=\"1\">\n";
    for (double t : TickValues(f.x))
        out += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", f.xOf(t), kTop, f.xOf(t),
                      bottom);
    for (double v : TickValues(f.y))
        out += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", kLeft, f.yOf(v), right,
                      f.yOf(v));
    out += "</g>\n<g font-size=\"12\" fill=\"#333333\">\n";
    for (double t : TickValues(f.x))
        out += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n", f.xOf(t), bottom + 18,
                      TickLabel(t, f.x.step).c_str());
    for (double v : TickValues(f.y))
        out += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", kLeft - 8, f.yOf(v) + 4,
                      TickLabel(v, f.y.step).c_str());
    out += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">time (%s)</text>\n",
                  kLeft + kPlotWidth / 2, kHeight - 14, unit.name);
    const double middle = kTop + kPlotHeight / 2;
    out += Format("<text x=\"20\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 20 %.1f)\">"
                  "voltage (V)</text>\n</g>\n",
                  middle, middle);
    return out;
}

std::string Legend(const Record &record) {
    const double x = kLeft + kPlotWidth + 16;
    std::string out = "<g font-size=\"13\" fill=\"#333333\">\n";
    for (std::size_t c = 0; c < record.channels.size(); ++c) {
        double y = kTop + 12 + 22 * static_cast<double>(c);
        out += Format(
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke-width=\"3\" stroke=\"%s\"/>\n", x,
            y, x + 24, y, ColourOf(c));
        out += Format("<text x=\"%.1f\" y=\"%.1f\">%s &#177;%g V</text>\n", x + 32, y + 4,
                      Escaped(record.channels[c].label).c_str(), record.channels[c].rangeVolts);
    }
    return out + "</g>\n";
}

} // namespace

AxisTicks NiceTicks(double lo, double hi, int ticks) {
    if (!(hi > lo)) {
        double pad = std::fabs(lo) > 0.0 ? std::fabs(lo) * 0.1 : 0.5;
        lo -= pad;
        hi += pad;
    }
    double rough = (hi - lo) / ticks;
    double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double residual = rough / magnitude;
    double step = (residual < 1.5 ? 1.0 : residual < 3.0 ? 2.0 : residual < 7.0 ? 5.0 : 10.0) * magnitude;
    return {std::floor(lo / step + 1e-9) * step, std::ceil(hi / step - 1e-9) * step, step};
}

std::string RenderSvg(const Record &record) {
    double seconds = record.frames() > 1 ? record.TimeOf(record.frames() - 1) : 0.0;
    TimeUnit unit = UnitFor(seconds);
    Frame f = FrameFor(record, unit.scale);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                  "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\">\n",
                  kWidth, kHeight, kWidth, kHeight);
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    out += Format("<text x=\"%.1f\" y=\"26\" font-size=\"15\" fill=\"#111111\">%s</text>\n", kLeft,
                  Escaped(record.title).c_str());
    out += Grid(f, unit);
    out += Format(
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#666666\"/>\n",
        kLeft, kTop, kPlotWidth, kPlotHeight);
    out += "<g fill=\"none\" stroke-width=\"1.2\" stroke-linejoin=\"round\">\n";
    for (std::size_t c = 0; c < record.channels.size(); ++c)
        out += std::string("<polyline stroke=\"") + ColourOf(c) + "\" points=\"" +
               TracePoints(record, c, f, unit.scale) + "\"/>\n";
    out += "</g>\n";
    if (record.frames() == 0)
        out += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"15\" fill=\"#666666\">"
                      "no frames were recorded</text>\n",
                      kLeft + kPlotWidth / 2, kTop + kPlotHeight / 2);
    return out + Legend(record) + "</svg>\n";
}

void WriteSvg(OutputFile &file, const Record &record) {
    std::string svg = RenderSvg(record);
    std::fwrite(svg.data(), 1, svg.size(), file.get());
    file.Close();
}

} // namespace qxacq
