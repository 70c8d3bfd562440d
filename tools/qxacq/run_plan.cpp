// The checks, the plan, the settings and the files of a run, and what it prints before it records.
#include "run_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "csv_format.h"
#include "errors.h"
#include "host.h"
#include "quovex.h"
#include "text.h"

namespace qxacq {
namespace {

// Long enough for a few periods of mains-frequency signals, short enough that a picture shows them.
constexpr double kDefaultSeconds = 0.1;

std::optional<RecordBuilder::Trigger> TriggerIn(const AdcPlan &plan, const AcquireOptions &options) {
    if (!options.trigger) return std::nullopt;
    const TriggerOptions &t = *options.trigger;
    for (std::size_t i = 0; i < plan.channels.size(); ++i)
        if (plan.channels[i].number == t.channel)
            return RecordBuilder::Trigger{i, t.levelV, t.thresholdV, t.rising};
    throw UsageError("the trigger channel " + std::to_string(t.channel) +
                     " is not among the recorded channels");
}

// A level beyond the trigger channel's input range, or one whose threshold lies beyond it, could never be
// crossed: such a run would search its whole time-out for nothing.
void CheckTriggerReachable(const RecordedChannel &channel, const TriggerOptions &t) {
    const double range = channel.rangeVolts,
                 reached = t.rising ? t.levelV + t.thresholdV : t.levelV - t.thresholdV;
    if (!(std::fabs(t.levelV) <= range))
        throw UsageError(Format("--trigger: %g V is outside %s's input range of +/-%g V", t.levelV,
                                channel.label.c_str(), range));
    if (!(std::fabs(reached) <= range))
        throw UsageError(Format("--trigger-threshold: %g V %s the level is %g V, outside %s's input range of "
                                "+/-%g V",
                                t.thresholdV, t.rising ? "above" : "below", reached, channel.label.c_str(),
                                range));
}

// The frames a run of a given length takes: at least one; throws UsageError for more than can be counted.
std::uint64_t FramesWanted(const AcquireOptions &options, double frameRateHz) {
    if (options.frames) return *options.frames;
    return FramesFor(options.durationS.value_or(kDefaultSeconds), frameRateHz, "records");
}

// The name without its folder, as this system separates them: a backslash is a character of a name on
// POSIX systems.
std::string FileNameOf(const std::string &path) {
    return std::filesystem::path(path).filename().string();
}

// "ch0, ch1 at gain 0 (+/-10 V)" when the channels share their gain, else the gain of each one.
std::string ChannelList(const AdcPlan &plan) {
    auto gainOf = [](const RecordedChannel &c) { return Format("gain %u (+/-%g V)", c.gain, c.rangeVolts); };
    const bool shared =
        std::all_of(plan.channels.begin(), plan.channels.end(),
                    [&](const RecordedChannel &c) { return c.gain == plan.channels[0].gain; });
    std::string list;
    for (const RecordedChannel &c : plan.channels)
        list += (list.empty() ? "" : ", ") + c.label + (shared ? "" : " at " + gainOf(c));
    return shared ? list + " at " + gainOf(plan.channels[0]) : list;
}

void PrintSettings(const ModuleConnection &module, const AdcPlan &plan, const AdcRates &rates,
                   bool differential) {
    PrintModule(module);
    std::printf("channels        %s, %s\n", ChannelList(plan).c_str(),
                differential ? "differential" : "single-ended");
    std::printf("ADC rate        %.3f kHz (asked %g kHz)\n", rates.adcKhz, plan.adcRateKhz);
    // 0 asks for the shortest delay; any other is told beside the one set, which may lie far from it
    // beyond the kind's longest.
    const std::string asked = plan.frameDelayMs > 0.0 ? Format(" (asked %g ms)", plan.frameDelayMs) : "";
    std::printf("frame rate      %.3f kHz, inter-frame delay %.4f ms%s\n", rates.frameKhz, rates.frameDelayMs,
                asked.c_str());
    if (plan.frameDelayMs > 0.0 &&
        std::fabs(rates.frameDelayMs - plan.frameDelayMs) > 0.01 * plan.frameDelayMs)
        std::fprintf(stderr,
                     "qxacq: note: the module set an inter-frame delay of %g ms where %g ms was asked\n",
                     rates.frameDelayMs, plan.frameDelayMs);
}

void PrintRecording(std::uint64_t wanted, double frameRateHz, unsigned decimation) {
    if (wanted == 0)
        std::printf("recording       until interrupted (Ctrl-C)");
    else
        std::printf("recording       %llu frames (%.3f s)", static_cast<unsigned long long>(wanted),
                    static_cast<double>(wanted) / frameRateHz);
    if (decimation > 1) std::printf(", keeping 1 frame in %u", decimation);
    std::printf("\n");
}

// CSV text takes far more work than the module's codes: with few processors the writer has no margin left
// at the fastest rates, and other work on the machine makes the ring overrun.
void WarnOfCsvLimit(double samplesPerSecond) {
    const unsigned processors = host::ProcessorsAvailable();
    if (processors > kCsvLimitedProcessors || samplesPerSecond <= kCsvTwoProcessorSamplesPerSecond) return;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "qxacq: warning: with %u processor(s), CSV keeps up with margin to about %.1f M samples a "
                 "second (measured with %u); at %.1f M samples a second data may be lost when the machine is "
                 "busy: --format npy keeps up\n",
                 processors, kCsvTwoProcessorSamplesPerSecond / 1e6, kCsvLimitedProcessors,
                 samplesPerSecond / 1e6);
}

} // namespace

