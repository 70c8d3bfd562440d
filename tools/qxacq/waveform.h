// The waveforms that qxacq puts out on a DAC channel, as the user writes them and as sample values.
#pragma once

#include <cstdint>
#include <string>

namespace qxacq {

enum class Shape { Sine, Square, Triangle, Dc };

struct Waveform {
    Shape shape = Shape::Dc;
    double frequencyHz = 0.0;
    double amplitudeV = 0.0; // peak, around the offset
    double offsetV = 0.0;

    // The value at time t (seconds); every shape starts its period at phase 0 (sine at the offset and
    // rising, square high, triangle at its lowest).
    double ValueAt(double t) const;
    // The largest distance from 0 V that the waveform reaches.
    double PeakV() const;
};

// "SHAPE[:FREQUENCY_HZ[:AMPLITUDE_V[:OFFSET_V]]]", shape one of sine, square, triangle, dc; a dc
// waveform takes only its level ("dc:1.5"). Throws UsageError naming what is wrong.
Waveform ParseWaveform(const std::string &text);

// The waveform in the form ParseWaveform reads, for messages and titles.
std::string Describe(const Waveform &w);

// Fills interleaved voltages for DAC channels 0 and 1 (even positions channel 0), frame after frame
// from the running frame number, so that consecutive fills continue each waveform without a jump.
class TwoChannelSignal {
  public:
    TwoChannelSignal(const Waveform &dac0, const Waveform &dac1, double frameRateHz);
    void Fill(double *volts, std::size_t frames);

  private:
    Waveform waves_[2];
    double frameRateHz_;
    std::uint64_t frame_ = 0;
};

} // namespace qxacq
