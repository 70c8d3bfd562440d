// Waveform values and their textual form.
#include "waveform.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "errors.h"
#include "text.h"

namespace qxacq {
namespace {

// Reads a waveform from its colon-separated text, computes its voltage at a given time and fills
// sample buffers for two DAC channels. ParseWaveform hands the whole text to its helpers so that
// their errors can quote it, and Describe writes the same form back. TwoChannelSignal carries its
// frame count from one Fill to the next and asks ValueAt for the voltages.
constexpr double kPi = 3.14159265358979323846;

std::vector<std::string> SplitAtColons(const std::string &text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(':', start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // Even an empty text yields one part, so ParseWaveform can read parts[0] unchecked.
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

double NumberIn(const std::string &part, const char *what, const std::string &text) {
    const char *begin = part.c_str();
    char *end = nullptr;
    double value = std::strtod(begin, &end);
    // strtod stops at what it cannot read, so "50Hz" fails on *end; "inf" and "nan" it accepts, so
    // isfinite refuses them. An empty part leaves *end at the terminator and needs its own test.
    if (part.empty() || *end != '\0' || !std::isfinite(value))
        throw UsageError("waveform \"" + text + "\": " + what + " \"" + part + "\" is not a number");
    return value;
}

Shape ShapeNamed(const std::string &name, const std::string &text) {
    if (name == "sine") return Shape::Sine;
    if (name == "square") return Shape::Square;
    if (name == "triangle") return Shape::Triangle;
    if (name == "dc") return Shape::Dc;
    throw UsageError("waveform \"" + text + "\": the shape must be sine, square, triangle or dc");
}

const char *ShapeName(Shape s) {
    switch (s) {
    case Shape::Sine:
        return "sine";
    case Shape::Square:
        return "square";
    case Shape::Triangle:
        return "triangle";
    case Shape::Dc:
        break;
    }
    return "dc";
}

} // namespace

double Waveform::ValueAt(double t) const {
    double cycles = t * frequencyHz;
    // The fraction of the period, from 0 up to 1; floor keeps it so for negative t as well.
    double phase = cycles - std::floor(cycles);
    switch (shape) {
    case Shape::Sine:
        return offsetV + amplitudeV * std::sin(2.0 * kPi * phase);
    case Shape::Square:
        return offsetV + (phase < 0.5 ? amplitudeV : -amplitudeV);
    case Shape::Triangle:
        // Phases 0, 0.25, 0.5 and 0.75 give -1, 0, 1 and 0 times the amplitude.
        return offsetV + amplitudeV * (phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase);
    case Shape::Dc:
        break;
    }
    return offsetV;
}

double Waveform::PeakV() const {
    return std::fabs(offsetV) + std::fabs(amplitudeV);
}

Waveform ParseWaveform(const std::string &text) {
    std::vector<std::string> parts = SplitAtColons(text);
    Waveform w;
    w.shape = ShapeNamed(parts[0], text);
    if (w.shape == Shape::Dc) {
        if (parts.size() > 2) throw UsageError("waveform \"" + text + "\": dc takes one level, as dc:1.5");
        if (parts.size() == 2) w.offsetV = NumberIn(parts[1], "the level", text);
        return w;
    }
    if (parts.size() > 4)
        throw UsageError("waveform \"" + text + "\": expected SHAPE:FREQUENCY_HZ:AMPLITUDE_V:OFFSET_V");
    // Parts left out take defaults: "sine" alone is 50 Hz with a 1 V peak around 0 V.
    w.frequencyHz = parts.size() > 1 ? NumberIn(parts[1], "the frequency", text) : 50.0;
    w.amplitudeV = parts.size() > 2 ? NumberIn(parts[2], "the amplitude", text) : 1.0;
    w.offsetV = parts.size() > 3 ? NumberIn(parts[3], "the offset", text) : 0.0;
    if (w.frequencyHz <= 0.0) throw UsageError("waveform \"" + text + "\": the frequency must be above 0 Hz");
    if (w.amplitudeV < 0.0) throw UsageError("waveform \"" + text + "\": the amplitude must not be negative");
    return w;
}

std::string Describe(const Waveform &w) {
    // %g keeps six significant digits, so a longer number comes back rounded.
    if (w.shape == Shape::Dc) return Format("dc:%g", w.offsetV);
    return Format("%s:%g:%g:%g", ShapeName(w.shape), w.frequencyHz, w.amplitudeV, w.offsetV);
}

TwoChannelSignal::TwoChannelSignal(const Waveform &dac0, const Waveform &dac1, double frameRateHz)
    : waves_{dac0, dac1}, frameRateHz_(frameRateHz) {}

void TwoChannelSignal::Fill(double *volts, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i, ++frame_) {
        // Dividing the running count, instead of adding up a period, keeps timing errors from
        // growing over a long run.
        double t = static_cast<double>(frame_) / frameRateHz_;
        volts[2 * i] = waves_[0].ValueAt(t);
        volts[2 * i + 1] = waves_[1].ValueAt(t);
    }
}

} // namespace qxacq
