// The record as a picture: an SVG document with one panel per channel, stacked on a shared time axis,
// each with its trace in volts, grid, tick labels and the channel's name and range in effect; samples at
// the end of the range are marked as clipped, lost data as a dashed line. Any web browser opens it.
#pragma once

#include <string>

#include "output_file.h"
#include "record.h"

namespace qxacq {

// Tick marks of one axis: from lo to hi (both multiples of step) in steps of 1, 2 or 5 times a power
// of ten, about `ticks` of them. An empty or one-point span is widened so that the axis has a length.
struct AxisTicks {
    double lo;
    double hi;
    double step;
};
AxisTicks NiceTicks(double lo, double hi, int ticks);

std::string RenderSvg(const Record &record);

// Writes the picture and closes the file under its temporary name; false, with the file's error, when it
// could not be written whole.
bool WriteSvg(OutputFile &file, const Record &record);

} // namespace qxacq
