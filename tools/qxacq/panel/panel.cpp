// The panel's controls, from the page's form fields to the live module, and its run from start to end.
#include "panel.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <CLI/CLI.hpp>

#include "arguments.h"
#include "errors.h"
#include "host.h"
#include "interrupt.h"
#include "live_module.h"
#include "server.h"
#include "text.h"
#include "waveform.h"

namespace qxacq {
namespace panel {
namespace {

using Fields = std::map<std::string, std::string>;

// An empty field counts as a missing one. The reference points into the map, so it lasts only as
// long as the fields do.
const std::string &Field(const Fields &fields, const std::string &name) {
    const auto it = fields.find(name);
    if (it == fields.end() || it->second.empty()) throw UsageError(name + " is missing");
    return it->second;
}

// The whole text has to be one number: "2.5" passes, while "2.5V" stops strtod at the V and is
// refused. Overflow such as "1e999" comes back as infinity, which isfinite refuses together with
// "nan".
double NumberField(const Fields &fields, const std::string &name) {
    const std::string &text = Field(fields, name);
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value))
        throw UsageError(name + ": \"" + text + "\" is not a finite number");
    return value;
}

std::vector<unsigned> ListField(const Fields &fields, const std::string &name, bool ranges,
                                unsigned highest) {
    try {
        return ParseList(Field(fields, name), ranges, highest);
    } catch (const UsageError &e) {
        // ParseList knows nothing of the form, so its reason gets the field's name in front before
        // it reaches the page.
        throw UsageError(name + ": " + e.what());
    }
}

// Turns the form into a choice but touches no hardware. Whatever passes here can still be refused
// by Configure, and that refusal reaches the page the same way.
AdcChoice ChoiceOf(const Fields &fields) {
    AdcChoice choice;
    choice.channels = ListField(fields, "channels", true, 255);
    choice.gains = ListField(fields, "gains", false, 3);
    // An absent field, or one with a value other than "1", means single-ended rather than an
    // error.
    choice.differential = fields.count("differential") && fields.at("differential") == "1";
    choice.rateKhz = NumberField(fields, "rate");
    if (!(*choice.rateKhz > 0.0)) throw UsageError("the rate must be above 0 kHz");
    choice.windowS = NumberField(fields, "window");
    return choice;
}

// The first waveform is required; a missing or empty second one becomes "dc:0", so both entries
// are set.
SignalOptions SignalOf(const Fields &fields) {
    SignalOptions signal;
    signal.dac[0] = ParseWaveform(Field(fields, "dac0"));
    signal.dac[1] =
        ParseWaveform(fields.count("dac1") && !fields.at("dac1").empty() ? fields.at("dac1") : "dc:0");
    return signal;
}

unsigned WordOf(const Fields &fields) {
    const std::uint64_t word = ParseUnsigned(Field(fields, "word"), 10);
    // The range is checked on the 64-bit value, before the cast could cut off high bits: 65535
    // passes, 65536 is refused.
    if (word > 0xFFFF) throw UsageError("the output word must be 0 to 65535");
    return static_cast<unsigned>(word);
}

class Panel : public Handlers {
  public:
    explicit Panel(LiveModule &module) : module_(module) {}

    // Every std::exception becomes a refusal that the page can show. One that escaped would leave
    // the server's event loop and end the whole panel over a mistyped field.
    ControlReply Control(const std::string &name, const Fields &fields) override {
        try {
            Apply(name, fields);
            return ControlReply{false, "{\"ok\":true}"};
        } catch (const std::exception &e) {
            return ControlReply{true, "{\"ok\":false,\"error\":" + JsonString(e.what()) + "}"};
        }
    }
    std::string Settings() override { return module_.SettingsJson(); }
    std::string Status() override { return module_.StatusJson(); }
    bool TraceFrame(std::string &out) override { return module_.TakeTraceFrame(out); }
    // Polled by the server's ticker, so both Ctrl-C and the page's "end" take effect at the next
    // tick.
    bool Ending() override { return ending_ || Interrupted(); }

  private:
    void Apply(const std::string &name, const Fields &fields) {
        if (name == "adc") return module_.Configure(ChoiceOf(fields));
        if (name == "start") return module_.Start();
        if (name == "stop") return module_.Stop();
        if (name == "dac")
            return module_.SetDacVoltage(static_cast<unsigned>(ParseUnsigned(Field(fields, "channel"), 10)),
                                         NumberField(fields, "voltage"));
        if (name == "waveforms") return module_.StartWaveforms(SignalOf(fields));
        if (name == "waveforms-stop") return module_.StopWaveforms();
        if (name == "outputs") return module_.SetOutputs(WordOf(fields));
        if (name == "end") {
            // Only a flag is set, so the server still starts the reply to this request before a
            // tick stops the loop.
            ending_ = true;
            return;
        }
        throw UsageError("no control is named \"" + name + "\"");
    }

    LiveModule &module_;
    // Needs no atomic: Control writes it and Ending reads it on the server's one thread.
    bool ending_ = false;
};

} // namespace
} // namespace panel

// The options are bound by reference, so the caller's object must still exist when the command
// line is parsed.
void AddPanelOptions(CLI::App *command, PanelOptions &options) {
    command->add_option("--port", options.port, "port on 127.0.0.1 (default 0: a free one)")->type_name("P");
    command->add_flag_function(
        "--no-browser", [&options](std::int64_t) { options.openBrowser = false; },
        "print the URL only, without opening the default browser");
}

int RunPanel(const PanelOptions &options) {
    const auto started = std::chrono::steady_clock::now();
    panel::LiveModule module;
    panel::Panel handlers(module);
    std::string ended;
    double serverCpu = 0.0;
    panel::ServerCounts counts;
    {
        // A port that cannot be opened throws past the try below. The module's destructor then
        // puts back the outputs.
        panel::Server server(options.port, handlers);
        std::printf("panel           %s\n", server.Url().c_str());
        std::printf("                open this URL in a browser; Ctrl-C ends the panel\n");
        std::fflush(stdout);
        if (options.openBrowser) host::OpenInBrowser(server.Url());
        try {
            server.Serve();
        } catch (const std::exception &e) {
            // Kept rather than passed on at once, so that the stop, the restoring of the outputs
            // and the summary below still happen.
            ended = e.what();
        }
        serverCpu = host::ThreadCpuSeconds();
        // Copied because the server and its counts end with this block.
        counts = server.counts();
    }
    // Stopping comes first, so that the reader's processor time is complete when it is read below.
    module.Stop();
    std::printf("outputs         %s\n", module.RestoreOutputs().c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double readerCpu = module.ReaderCpuSeconds();
    std::printf(
        "panel load      server %.2f s and reader %.2f s of processor time in %.1f s (%.1f%% of a core)\n",
        serverCpu, readerCpu, seconds, 100.0 * (serverCpu + readerCpu) / seconds);
    std::printf("to the pages    %.0f bytes/s, %llu frames sent, %llu skipped while a send was pending\n",
                static_cast<double>(counts.bytesToPages) / seconds,
                static_cast<unsigned long long>(counts.framesSent),
                static_cast<unsigned long long>(counts.framesSkipped));
    if (!ended.empty()) throw ToolError(ended);
    return kExitOk;
}

} // namespace qxacq
