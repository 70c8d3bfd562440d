// The record as CSV: a header row, then one row per frame.
#pragma once

#include "output_file.h"
#include "record.h"

namespace qxacq {

// Columns: "time" in seconds, one column per channel in volts, then, when the record holds them, one
// column of raw ADC codes per channel ("ch0_code", ...). Closes the file; throws ToolError when it cannot
// be written.
void WriteCsv(OutputFile &file, const Record &record);

} // namespace qxacq
