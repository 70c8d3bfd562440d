// The commands and options of qxacq. Options that are optional in the structures are filled by
// callbacks, so that "not given" stays apart from any value the user may give.
#include "arguments.h"

#include <cstdio>

#include <CLI/CLI.hpp>

#include "errors.h"

namespace qxacq {
namespace {

const char *const kFooter =
    "Exit status: 0 done; 1 no module, or the module or the library failed; 2 arguments "
    "refused; 3 a stream lost data or stopped early (what it took is written).";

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

const char *const kWaveHelp =
    "SHAPE[:HZ[:AMPLITUDE_V[:OFFSET_V]]], SHAPE one of sine, square, triangle; or dc:LEVEL_V";

} // namespace

CommandLine::CommandLine()
    : app_(std::make_unique<CLI::App>("Records from and puts out on a quovex module.", "qxacq")) {
    app_->require_subcommand(1);
    app_->footer(kFooter);
    app_->add_subcommand("info", "Shows the vendor library's version and the module that quovex finds.");
    AddAcquire();
    AddGenerate();
    AddDac();
    AddTtl();
}

CommandLine::~CommandLine() = default;

void CommandLine::AddAcquire() {
    AcquireOptions &o = invocation_.acquire;
    CLI::App *c = app_->add_subcommand(
        "acquire",
        "Streams the module's ADC for a time or a number of frames, writes the record as CSV and an "
        "SVG picture, and prints a summary per channel.");
    c->footer(kFooter);
    c->add_option("-c,--channels", o.channels, "channel numbers of one frame, in order")
        ->delimiter(',')
        ->check(CLI::Range(0u, 255u))
        ->capture_default_str();
    c->add_option("-g,--gain", o.gains,
                  "gain index (E2010: input range), one for all channels or one per channel")
        ->delimiter(',')
        ->check(CLI::Range(0u, 3u))
        ->capture_default_str();
    c->add_flag("--differential", o.differential, "differential inputs instead of single-ended ones");
    c->add_option_function<double>(
         "-r,--rate", [&o](const double &v) { o.adcRateKhz = v; },
         "ADC rate in kHz (default: E154, E140, E440 100; E2010 1000); the module may set another")
        ->check(CLI::PositiveNumber);
    c->add_option("--frame-delay", o.frameDelayMs, "delay between frames in ms")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    CLI::Option *duration =
        c->add_option_function<double>(
             "-d,--duration", [&o](const double &v) { o.durationS = v; }, "seconds to record (default 1)")
            ->check(CLI::PositiveNumber);
    CLI::Option *frames =
        c->add_option_function<std::uint64_t>(
             "-n,--frames", [&o](const std::uint64_t &v) { o.frames = v; }, "frames to record")
            ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 40));
    duration->excludes(frames);
    c->add_flag_function(
        "--no-calibration", [&o](std::int64_t) { o.calibrate = false; },
        "convert codes to volts without the module's stored calibration");
    c->add_option("-o,--output", o.output, "writes OUTPUT.csv and OUTPUT.svg")->capture_default_str();
    c->add_flag_function(
        "--no-csv", [&o](std::int64_t) { o.csv = false; }, "write no CSV");
    c->add_flag_function(
        "--no-svg", [&o](std::int64_t) { o.svg = false; }, "write no picture");
    c->add_flag("--raw", o.rawCodes, "add a column of raw ADC codes per channel to the CSV");
    c->add_option("--decimate", o.decimation, "keep every N-th frame")
        ->check(CLI::Range(1u, 1000000u))
        ->capture_default_str();

    CLI::Option *trigger = c->add_option("--trigger", trigger_.levelV,
                                         "start the record where the trigger channel crosses this level (V)");
    trigger->group("Trigger");
    c->add_option("--trigger-channel", trigger_.channel, "channel that triggers (default: 0)")
        ->needs(trigger)
        ->group("Trigger");
    c->add_option("--trigger-slope", triggerSlope_, "rising or falling (default: rising)")
        ->check(CLI::IsMember({"rising", "falling"}))
        ->needs(trigger)
        ->group("Trigger");
    c->add_option("--trigger-threshold", trigger_.thresholdV, "volts beyond the level the signal must reach")
        ->check(CLI::NonNegativeNumber)
        ->needs(trigger)
        ->group("Trigger");
    c->add_option("--trigger-timeout", trigger_.timeoutS,
                  "seconds of signal to search before giving up (default: 10)")
        ->check(CLI::PositiveNumber)
        ->needs(trigger)
        ->group("Trigger");
    triggerOption_ = trigger;

    CLI::Option *dac0 =
        AddWaveform(c, "--dac0", acquireSignal_.dac[0], &generateWhileAcquiring_,
                    std::string("put out on DAC 0 while recording (E140, E440): ") + kWaveHelp);
    CLI::Option *dac1 = AddWaveform(c, "--dac1", acquireSignal_.dac[1], &generateWhileAcquiring_,
                                    "put out on DAC 1 while recording");
    CLI::Option *dacRate = c->add_option_function<double>(
        "--dac-rate", [this](const double &v) { acquireSignal_.rateKhz = v; },
        "DAC rate in kHz, both channels together (default 100)");
    dacRate->check(CLI::PositiveNumber);
    for (CLI::Option *opt : {dac0, dac1, dacRate})
        opt->group("Generate while recording");
}

