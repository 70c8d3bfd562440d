// Single DAC outputs and the digital lines.
#include "lines.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "errors.h"
#include "module.h"
#include "quovex.h"
#include "text.h"

namespace qxacq {
namespace {

// Takes the low 16 bits, highest first, in groups of four that match the hex digits printed beside
// them: 0x00a5 gives "0000 0000 1010 0101".
std::string Bits(unsigned word) {
    std::string bits;
    for (int bit = 15; bit >= 0; --bit) {
        bits += (word >> bit) & 1 ? '1' : '0';
        // The space follows bits 12, 8 and 4; bit 0 is excepted so that the text does not end in
        // one.
        if (bit % 4 == 0 && bit != 0) bits += ' ';
    }
    return bits;
}

} // namespace

double DacVoltsPutOut(double volts, unsigned maxCode) {
    // As QX_SetDacVoltage converts; QX_ProcessDacData cannot stand in for it, for on an E140 of revision B
    // it converts at the stream's finer scale.
    const double codesPerVolt = static_cast<double>(maxCode) / QX_DAC_MAX_AMPLITUDE;
    // A product of 100.7 becomes code 100 and one of -100.7 becomes -100, where rounding down
    // would give -101. Dividing the whole code by the same factor turns it back into volts.
    return std::trunc(volts * codesPerVolt) / codesPerVolt;
}

int RunDac(const DacOptions &options) {
    // This limit is the same for every kind, so it is checked before a module is opened; the
    // channel count depends on the kind and has to wait for the connection.
    if (std::fabs(options.voltage) > kDacRangeVolts)
        throw UsageError(
            Format("%g V is beyond the DAC's range of +/-%g V", options.voltage, kDacRangeVolts));
    ModuleConnection module;
    const KindTraits &traits = module.traits();
    if (options.channel >= traits.dacCount)
        throw UsageError(Format("DAC %u: an %s has %u DAC channel%s (0%s)", options.channel, traits.name,
                                traits.dacCount, traits.dacCount == 1 ? "" : "s",
                                traits.dacCount == 1 ? "" : Format(" to %u", traits.dacCount - 1).c_str()));
    PrintModule(module);
    if (!QX_SetDacVoltage(options.voltage, static_cast<unsigned short>(options.channel),
                          options.calibrate ? 1 : 0))
        throw ToolError(LibraryReason());
    const double putOut = DacVoltsPutOut(options.voltage, traits.dacMaxCode);
    // The printed voltage is computed, not read back from the module. The comparison is exact, so
    // the note appears whenever truncation changed the value at all.
    const std::string asked = putOut == options.voltage
                                  ? std::string()
                                  : Format(" (asked %g V; the DAC's steps are %.4f V)", options.voltage,
                                           QX_DAC_MAX_AMPLITUDE / static_cast<double>(traits.dacMaxCode));
    std::printf("DAC %u           %.4f V%s%s\n", options.channel, putOut, asked.c_str(),
                options.calibrate ? "" : " (uncalibrated)");
    return kExitOk;
}

int RunTtl(const TtlOptions &options) {
    ModuleConnection module;
    PrintModule(module);
    if (options.outputs) {
        if (!QX_SetOutputState(static_cast<unsigned short>(*options.outputs)))
            throw ToolError(LibraryReason());
        std::printf("outputs set     0x%04x  %s\n", *options.outputs, Bits(*options.outputs).c_str());
    }
    // Success comes back through a flag of its own, because an input word of 0 is a valid reading
    // with all lines low.
    unsigned char ok = 0;
    unsigned inputs = QX_GetInputState(&ok);
    if (!ok) throw ToolError(LibraryReason());
    std::printf("inputs          0x%04x  %s\n", inputs, Bits(inputs).c_str());
    return kExitOk;
}

} // namespace qxacq
