// The commands and options of qxacq. Options that are optional in the structures are filled by
// callbacks, so that "not given" stays apart from any value the user may give.
#include "arguments.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include <CLI/CLI.hpp>

#include "errors.h"

namespace qxacq {
namespace {

const struct {
    const char *name;
    Command command;
} kCommands[] = {{"info", Command::Info},
                 {"acquire", Command::Acquire},
                 {"generate", Command::Generate},
                 {"dac", Command::Dac},
                 {"ttl", Command::Ttl}};

const char *const kFooter =
    "Exit status: 0 done; 1 no module, or the module or the library failed; 2 arguments refused; 3 a stream "
    "lost data or stopped early (what it took is written).\n";

const char *const kExamples =
    "Examples:\n"
    "  qxacq info\n"
    "  qxacq acquire --channels 0,1 --gain 1 --rate 200 --duration 2 --output run1\n"
    "  qxacq acquire --trigger 0.05 --trigger-channel 1 --decimate 10 --raw\n"
    "  qxacq acquire --dac0 sine:200:2      (E140, E440: put a sine out while recording)\n"
    "  qxacq generate --dac0 square:10:1 --duration 0\n"
    "  qxacq dac --channel 0 --voltage 1.5\n"
    "  qxacq ttl --set 0x00FF\n\n";

const char *const kWaveHelp =
    "SHAPE[:HZ[:AMPLITUDE_V[:OFFSET_V]]], SHAPE one of sine, square, triangle; or dc:LEVEL_V";

// A number check whose message reads at a glance (CLI11's own print the limits of a range in full).
template <typename T> CLI::Validator NumberThat(bool (*ok)(T), const char *requirement) {
    return CLI::Validator(
        [ok, requirement](std::string &text) {
            T value{};
            if (!CLI::detail::lexical_cast(text, value)) return "\"" + text + "\" is not a number";
            return ok(value) ? std::string() : std::string("must be ") + requirement + ", not " + text;
        },
        "");
}

const CLI::Validator kAboveZero = NumberThat<double>([](double v) { return v > 0.0; }, "above 0");
const CLI::Validator kNotNegative = NumberThat<double>([](double v) { return v >= 0.0; }, "0 or more");

// A waveform option: the text is read at once, so that a bad one is refused with the other arguments.
CLI::Option *AddWaveform(CLI::App *app, const std::string &name, Waveform &into, bool *given,
                         const std::string &help) {
    auto set = [&into, given, name](const std::string &text) {
        try {
            into = ParseWaveform(text);
        } catch (const UsageError &e) {
            throw CLI::ValidationError(name, e.what());
        }
        if (given) *given = true;
    };
    return app->add_option_function<std::string>(name, set, help)->type_name("WAVE");
}

CLI::App *AddCommand(CLI::App &app, const char *name, const char *description) {
    CLI::App *c = app.add_subcommand(name, description);
    c->footer(kFooter);
    return c;
}

} // namespace

CommandLine::CommandLine()
    : app_(std::make_unique<CLI::App>("qxacq records from and puts out on the module that quovex finds.",
                                      "qxacq")) {
    app_->require_subcommand(1);
    app_->footer(std::string(kExamples) + kFooter);
    AddCommand(*app_, "info", "Shows the vendor library's version and the module that quovex finds.");
    AddAcquire();
    AddGenerate();
    AddDac();
    AddTtl();
}

CommandLine::~CommandLine() = default;

void CommandLine::AddAcquire() {
    AcquireOptions &o = invocation_.acquire;
    CLI::App *c =
        AddCommand(*app_, "acquire",
                   "Streams the module's ADC for a time or a number of frames, writes the record as CSV "
                   "and an SVG picture, and prints a summary per channel.");
    c->add_option("-c,--channels", o.channels, "channel numbers of one frame, in order (default 0,1,2,3)")
        ->type_name("LIST")
        ->delimiter(',')
        ->check(NumberThat<unsigned>([](unsigned v) { return v <= 255; }, "0 to 255"));
    c->add_option(
         "-g,--gain", o.gains,
         "gain index (E2010: input range index), one for all channels or one per channel (default 0)")
        ->type_name("LIST")
        ->delimiter(',')
        ->check(NumberThat<unsigned>([](unsigned v) { return v <= 3; }, "0 to 3"));
    c->add_flag("--differential", o.differential, "differential inputs instead of single-ended ones");
    c->add_option_function<double>(
         "-r,--rate", [&o](const double &v) { o.adcRateKhz = v; },
         "ADC rate in kHz (default 100; E2010 1000); the module may set another, which is printed")
        ->type_name("KHZ")
        ->check(kAboveZero);
    c->add_option("--frame-delay", o.frameDelayMs, "delay between frames in ms (default 0: the shortest)")
        ->type_name("MS")
        ->check(kNotNegative);
    CLI::Option *duration =
        c->add_option_function<double>(
             "-d,--duration", [&o](const double &v) { o.durationS = v; }, "seconds to record (default 0.1)")
            ->type_name("S")
            ->check(kAboveZero);
    CLI::Option *frames =
        c->add_option_function<std::uint64_t>(
             "-n,--frames", [&o](const std::uint64_t &v) { o.frames = v; }, "frames to record")
            ->type_name("N")
            ->check(NumberThat<std::uint64_t>([](std::uint64_t v) { return v >= 1; }, "1 or more"));
    duration->excludes(frames);
    c->add_flag_function(
        "--no-calibration", [&o](std::int64_t) { o.calibrate = false; },
        "convert codes to volts without the module's stored calibration");
    c->add_option("-o,--output", o.output, "writes OUTPUT.csv and OUTPUT.svg (default record)")
        ->type_name("OUTPUT");
    c->add_flag_function(
        "--no-csv", [&o](std::int64_t) { o.csv = false; }, "write no CSV file");
    c->add_flag_function(
        "--no-svg", [&o](std::int64_t) { o.svg = false; }, "write no picture");
    c->add_flag("--raw", o.rawCodes, "add a column of raw ADC codes per channel to the CSV");
    c->add_option("--decimate", o.decimation, "keep every N-th frame (default 1: all)")
        ->type_name("N")
        ->check(NumberThat<unsigned>([](unsigned v) { return v >= 1 && v <= 1000000; }, "1 to 1000000"));

    const char *triggers = "Trigger (the record starts at the first crossing)";
    triggerOption_ =
        c->add_option("--trigger", trigger_.levelV, "level in V that the trigger channel must cross")
            ->type_name("V")
            ->group(triggers);
    c->add_option("--trigger-channel", trigger_.channel, "recorded channel that triggers (default 0)")
        ->type_name("CHANNEL")
        ->needs(triggerOption_)
        ->group(triggers);
    c->add_option("--trigger-slope", triggerSlope_, "rising or falling (default rising)")
        ->type_name("SLOPE")
        ->check(CLI::IsMember({"rising", "falling"}))
        ->needs(triggerOption_)
        ->group(triggers);
    c->add_option("--trigger-threshold", trigger_.thresholdV,
                  "V beyond the level that the sample after the crossing must reach (default 0)")
        ->type_name("V")
        ->check(kNotNegative)
        ->needs(triggerOption_)
        ->group(triggers);
    c->add_option("--trigger-timeout", trigger_.timeoutS,
                  "seconds of signal to search before giving up (default 10)")
        ->type_name("S")
        ->check(kAboveZero)
        ->needs(triggerOption_)
        ->group(triggers);

    const char *generates = "Generate while recording (E140, E440)";
    AddWaveform(c, "--dac0", acquireSignal_.dac[0], &generateWhileAcquiring_,
                std::string("put out on DAC 0: ") + kWaveHelp)
        ->group(generates);
    AddWaveform(c, "--dac1", acquireSignal_.dac[1], &generateWhileAcquiring_, "put out on DAC 1")
        ->group(generates);
    c->add_option_function<double>(
         "--dac-rate", [this](const double &v) { acquireSignal_.rateKhz = v; },
         "DAC rate in kHz, both channels together (default 100)")
        ->type_name("KHZ")
        ->check(kAboveZero)
        ->group(generates);
}

void CommandLine::AddGenerate() {
    GenerateOptions &o = invocation_.generate;
    o.signal.dac[0] = ParseWaveform("sine:50:2");
    CLI::App *c = AddCommand(
        *app_, "generate", "Puts waveforms out through the DAC stream of an E140 or E440 for a given time.");
    AddWaveform(c, "--dac0", o.signal.dac[0], nullptr,
                std::string("waveform of DAC 0 (default sine:50:2): ") + kWaveHelp);
    AddWaveform(c, "--dac1", o.signal.dac[1], nullptr, "waveform of DAC 1 (default dc:0)");
    c->add_option_function<double>(
         "-r,--rate", [&o](const double &v) { o.signal.rateKhz = v; },
         "DAC rate in kHz, both channels together (default 100); the module may set another, which is "
         "printed")
        ->type_name("KHZ")
        ->check(kAboveZero);
    c->add_option("-d,--duration", o.durationS, "seconds to generate, 0 until interrupted (default 5)")
        ->type_name("S")
        ->check(kNotNegative);
    c->add_flag_function(
        "--no-calibration", [&o](std::int64_t) { o.signal.calibrate = false; },
        "convert volts to codes without the module's stored calibration");
}

void CommandLine::AddDac() {
    DacOptions &o = invocation_.dac;
    CLI::App *c = AddCommand(*app_, "dac", "Puts one voltage out on one DAC channel.");
    c->add_option("-c,--channel", o.channel, "DAC channel (default 0)")
        ->type_name("CHANNEL")
        ->check(NumberThat<unsigned>([](unsigned v) { return v <= 1; }, "0 or 1"));
    c->add_option("-v,--voltage", o.voltage, "volts to put out")->type_name("V")->required();
    c->add_flag_function(
        "--no-calibration", [&o](std::int64_t) { o.calibrate = false; },
        "put the voltage out without the module's stored calibration");
}

void CommandLine::AddTtl() {
    TtlOptions &o = invocation_.ttl;
    CLI::App *c =
        AddCommand(*app_, "ttl", "Reads the digital inputs, after setting the outputs if asked to.");
    c->add_option_function<unsigned>(
         "-s,--set", [&o](const unsigned &v) { o.outputs = v; },
         "word for the outputs, decimal or 0x hexadecimal")
        ->type_name("WORD")
        ->check(NumberThat<unsigned>([](unsigned v) { return v <= 0xFFFF; }, "0 to 0xFFFF"));
}

bool CommandLine::Parse(int argc, const char *const *argv, int *exitStatus) {
    // CLI11 would only say that a command is needed; name what is wrong instead.
    if (argc < 2) {
        *exitStatus = Refuse("no command given");
        return false;
    }
    const std::string first = argv[1];
    auto known = [&first](const auto &c) { return first == c.name; };
    if (first[0] != '-' && std::none_of(std::begin(kCommands), std::end(kCommands), known)) {
        *exitStatus = Refuse("unknown command \"" + first + "\"");
        return false;
    }
    try {
        app_->parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        *exitStatus = app_->exit(e);
        return false;
    } catch (const CLI::ParseError &e) {
        *exitStatus = Refuse(e.what());
        return false;
    }
    const std::string chosen = app_->get_subcommands().front()->get_name();
    for (const auto &c : kCommands)
        if (chosen == c.name) invocation_.command = c.command;
    if (triggerOption_->count() != 0) {
        trigger_.rising = triggerSlope_ != "falling";
        invocation_.acquire.trigger = trigger_;
    }
    if (generateWhileAcquiring_) {
        invocation_.acquire.generate = acquireSignal_;
    } else if (acquireSignal_.rateKhz) {
        *exitStatus = Refuse("--dac-rate needs --dac0 or --dac1");
        return false;
    }
    return true;
}

int CommandLine::Refuse(const std::string &message) const {
    std::vector<CLI::App *> chosen = app_->get_subcommands();
    const std::string command = chosen.empty() ? "qxacq" : "qxacq " + chosen.front()->get_name();
    std::fprintf(stderr, "%s: %s\n", command.c_str(), message.c_str());
    if (chosen.empty())
        std::fprintf(stderr,
                     "Usage: qxacq COMMAND [OPTIONS], COMMAND one of info, acquire, generate, dac, ttl\n");
    else
        std::fprintf(stderr, "Usage: %s [OPTIONS]\n", command.c_str());
    std::fprintf(stderr, "Run \"%s --help\" for more.\n", command.c_str());
    return kExitUsage;
}

} // namespace qxacq
