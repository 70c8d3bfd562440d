// CSV output, written through a buffered C stream and checked once at the end.
#include "csv_writer.h"

#include <cstdio>

#include "output_file.h"

namespace qxacq {
namespace {

void WriteHeader(std::FILE *f, const Record &record) {
    std::fputs("time", f);
    for (const RecordedChannel &c : record.channels)
        std::fprintf(f, ",%s", c.label.c_str());
    // The code columns follow all the volts columns, in the order WriteRow uses. Without codes,
    // its loop over them writes nothing either, so header and rows agree.
    if (!record.codes.empty())
        for (const RecordedChannel &c : record.channels)
            std::fprintf(f, ",%s_code", c.label.c_str());
    std::fputc('\n', f);
}

// Each channel's vector must hold a value for this frame, as the index is not checked. Codes are
// stored as doubles; "%.0f" prints them as whole numbers, without a point.
void WriteRow(std::FILE *f, const Record &record, std::size_t frame) {
    std::fprintf(f, "%.9g", record.TimeOf(frame));
    for (const std::vector<double> &channel : record.volts)
        std::fprintf(f, ",%.7g", channel[frame]);
    for (const std::vector<double> &channel : record.codes)
        std::fprintf(f, ",%.0f", channel[frame]);
    std::fputc('\n', f);
}

} // namespace

void WriteCsv(OutputFile &file, const Record &record) {
    WriteHeader(file.get(), record);
    for (std::size_t frame = 0; frame < record.frames(); ++frame)
        WriteRow(file.get(), record, frame);
    file.Close();
}

} // namespace qxacq