OutputNames::OutputNames(const AcquireOptions &options) {
    const std::string &base = options.output;
    CheckOutputBase(base);
    if (options.data) {
        data = base + "." + ExtensionOf(options.format);
        settings = base + ".json";
    }
    if (options.svg) svg = base + ".svg";
    for (const std::string *name : {&data, &settings, &svg})
        if (!name->empty()) {
            CheckOutputName(*name);
            CheckTemporaryFree(*name);
        }
}

RunPlan PlanRun(ModuleKind kind, const AcquireOptions &options) {
    RunPlan plan;
    plan.adc = PlanAdc(kind, options);
    plan.trigger = TriggerIn(plan.adc, options);
    plan.rates = Configure(kind, plan.adc);
    MeasureChannels(kind, plan.adc, options.calibrate);
    if (plan.trigger) CheckTriggerReachable(plan.adc.channels[plan.trigger->channelIndex], *options.trigger);
    plan.frameRateHz = plan.rates.frameKhz * 1000.0;
    plan.endless = options.durationS && *options.durationS == 0.0;
    plan.framesWanted = plan.endless ? 0 : FramesWanted(options, plan.frameRateHz);
    plan.triggerSearchFrames = static_cast<std::uint64_t>(
        options.trigger ? std::max(1.0, options.trigger->timeoutS * plan.frameRateHz) : 0.0);
    plan.sizes = SizesFor(plan.rates, plan.adc.channels.size());
    return plan;
}

RunSettings SettingsOf(const ModuleConnection &module, const RunPlan &run, const AcquireOptions &options,
                       const std::string &dataFile, std::optional<double> dacRateKhz) {
    const AdcPlan &plan = run.adc;
    const AdcRates &rates = run.rates;
    RunSettings settings;
    settings.dataFile = FileNameOf(dataFile);
    settings.dataFormat = ExtensionOf(options.format);
    settings.moduleName = module.identity().name;
    settings.moduleKind = module.traits().name;
    settings.revision = RevisionOf(module.identity());
    settings.channels = plan.channels;
    settings.channelWords = plan.controlTable;
    settings.differential = options.differential;
    settings.calibrated = options.calibrate;
    settings.adcRateAskedKhz = plan.adcRateKhz;
    settings.adcRateSetKhz = rates.adcKhz;
    settings.frameDelayAskedMs = plan.frameDelayMs;
    settings.frameDelaySetMs = rates.frameDelayMs;
    settings.frameRateKhz = rates.frameKhz;
    settings.decimation = options.decimation;
    settings.secondsPerFrame = options.decimation / (rates.frameKhz * 1000.0);
    settings.toolVersion = ToolVersionText();
    settings.libraryVersion = LibraryVersionText(QX_GetLibraryVersion());
    settings.vendorVersion = VendorVersionText(QX_GetDllVersion());
    settings.commandLine = options.commandLine;
    settings.dacRateKhz = dacRateKhz;
    return settings;
}

RunOutputs::RunOutputs(const OutputNames &names, const AcquireOptions &options, const RunPlan &plan) {
    if (options.data) {
        data = options.format == DataFormat::Npy
                   ? MakeNpyWriter(names.data, plan.adc.channels.size())
                   : MakeCsvWriter(names.data, plan.adc.channels, 1.0 / plan.frameRateHz, options.decimation,
                                   options.rawCodes);
        settingsFile.emplace(names.settings);
    }
    if (options.svg) svgFile.emplace(names.svg);
}

void AnnounceRun(const ModuleConnection &module, const RunPlan &plan, const AcquireOptions &options) {
    PrintSettings(module, plan.adc, plan.rates, options.differential);
    PrintRecording(plan.framesWanted, plan.frameRateHz, options.decimation);
    if (options.data && options.format == DataFormat::Csv)
        WarnOfCsvLimit(plan.frameRateHz * static_cast<double>(plan.adc.channels.size()));
}

} // namespace qxacq
