// The record as CSV: a header row, then one row per frame.
#pragma once

#include <string>

#include "record.h"

namespace qxacq {

// Columns: "time" in seconds, one column per channel in volts, then, when the record holds them, one
// column of raw ADC codes per channel ("ch0_code", ...). Throws ToolError when the file cannot be written.
void WriteCsv(const std::string &path, const Record &record);

} // namespace qxacq