void CommandLine::AddGenerate() {
    GenerateOptions &o = invocation_.generate;
    o.signal.dac[0] = ParseWaveform("sine:50:2");
    CLI::App *c = app_->add_subcommand(
        "generate", "Puts waveforms out through the DAC stream of an E140 or E440 for a given time.");
    c->footer(kFooter);
    AddWaveform(c, "--dac0", o.signal.dac[0], nullptr,
                std::string("waveform of DAC 0 (default sine:50:2): ") + kWaveHelp);
    AddWaveform(c, "--dac1", o.signal.dac[1], nullptr, "waveform of DAC 1 (default dc:0)");
    c->add_option_function<double>(
         "-r,--rate", [&o](const double &v) { o.signal.rateKhz = v; },
         "DAC rate in kHz, both channels together (default 100)")
        ->check(CLI::PositiveNumber);
    c->add_option("-d,--duration", o.durationS, "seconds to generate, 0 until interrupted")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    c->add_flag_function(
        "--no-calibration", [&o](std::int64_t) { o.signal.calibrate = false; },
        "convert volts to codes without the module's stored calibration");
}

void CommandLine::AddDac() {
    DacOptions &o = invocation_.dac;
    CLI::App *c = app_->add_subcommand("dac", "Puts one voltage out on one DAC channel.");
    c->footer(kFooter);
    c->add_option("-c,--channel", o.channel, "DAC channel")->check(CLI::Range(0u, 1u))->capture_default_str();
    c->add_option("-v,--voltage", o.voltage, "volts")->required();
    c->add_flag_function(
        "--no-calibration", [&o](std::int64_t) { o.calibrate = false; },
        "put the voltage out without the module's stored calibration");
}

void CommandLine::AddTtl() {
    TtlOptions &o = invocation_.ttl;
    CLI::App *c =
        app_->add_subcommand("ttl", "Reads the digital inputs; sets the digital outputs first if asked.");
    c->footer(kFooter);
    c->add_option_function<unsigned>(
         "-s,--set", [&o](const unsigned &v) { o.outputs = v; },
         "word for the outputs, decimal or 0x hexadecimal")
        ->check(CLI::Range(0u, 0xFFFFu));
}

bool CommandLine::Parse(int argc, const char *const *argv, int *exitStatus) {
    try {
        app_->parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        *exitStatus = app_->exit(e);
        return false;
    } catch (const CLI::ParseError &e) {
        *exitStatus = Refuse(e.what());
        return false;
    }
    const std::string name = app_->get_subcommands().front()->get_name();
    const struct {
        const char *name;
        Command command;
    } commands[] = {{"info", Command::Info},
                    {"acquire", Command::Acquire},
                    {"generate", Command::Generate},
                    {"dac", Command::Dac},
                    {"ttl", Command::Ttl}};
    for (const auto &c : commands)
        if (name == c.name) invocation_.command = c.command;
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
