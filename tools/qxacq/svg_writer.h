// The record as a picture: an SVG document with one trace per channel over a time axis in volts, with
// grid, tick labels and a legend, that any web browser opens.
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

// Closes the file; throws ToolError when it cannot be written.
void WriteSvg(OutputFile &file, const Record &record);

} // namespace qxacq
