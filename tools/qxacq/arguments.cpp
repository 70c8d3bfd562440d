// The commands and options of qxacq. Options that are optional in the structures are filled by
// callbacks, so that "not given" stays apart from any value the user may give.
#include "arguments.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <type_traits>

#include <CLI/CLI.hpp>

#include "errors.h"
#include "panel.h"
#include "quovex.h"

namespace qxacq {
namespace {

// Parse reads this table twice: before CLI11 runs, to refuse a first word that is no command, and
// afterwards, to turn the chosen subcommand's name into its Command. A name here must therefore
// equal the one given to AddCommand; a subcommand without an entry is refused as unknown.
const struct {
    const char *name;
    Command command;
} kCommands[] = {{"info", Command::Info}, {"acquire", Command::Acquire}, {"generate", Command::Generate},
                 {"dac", Command::Dac},   {"ttl", Command::Ttl},         {"panel", Command::Panel}};

const char *const kFooter =
    "Exit status: 0 done; 1 no module, or the module or the library failed; 2 arguments refused (an output "
    "whose .part file is there already too); 3 a stream lost data or stopped early (what it took is "
    "written); 4 the output could not be made or written, for example on a full disk (the files that were "
    "there stay, what was written is kept in the .part files).\n";

// The text ends in an empty line because the constructor appends kFooter directly to it.
const char *const kExamples =
    "Examples:\n"
    "  qxacq info\n"
    "  qxacq acquire --channels 0,1 --gain 1 --rate 200 --duration 2 --output run1\n"
    "  qxacq acquire --trigger 0.05 --trigger-channel 1 --decimate 10 --raw\n"
    "  qxacq acquire --channels 0-3 --format npy --duration 0 --output overnight   (until Ctrl-C)\n"
    "  qxacq acquire --dac0 sine:200:2      (E140, E440: put a sine out while recording)\n"
    "  qxacq generate --dac0 square:10:1 --duration 0\n"
    "  qxacq dac --channel 0 --voltage 1.5\n"
    "  qxacq ttl --set 0x00FF\n"
    "  qxacq panel      (a live test panel in the browser)\n\n";

const char *const kWaveHelp =
    "SHAPE[:HZ[:AMPLITUDE_V[:OFFSET_V]]], SHAPE one of sine, square, triangle; or dc:LEVEL_V";

// A number check whose message reads at a glance (CLI11's own print the limits of a range in full). A
// floating-point number must also be finite: "nan" and "inf" read as numbers but mean none.
template <typename T> CLI::Validator NumberThat(bool (*ok)(T), const char *requirement) {
    // CLI11 takes an empty result as accepted and other text as the reason for refusal. The test
    // is a plain function pointer, so a lambda passed for it cannot capture anything.
    return CLI::Validator(
        [ok, requirement](std::string &text) {
            T value{};
            if (!CLI::detail::lexical_cast(text, value)) return "\"" + text + "\" is not a number";
            // std::isfinite concerns floating-point types only, so for whole numbers this test is
            // left out at compile time. It must come before ok: infinity would pass a test such as
            // v > 0.
            if constexpr (std::is_floating_point_v<T>)
                if (!std::isfinite(value)) return "\"" + text + "\" is not a finite number";
            // With kAboveZero, the text "0" gives "must be above 0, not 0".
            return ok(value) ? std::string() : std::string("must be ") + requirement + ", not " + text;
        },
        "");
}

// The finite check in NumberThat has done the work by the time this test runs, so it accepts
// whatever is left, negative numbers included.
const CLI::Validator kFinite = NumberThat<double>([](double) { return true; }, "a number");
const CLI::Validator kAboveZero = NumberThat<double>([](double v) { return v > 0.0; }, "above 0");
const CLI::Validator kNotNegative = NumberThat<double>([](double v) { return v >= 0.0; }, "0 or more");

// An option whose text a parser of this file reads; what the parser refuses is refused with the option's
// name, like CLI11's own checks.
template <typename T>
CLI::Option *AddParsed(CLI::App *app, const std::string &name, T (*parse)(const std::string &),
                       std::function<void(T)> store, const std::string &help) {
    // Errors name the long form: "-c,--channels" gives "--channels". Without a comma, find_last_of
    // gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    const std::string longName = name.substr(name.find_last_of(',') + 1);
    // CLI11 calls this during parsing, long after AddParsed has returned, so the parser, the store
    // and the name are captured by value.
    auto set = [longName, parse, store](const std::string &text) {
        try {
            store(parse(text));
        } catch (const UsageError &e) {
            // Parse handles CLI11's own errors, so a UsageError is turned into one of them here to
            // end in the same refusal message.
            throw CLI::ValidationError(longName, e.what());
        }
    };
    return app->add_option_function<std::string>(name, set, help);
}

std::uint64_t ParseFrames(const std::string &text) {
    const std::uint64_t n = ParseUnsigned(text, 10);
    // Zero frames is refused, not read as "no limit"; running until interrupted is asked for with
    // --duration 0.
    if (n == 0) throw UsageError("must be 1 or more, not " + text);
    return n;
}

unsigned ParseWord(const std::string &text) {
    // More than two characters are required, so a bare "0x" falls to the decimal parser, which
    // refuses the x. "0x00FF" gives 255, while "010" is decimal 10, not octal.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::uint64_t n = hex ? ParseUnsigned(text.substr(2), 16) : ParseUnsigned(text, 10);
    // The comparison is made in 64 bits before narrowing, so that a large number is refused and
    // cannot wrap into the range.
    if (n > 0xFFFF) throw UsageError("must be 0 to 0xFFFF, not " + text);
    return static_cast<unsigned>(n);
}

std::vector<unsigned> ParseChannels(const std::string &text) {
    // The module's kind is not known yet, so 255 is only an outer bound, which also keeps a range
    // from expanding into a huge list. CheckChannels later applies the limit of the kind.
    return ParseList(text, true, 255);
}

std::vector<unsigned> ParseGains(const std::string &text) {
    // Gains take no ranges. CheckChannels compares the indices with the kind's own gain count and
    // their number with the number of channels.
    return ParseList(text, false, 3);
}

// A waveform option: the text is read at once, so that a bad one is refused with the other arguments.
CLI::Option *AddWaveform(CLI::App *app, const std::string &name, Waveform &into, bool *given,
                         const std::string &help) {
    // The waveform is held by reference, so it must outlive the parsing; the callers pass members
    // of CommandLine for that reason. The name and the flag pointer are copied.
    auto set = [&into, given, name](const std::string &text) {
        try {
            into = ParseWaveform(text);
        } catch (const UsageError &e) {
            throw CLI::ValidationError(name, e.what());
        }
        // Set only after the text was read successfully. The generate command passes null, since
        // its waveforms have defaults and need no sign of having been given.
        if (given) *given = true;
    };
    return app->add_option_function<std::string>(name, set, help)->type_name("WAVE");
}

// Every command works on the first module found, or on the one in the slot that --slot names.
CLI::App *AddCommand(CLI::App &app, const char *name, const char *description, int *slot) {
    CLI::App *c = app.add_subcommand(name, description);
    c->footer(kFooter);
    // The commands share one slot variable, which causes no clash because exactly one command is
    // accepted per run.
    c->add_option("--slot", *slot,
                  "the module in this virtual slot of the vendor library (default: the first found)")
        ->type_name("N")
        ->check(NumberThat<int>([](int v) { return v >= 0 && v < QX_SLOT_COUNT; }, "0 to 126"));
    return c;
}

// What a frame holds: the channels, their gains and the input mode.
void AddAcquireChannels(CLI::App *c, AcquireOptions &o) {
    // The parsed list replaces the default channels as a whole and is not appended to them.
    AddParsed<std::vector<unsigned>>(
        c, "-c,--channels", ParseChannels, [&o](std::vector<unsigned> v) { o.channels = std::move(v); },
        "channel numbers of one frame, in order, with ranges (default 0-3; 0,1,4-7)")
        ->type_name("LIST");
    AddParsed<std::vector<unsigned>>(
        c, "-g,--gain", ParseGains, [&o](std::vector<unsigned> v) { o.gains = std::move(v); },
        "gain index (E2010: input range index), one for all channels or one per channel (default 0)")
        ->type_name("LIST");
    c->add_flag("--differential", o.differential, "differential inputs instead of single-ended ones");
}

// How fast and how long the ADC runs.
void AddAcquireTiming(CLI::App *c, AcquireOptions &o) {
    // Stored through a callback so that the optional stays empty when the rate is not given;
    // PlanAdc then takes the default of the module's kind.
    c->add_option_function<double>(
         "-r,--rate", [&o](const double &v) { o.adcRateKhz = v; },
         "ADC rate in kHz (default 100; E2010 1000); the module may set another, which is printed")
        ->type_name("KHZ")
        ->check(kAboveZero);
    c->add_option("--frame-delay", o.frameDelayMs, "delay between frames in ms (default 0: the shortest)")
        ->type_name("MS")
        ->check(kNotNegative);
    CLI::Option *duration = c->add_option_function<double>(
                                 "-d,--duration", [&o](const double &v) { o.durationS = v; },
                                 "seconds to record, 0 until interrupted (default 0.1)")
                                ->type_name("S")
                                ->check(kNotNegative);
    CLI::Option *frames =
        AddParsed<std::uint64_t>(
            c, "-n,--frames", ParseFrames, [&o](std::uint64_t v) { o.frames = v; }, "frames to record")
            ->type_name("N");
    // A run ends by time or by frame count, not both. With neither given both optionals stay
    // empty, which differs from a duration of 0, the request to run until interrupted.
    duration->excludes(frames);
}

// What the record keeps and the files it is written to.
void AddAcquireOutput(CLI::App *c, AcquireOptions &o) {
    // The callback ignores the count that CLI11 passes, so repeating the flag still means off. The
    // same holds for the other --no- flags.
    c->add_flag_function(
        "--no-calibration", [&o](std::int64_t) { o.calibrate = false; },
        "convert codes to volts without the module's stored calibration");
    c->add_option("-o,--output", o.output,
                  "writes OUTPUT.csv (or .npy), OUTPUT.json and OUTPUT.svg (default record)")
        ->type_name("OUTPUT");
    // CLI11 applies the membership check before it calls the callback, so a text other than "npy"
    // can only be "csv" there.
    c->add_option_function<std::string>(
         "-f,--format",
         [&o](const std::string &v) { o.format = v == "npy" ? DataFormat::Npy : DataFormat::Csv; },
         "csv (time and volts) or npy (int16 codes, frames x channels, for numpy.load) (default csv)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"csv", "npy"}));
    c->add_flag_function(
        "--no-csv", [&o](std::int64_t) { o.data = false; }, "write no data file and no settings file");
    c->add_flag_function(
        "--no-svg", [&o](std::int64_t) { o.svg = false; }, "write no picture");
    c->add_flag("--raw", o.rawCodes, "add a column of raw ADC codes per channel to the CSV (chN_code)");
    c->add_option("--decimate", o.decimation, "keep every N-th frame (default 1: all)")
        ->type_name("N")
        ->check(NumberThat<unsigned>([](unsigned v) { return v >= 1 && v <= 1000000; }, "1 to 1000000"));
}

// The trigger's draft, which becomes the acquisition's trigger when the returned option, its level, is
// given.
CLI::Option *AddAcquireTrigger(CLI::App *c, TriggerOptions &trigger, std::string &slope) {
    const char *triggers = "Trigger (the record starts at the first crossing)";
    // The level itself switches the trigger on. It may be zero or negative, so it is checked only
    // for being finite, and Parse looks at whether the option was given rather than at its value.
    CLI::Option *level =
        c->add_option("--trigger", trigger.levelV, "level in V that the trigger channel must cross")
            ->type_name("V")
            ->check(kFinite)
            ->group(triggers);
    // The draft is dropped when no level is given, so this option and the three after it require
    // the level; otherwise a trigger setting would be ignored without a word.
    c->add_option("--trigger-channel", trigger.channel, "recorded channel that triggers (default 0)")
        ->type_name("CHANNEL")
        ->needs(level)
        ->group(triggers);
    // The slope stays text here, and Parse turns it into the draft's rising flag once the whole
    // line is read.
    c->add_option("--trigger-slope", slope, "rising or falling (default rising)")
        ->type_name("SLOPE")
        ->check(CLI::IsMember({"rising", "falling"}))
        ->needs(level)
        ->group(triggers);
    c->add_option("--trigger-threshold", trigger.thresholdV,
                  "V beyond the level that the sample after the crossing must reach (default 0)")
        ->type_name("V")
        ->check(kNotNegative)
        ->needs(level)
        ->group(triggers);
    c->add_option("--trigger-timeout", trigger.timeoutS,
                  "seconds of signal to search before giving up (default 10)")
        ->type_name("S")
        ->check(kAboveZero)
        ->needs(level)
        ->group(triggers);
    return level;
}

// The signal's draft, which becomes the acquisition's signal when a waveform is given (`given`).
void AddAcquireSignal(CLI::App *c, SignalOptions &signal, bool &given) {
    const char *generates = "Generate while recording (E140, E440)";
    // Both waveform options set the same flag, so either one alone starts the signal, and the
    // channel not named keeps the waveform its draft began with.
    AddWaveform(c, "--dac0", signal.dac[0], &given, std::string("put out on DAC 0: ") + kWaveHelp)
        ->group(generates);
    AddWaveform(c, "--dac1", signal.dac[1], &given, "put out on DAC 1")->group(generates);
    // This option depends on --dac0 or --dac1, either being enough. needs() would demand a
    // particular one, so Parse checks the condition itself.
    c->add_option_function<double>(
         "--dac-rate", [&signal](const double &v) { signal.rateKhz = v; },
         "DAC rate in kHz, both channels together (default 100)")
        ->type_name("KHZ")
        ->check(kAboveZero)
        ->group(generates);
}

} // namespace

std::uint64_t ParseUnsigned(const std::string &text, int base) {
    const char *digits = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    // Only digits of the base pass: a sign, a space or a "0x" prefix is refused. This must come
    // before the loop, which takes each character to be a digit.
    if (text.empty() || text.find_first_not_of(digits) != std::string::npos)
        throw UsageError("\"" + text + "\" is not a " + (base == 16 ? "hexadecimal" : "whole") +
                         " number of 0 or more");
    std::uint64_t n = 0;
    for (char c : text) {
        // Letters in either case count from 10: 'F' is lowered to 'f', and 'f' - 'a' + 10 is 15.
        // The cast to unsigned char keeps the argument within what the C character functions
        // accept.
        const unsigned d =
            static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                      ? c - '0'
                                      : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        // Tested before multiplying, as the product could already have wrapped. In base 10, with n
        // at 1844674407370955161, a next digit of 5 reaches exactly UINT64_MAX and passes, while 6
        // is refused.
        if (n > (UINT64_MAX - d) / static_cast<unsigned>(base))
            throw UsageError("\"" + text + "\" is too large");
        n = n * static_cast<unsigned>(base) + d;
    }
    return n;
}

// Order and repetition are kept, since the list describes a frame: "0,1,4-7" gives 0, 1, 4, 5, 6,
// 7, and "1,1" gives 1 twice, which PlanAdc labels ch1 and ch1_2.
std::vector<unsigned> ParseList(const std::string &text, bool ranges, unsigned highest) {
    std::vector<unsigned> values;
    auto one = [&](const std::string &item) {
        const std::uint64_t v = ParseUnsigned(item, 10);
        if (v > highest) throw UsageError("must be 0 to " + std::to_string(highest) + ", not " + item);
        return static_cast<unsigned>(v);
    };
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // This also catches an empty text and a trailing comma: after "0," the start equals the
        // length, where substr is still allowed and gives an empty item.
        if (item.empty()) throw UsageError("\"" + text + "\" has an empty item");
        // Without ranges a dash is not looked for, so "1-2" reaches ParseUnsigned whole and is
        // refused there as no number.
        const std::size_t dash = ranges ? item.find('-') : std::string::npos;
        // "-3" and "1-" are no numbers, and no ranges either.
        if (dash == 0 || (dash != std::string::npos && dash + 1 == item.size()))
            throw UsageError("\"" + item + "\" is not a whole number of 0 or more, nor a range like 4-7");
        if (dash == std::string::npos) {
            values.push_back(one(item));
        } else {
            // The split is at the first dash, so "1-2-3" leaves "2-3" as the upper end, which
            // ParseUnsigned refuses.
            const unsigned from = one(item.substr(0, dash)), to = one(item.substr(dash + 1));
            if (to < from) throw UsageError("the range " + item + " runs backwards");
            // Both ends are included, so "4-4" gives the single value 4. The upper end is at most
            // `highest`, far below where v could wrap for the limits passed in this file.
            for (unsigned v = from; v <= to; ++v)
                values.push_back(v);
        }
        if (comma == std::string::npos) return values;
        start = comma + 1;
    }
}

CommandLine::CommandLine()
    : app_(std::make_unique<CLI::App>("qxacq records from and puts out on the module that quovex finds.",
                                      "qxacq")) {
    // Exactly one command must be given, which lets Parse take the front of the chosen subcommands
    // without checking for an empty list.
    app_->require_subcommand(1);
    app_->footer(std::string(kExamples) + kFooter);
    // The options registered from here on hold references to members of this object, so it must
    // stay at its address until Parse has run.
    CLI::App *info =
        AddCommand(*app_, "info", "Shows the versions and the module that quovex finds.", &invocation_.slot);
    // Listing every slot opens none, so a slot to open means nothing there.
    info->add_flag("--all", invocation_.allSlots, "list every slot in which a module answers, opening none")
        ->excludes(info->get_option("--slot"));
    AddAcquire();
    AddGenerate();
    AddDac();
    AddTtl();
    AddPanelOptions(
        AddCommand(*app_, "panel",
                   "Serves a live test panel of the module on 127.0.0.1 and opens it in the browser.",
                   &invocation_.slot),
        invocation_.panel);
}

// Defined here, where CLI11's header makes CLI::App a complete type, as the unique_ptr needs in
// order to delete it.
CommandLine::~CommandLine() = default;

void CommandLine::AddAcquire() {
    CLI::App *c =
        AddCommand(*app_, "acquire",
                   "Streams the module's ADC for a time, a number of frames or until interrupted, writes "
                   "the frames to disk as they come (CSV or .npy, with a JSON file of the settings), then "
                   "an SVG picture, and prints a summary per channel.",
                   &invocation_.slot);
    AddAcquireChannels(c, invocation_.acquire);
    AddAcquireTiming(c, invocation_.acquire);
    AddAcquireOutput(c, invocation_.acquire);
    // Trigger and signal are read into drafts, because the acquisition's own are optional and must
    // stay empty unless asked for. The level's option is remembered so that Parse can ask whether
    // it was given.
    triggerOption_ = AddAcquireTrigger(c, trigger_, triggerSlope_);
    AddAcquireSignal(c, acquireSignal_, generateWhileAcquiring_);
}

void CommandLine::AddGenerate() {
    GenerateOptions &o = invocation_.generate;
    // The default is set before parsing, so a given --dac0 overwrites it. It goes through the same
    // parser as the user's text: a sine of 50 Hz and 2 V.
    o.signal.dac[0] = ParseWaveform("sine:50:2");
    CLI::App *c = AddCommand(*app_, "generate",
                             "Puts waveforms out through the DAC stream of an E140 or E440 for a given time.",
                             &invocation_.slot);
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
    CLI::App *c = AddCommand(*app_, "dac", "Puts one voltage out on one DAC channel.", &invocation_.slot);
    c->add_option("-c,--channel", o.channel, "DAC channel (default 0)")
        ->type_name("CHANNEL")
        ->check(NumberThat<unsigned>([](unsigned v) { return v <= 1; }, "0 or 1"));
    // There is no default voltage: without this option CLI11 refuses the command.
    c->add_option("-v,--voltage", o.voltage, "volts to put out")->type_name("V")->required()->check(kFinite);
    c->add_flag_function(
        "--no-calibration", [&o](std::int64_t) { o.calibrate = false; },
        "put the voltage out without the module's stored calibration");
}

void CommandLine::AddTtl() {
    TtlOptions &o = invocation_.ttl;
    CLI::App *c = AddCommand(*app_, "ttl", "Reads the digital inputs, after setting the outputs if asked to.",
                             &invocation_.slot);
    // The store runs only when the option is given, so a word of 0 stays distinct from no word at
    // all.
    AddParsed<unsigned>(
        c, "-s,--set", ParseWord, [&o](unsigned v) { o.outputs = v; },
        "word for the outputs, decimal (a leading 0 too) or 0x hexadecimal")
        ->type_name("WORD");
}

// True means that the invocation is complete and may be carried out, and the exit status is left
// untouched. False means that the program should end with the status set here, which covers a
// request for help as well as a refusal.
bool CommandLine::Parse(int argc, const char *const *argv, int *exitStatus) {
    // CLI11 would only say that a command is needed; name what is wrong instead.
    if (argc < 2) {
        *exitStatus = Refuse("no command given");
        return false;
    }
    const std::string first = argv[1];
    auto known = [&first](const auto &c) { return first == c.name; };
    // A leading dash is left to CLI11, so that "qxacq --help" works. An empty first argument is
    // refused as an unknown command, since first[0] of an empty string is the null character.
    if (first[0] != '-' && std::none_of(std::begin(kCommands), std::end(kCommands), known)) {
        *exitStatus = Refuse("unknown command \"" + first + "\"");
        return false;
    }
    try {
        // The callbacks fill the invocation and the drafts during this call. The help request is
        // caught first because CLI11 derives it from ParseError, and the general handler would
        // otherwise report it as a refusal.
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
    // Done after parsing, when the level, slope and other trigger options have all been read in
    // whatever order they stood on the command line.
    if (triggerOption_->count() != 0) {
        trigger_.rising = triggerSlope_ != "falling";
        invocation_.acquire.trigger = trigger_;
    }
    const AcquireOptions &acquire = invocation_.acquire;
    // This rule joins two options that may come in either order, so it can be judged only once
    // both are known.
    if (invocation_.command == Command::Acquire && acquire.rawCodes && acquire.format == DataFormat::Npy) {
        *exitStatus =
            Refuse("--raw adds columns of codes to the CSV file; a .npy file holds the codes alone");
        return false;
    }
    // A waveform makes the draft the acquisition's signal, with its rate if one was given. A rate
    // alone has nothing to put out and is refused.
    if (generateWhileAcquiring_) {
        invocation_.acquire.generate = acquireSignal_;
    } else if (acquireSignal_.rateKhz) {
        *exitStatus = Refuse("--dac-rate needs --dac0 or --dac1");
        return false;
    }
    return true;
}

int CommandLine::Refuse(const std::string &message) const {
    // Empty when the refusal comes before CLI11 has recognised a command; the message then carries
    // the program's name and the general usage. Otherwise it names the command, as in "qxacq ttl:
    // ...", and points to that command's help.
    std::vector<CLI::App *> chosen = app_->get_subcommands();
    const std::string command = chosen.empty() ? "qxacq" : "qxacq " + chosen.front()->get_name();
    std::fprintf(stderr, "%s: %s\n", command.c_str(), message.c_str());
    if (chosen.empty())
        std::fprintf(
            stderr,
            "Usage: qxacq COMMAND [OPTIONS], COMMAND one of info, acquire, generate, dac, ttl, panel\n");
    else
        std::fprintf(stderr, "Usage: %s [OPTIONS]\n", command.c_str());
    std::fprintf(stderr, "Run \"%s --help\" for more.\n", command.c_str());
    return kExitUsage;
}

} // namespace qxacq
