// The module behind the panel.
#include "live_module.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "errors.h"
#include "host.h"
#include "quovex.h"
#include "text.h"

namespace qxacq::panel {
namespace {

// The pause after a read that brought nothing; it also adds to the time StopReader waits for the
// thread to notice the stop.
constexpr std::chrono::milliseconds kPollStep(10);

// JSON has no NaN or infinity, so these become null.
std::string Number(double value) {
    return std::isfinite(value) ? Format("%.9g", value) : "null";
}

// `each` turns one item into JSON text as a std::string; no items give "[]".
template <typename T, typename F> std::string JsonArray(const std::vector<T> &items, F each) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + each(items[i]);
    return out + "]";
}

} // namespace

// Quotes and escapes text for JSON. Bytes from 0x80 up pass unchanged, so UTF-8 stays as it is.
// The comparison is made on an unsigned value because a signed char would put those bytes below
// 0x20.
std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\')
            out += std::string("\\") + ch;
        else if (c < 0x20 || c == 0x7F)
            out += Format("\\u%04x", static_cast<unsigned>(c));
        else
            out += ch;
    }
    return out + "\"";
}

namespace {

// The slot of the module opened: the one asked for, or the first that answers, where QX_OpenModule looks.
int OpenedSlot() {
    if (ChosenSlot() >= 0) return ChosenSlot();
    char name[QX_MODULE_NAME_SIZE] = {};
    for (unsigned short slot = 0; slot < QX_SLOT_COUNT; ++slot)
        if (QX_QuerySlot(slot, name)) return slot;
    return -1;
}

} // namespace

// Configure comes first: StartReader needs the plan, the sizes and the window that it makes. No
// reader exists yet, so Configure starts none itself.
LiveModule::LiveModule()
    : slot_(OpenedSlot()), dacVolts_(module_.traits().dacCount), dacTouched_(module_.traits().dacCount) {
    Configure(AdcChoice{});
    Start();
}

// The reader is joined first, since its thread uses this object's members.
LiveModule::~LiveModule() {
    StopReader();
    if (!restored_) RestoreOutputs();
}

// Each reader adds its time as it ends, so a reader still running is not counted yet.
double LiveModule::ReaderCpuSeconds() const {
    std::lock_guard<std::mutex> hold(lock_);
    return readerCpuSeconds_;
}

// Plans the new settings, stops the reader, sets the module and then replaces the stored state.
// The window check and PlanAdc come before StopReader, so an exception from either leaves a
// running stream undisturbed.
void LiveModule::Configure(const AdcChoice &choice) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(choice.windowS >= kShortestWindowS && choice.windowS <= kLongestWindowS))
        throw UsageError(Format("the window must be %g to %g s", kShortestWindowS, kLongestWindowS));
    AcquireOptions options;
    options.channels = choice.channels;
    options.gains = choice.gains;
    options.differential = choice.differential;
    options.adcRateKhz = choice.rateKhz;
    AdcPlan plan = PlanAdc(module_.identity().kind, options);
    const bool wasRunning = reader_.joinable();
    StopReader();
    AdcRates rates{};
    try {
        rates = qxacq::Configure(module_.identity().kind, plan);
    } catch (const ToolError &) {
        // The stream goes on as it was, if the module takes its settings again.
        if (wasRunning && generation_ != 0) {
            // plan_ is still the former plan here, as it is replaced only after the module has
            // taken the new one.
            qxacq::Configure(module_.identity().kind, plan_);
            StartReader();
        }
        throw;
    }
    MeasureChannels(module_.identity().kind, plan, true);
    const StreamSizes sizes = SizesFor(rates, plan.channels.size());
    std::vector<int> fullScale;
    for (const RecordedChannel &c : plan.channels)
        fullScale.push_back(c.fullScaleCode);
    // Frames in the window, at least one: 2 s at 10 kHz are 20000 frames.
    const double windowFrames = std::max(1.0, std::round(choice.windowS * rates.frameKhz * 1000.0));
    {
        // Replaced under one lock, so that the JSON and trace methods never mix an old plan with a
        // new window. The generation goes into the settings, the status and the trace frames,
        // which lets their receiver match them.
        std::lock_guard<std::mutex> hold(lock_);
        choice_ = choice;
        plan_ = std::move(plan);
        rates_ = rates;
        sizes_ = sizes;
        fullScale_ = std::move(fullScale);
        ++generation_;
        window_ =
            std::make_unique<TraceWindow>(plan_.channels.size(), static_cast<std::uint64_t>(windowFrames));
        columnsSent_ = 0;
    }
    if (wasRunning) StartReader();
}

void LiveModule::Start() {
    if (reader_.joinable()) StopReader();
    StartReader();
}

// running_ is read before StopReader, which clears it; afterwards a stream stopped here would look
// like one that had ended by itself.
void LiveModule::Stop() {
    bool wasRunning = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        wasRunning = running_;
    }
    StopReader();
    // A stream that ended by itself keeps the message that says why.
    std::lock_guard<std::mutex> hold(lock_);
    if (wasRunning) streamMessage_ = "stopped";
}

// Opens a stream with the sizes Configure stored and starts the thread that reads it. The former
// reader must have been joined: assigning to a joinable std::thread ends the program.
void LiveModule::StartReader() {
    stream_.emplace(QX_StartRealTimeAdcSampling, QX_StopRealTimeAdcSampling, sizes_.ring, sizes_.packet,
                    "ADC stream");
    {
        std::lock_guard<std::mutex> hold(lock_);
        running_ = true;
        streamMessage_.clear();
        frames_ = 0;
        overruns_ = 0;
        // Columns times frames per column gives back the span of the old window, so a restart
        // keeps the length but drops the old trace.
        window_ = std::make_unique<TraceWindow>(plan_.channels.size(),
                                                window_->framesPerColumn() * window_->capacity());
        columnsSent_ = 0;
    }
    // Cleared before the thread starts, or a restart after a stop would leave the read loop at
    // once.
    stopReading_ = false;
    reader_ = std::thread([this] {
        ReadStream();
        // Measured on the reader's own thread, just before it ends.
        const double cpu = host::ThreadCpuSeconds();
        std::lock_guard<std::mutex> hold(lock_);
        readerCpuSeconds_ += cpu;
    });
}

// Joins without holding lock_, which the reader takes itself: holding it here could leave both
// waiting for each other.
void LiveModule::StopReader() {
    if (!reader_.joinable()) return;
    stopReading_ = true;
    reader_.join();
    std::lock_guard<std::mutex> hold(lock_);
    running_ = false;
}

// Called on the reader's thread, which cannot join itself. reader_ stays joinable until
// StopReader, so a Configure after such an end starts the stream again.
void LiveModule::EndStream(const std::string &message) {
    std::lock_guard<std::mutex> hold(lock_);
    running_ = false;
    streamMessage_ = message;
}

// Takes whole frames into the window until told to stop or the stream ends. After an overrun the library
// passes over whole frames before a read's first sample, so the stream goes on and keeps each sample at
// its channel's place; a read whose lost count grew begins after a gap, which the next column marks.
void LiveModule::ReadStream() {
    const std::size_t channels = plan_.channels.size();
    std::vector<short> codes(static_cast<std::size_t>(sizes_.blockFrames) * channels);
    std::size_t filled = 0;
    std::uint64_t lostSeen = 0;
    auto lastData = std::chrono::steady_clock::now();
    while (!stopReading_) {
        std::uint32_t taken = 0;
        // New codes go behind the incomplete frame that the last read left, so a read may end in
        // the middle of a frame.
        const int ok =
            QX_GetRealTimeAdcData(codes.data() + filled, static_cast<std::uint32_t>(codes.size() - filled), 0,
                                  0, &taken, nullptr, nullptr);
        std::uint64_t lost = 0;
        QX_GetAdcStreamCounts(nullptr, nullptr, &lost);
        // Counts reads that found new losses, not lost samples. The gap is marked before this
        // read's frames are taken, since the loss lies before them.
        if (lost != lostSeen) {
            lostSeen = lost;
            std::lock_guard<std::mutex> hold(lock_);
            ++overruns_;
            window_->MarkGap();
        }
        filled += taken;
        // With 3 channels and 10 codes, 3 frames (9 codes) go to the window and the tenth code
        // moves to the front for the next read.
        const std::size_t frames = filled / channels, samples = frames * channels;
        if (frames != 0) {
            std::lock_guard<std::mutex> hold(lock_);
            window_->Take(codes.data(), frames);
            frames_ += frames;
        }
        std::copy(codes.begin() + static_cast<std::ptrdiff_t>(samples),
                  codes.begin() + static_cast<std::ptrdiff_t>(filled), codes.begin());
        filled -= samples;
        // Checked after the codes were taken, so frames delivered by a failing read still count.
        // The reason is fetched before Stop, so that it belongs to the read.
        if (!ok) {
            const std::string reason = LibraryReason();
            stream_->Stop();
            return EndStream("the stream stopped: " + reason);
        }
        const auto now = std::chrono::steady_clock::now();
        if (taken != 0) {
            // The timeout runs from the last data, not from the start of the stream.
            lastData = now;
        } else if (now - lastData > std::chrono::milliseconds(sizes_.timeoutMs)) {
            const bool failed = !stream_->Stop();
            return EndStream(failed ? "the stream stopped: " + LibraryReason()
                                    : Format("no data came from the module for %u ms: is it still connected?",
                                             sizes_.timeoutMs));
        } else {
            std::this_thread::sleep_for(kPollStep);
        }
    }
    // Reached when StopReader asked for the end; the returns above have stopped the stream
    // already.
    if (!stream_->Stop()) EndStream("the stream stopped: " + LibraryReason());
}

// The arguments are checked first, so a refused request leaves running waveforms alone. The
// voltage is recorded only once the library has taken it.
void LiveModule::SetDacVoltage(unsigned dac, double volts) {
    const KindTraits &traits = module_.traits();
    if (!std::isfinite(volts)) throw UsageError("the voltage is not a finite number");
    if (std::fabs(volts) > kDacRangeVolts)
        throw UsageError(Format("%g V is beyond the DAC's range of +/-%g V", volts, kDacRangeVolts));
    if (dac >= traits.dacCount)
        throw UsageError(Format("DAC %u: an %s has %u DAC channel%s", dac, traits.name, traits.dacCount,
                                traits.dacCount == 1 ? "" : "s"));
    if (waveforms_) StopWaveforms();
    if (!QX_SetDacVoltage(volts, static_cast<unsigned short>(dac), 1)) throw ToolError(LibraryReason());
    dacVolts_[dac] = volts;
    dacTouched_[dac] = true;
}

void LiveModule::StartWaveforms(const SignalOptions &signal) {
    if (!module_.traits().hasDacStream)
        throw UsageError(std::string("an ") + module_.traits().name + " has no DAC stream");
    StopWaveforms();
    // The feed works on *dacOutput_, so the output is made first and, in StopWaveforms, destroyed
    // last.
    dacOutput_ = std::make_unique<DacOutput>(module_, signal);
    waveformFeed_ = std::make_unique<BackgroundGeneration>(*dacOutput_);
    waveforms_ = signal;
    // Marks every DAC for RestoreOutputs to set to 0 V. Their voltages become unknown, which the
    // status shows as null.
    for (std::size_t d = 0; d < dacTouched_.size(); ++d) {
        dacTouched_[d] = true;
        dacVolts_[d].reset();
    }
}

// Everything is cleared before a problem is thrown, so a second call finds nothing to stop and new
// waveforms can start.
void LiveModule::StopWaveforms() {
    if (!waveformFeed_) return;
    const std::string problem = waveformFeed_->Finish();
    waveformFeed_.reset();
    dacOutput_.reset();
    waveforms_.reset();
    if (!problem.empty()) throw ToolError(problem);
}

void LiveModule::SetOutputs(unsigned word) {
    // Checked before the cast to 16 bits, which would turn 0x10000 into 0.
    if (word > 0xFFFF) throw UsageError(Format("the output word must be 0 to 0xFFFF, not %u", word));
    if (!QX_SetOutputState(static_cast<unsigned short>(word))) throw ToolError(LibraryReason());
    outputs_ = word;
}

// Ends the waveforms, sets each touched DAC to 0 V and clears the digital outputs if the panel set
// them. A step that fails is told in the returned text and the next ones still run. restored_ is
// set first, so the destructor does not repeat the work.
std::string LiveModule::RestoreOutputs() {
    restored_ = true;
    std::string done;
    try {
        StopWaveforms();
    } catch (const ToolError &e) {
        done += std::string("the waveforms ended badly: ") + e.what() + "; ";
    }
    for (std::size_t d = 0; d < dacTouched_.size(); ++d) {
        if (!dacTouched_[d]) continue;
        const bool ok = QX_SetDacVoltage(0.0, static_cast<unsigned short>(d), 1) != 0;
        done += ok ? Format("DAC %zu at 0 V; ", d)
                   : Format("DAC %zu not reset: %s; ", d, LibraryReason().c_str());
    }
    if (outputs_) {
        const bool ok = QX_SetOutputState(0) != 0;
        done += ok ? std::string("digital outputs at 0x0000; ")
                   : "digital outputs not reset: " + LibraryReason() + "; ";
    }
    // Each entry ends in "; ", and the last two characters are cut: "DAC 0 at 0 V; " becomes "DAC
    // 0 at 0 V".
    return done.empty() ? "the panel set no output" : done.substr(0, done.size() - 2);
}

std::string LiveModule::SettingsJson() const {
    std::lock_guard<std::mutex> hold(lock_);
    const KindTraits &t = module_.traits();
    const ModuleIdentity &id = module_.identity();
    // The two versions are packed differently: 0x01020003 reads as 1.2.3 for the library,
    // 0x00030004 as 3.4 for the vendor's.
    const std::uint32_t own = QX_GetLibraryVersion(), vendor = QX_GetDllVersion();
    std::vector<double> ranges(t.rangeVolts, t.rangeVolts + t.gainCount);
    std::string channels = JsonArray(plan_.channels, [](const RecordedChannel &c) {
        return Format("{\"label\":%s,\"number\":%u,\"gain\":%u,\"range\":%s,\"scale\":%s,\"offset\":%s,"
                      "\"fullScale\":%d}",
                      JsonString(c.label).c_str(), c.number, c.gain, Number(c.rangeVolts).c_str(),
                      Number(c.scaleV).c_str(), Number(c.offsetV).c_str(), c.fullScaleCode);
    });
    // The c_str() pointers refer to temporaries that live until this whole expression ends, so the
    // text must be formatted within it.
    return Format(
        "{\"type\":\"settings\",\"generation\":%u,"
        "\"module\":{\"kind\":%s,\"name\":%s,\"revision\":%s,\"slot\":%s,"
        "\"library\":\"%u.%u.%u\",\"vendorLibrary\":\"%u.%u (0x%08x)\"},"
        "\"kind\":{\"highestChannel\":%u,\"tableSize\":%u,\"ranges\":%s,\"e2010\":%s,"
        "\"differential\":%s,\"dacCount\":%u,\"dacStream\":%s,\"dacRange\":%s,\"defaultRate\":%s},"
        "\"adc\":{\"rateAsked\":%s,\"rateSet\":%s,\"frameRate\":%s,\"frameDelay\":%s,"
        "\"differential\":%s,\"window\":%s,\"framesPerColumn\":%llu,\"capacity\":%zu,"
        "\"channels\":%s},"
        "\"restore\":%s}",
        generation_, JsonString(t.name).c_str(), JsonString(DeviceNameOf(id)).c_str(),
        JsonString(RevisionOf(id)).c_str(), std::to_string(slot_).c_str(), own >> 24, (own >> 16) & 0xFF,
        own & 0xFFFF, vendor >> 16, vendor & 0xFFFF, vendor, t.highestChannel, t.controlTableSize,
        JsonArray(ranges, Number).c_str(), id.kind == ModuleKind::E2010 ? "true" : "false",
        id.kind == ModuleKind::E2010 ? "false" : "true", t.dacCount, t.hasDacStream ? "true" : "false",
        Number(kDacRangeVolts).c_str(), Number(t.defaultAdcRateKhz).c_str(), Number(plan_.adcRateKhz).c_str(),
        Number(rates_.adcKhz).c_str(), Number(rates_.frameKhz).c_str(), Number(rates_.frameDelayMs).c_str(),
        choice_.differential ? "true" : "false", Number(choice_.windowS).c_str(),
        static_cast<unsigned long long>(window_->framesPerColumn()), window_->capacity(), channels.c_str(),
        JsonString("When the panel ends (Ctrl-C, its End button, a failure), the DAC outputs it set go "
                   "back to 0 V and the digital outputs, if it set them, to 0x0000.")
            .c_str());
}

// The module's inputs are read before lock_ is taken, so that the library call does not hold up
// the reader.
std::string LiveModule::StatusJson() {
    unsigned char readOk = 0;
    const unsigned inputs = QX_GetInputState(&readOk);
    const std::string inputsJson = readOk ? std::to_string(inputs) : "null";
    const std::string inputsProblem = readOk ? "" : LibraryReason();
    std::string dacs = "[";
    for (std::size_t d = 0; d < dacVolts_.size(); ++d)
        dacs += (d ? "," : "") + (dacVolts_[d] ? Number(*dacVolts_[d]) : std::string("null"));
    dacs += "]";
    const std::string waves = waveforms_ ? Format("[%s,%s]", JsonString(Describe(waveforms_->dac[0])).c_str(),
                                                  JsonString(Describe(waveforms_->dac[1])).c_str())
                                         : "null";
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<CodeStats> stats = window_->Statistics();
    std::string statsJson = "[";
    for (std::size_t c = 0; c < stats.size(); ++c) {
        const CodeStats &s = stats[c];
        const double scale = plan_.channels[c].scaleV, offset = plan_.channels[c].offsetV;
        // A negative scale swaps the ends: codes -100 to 200 at -0.01 V each give 1 V and -2 V,
        // hence the min and max below.
        const double a = s.lo * scale + offset, b = s.hi * scale + offset;
        // The mean square in volts, expanded from (scale * code + offset) squared. Codes 0 and 2
        // with scale 2 and offset 1 have mean 1 and mean square 2, giving 8 + 4 + 1 = 13, the same
        // as (1 + 25) / 2. Rounding may push it just below zero, so it is clamped before the root.
        const double meanSquare =
            scale * scale * s.meanSquare + 2.0 * scale * offset * s.mean + offset * offset;
        statsJson +=
            (c ? "," : "") +
            (s.samples == 0 ? std::string("null")
                            : Format("[%s,%s,%s,%s]", Number(std::min(a, b)).c_str(),
                                     Number(std::max(a, b)).c_str(), Number(s.mean * scale + offset).c_str(),
                                     Number(std::sqrt(std::max(0.0, meanSquare))).c_str()));
    }
    statsJson += "]";
    return Format(
        "{\"type\":\"status\",\"generation\":%u,\"running\":%s,\"message\":%s,\"frames\":%llu,"
        "\"overruns\":%u,\"stats\":%s,\"inputs\":%s,\"inputsProblem\":%s,\"outputs\":%s,\"dacs\":%s,"
        "\"waveforms\":%s}",
        generation_, running_ ? "true" : "false", JsonString(streamMessage_).c_str(),
        static_cast<unsigned long long>(frames_), overruns_, statsJson.c_str(), inputsJson.c_str(),
        JsonString(inputsProblem).c_str(), outputs_ ? std::to_string(*outputs_).c_str() : "null",
        dacs.c_str(), waves.c_str());
}

// Appends a frame only when a column was finished since the last one sent; otherwise it returns
// false and leaves `out` alone. The count and the frame are taken under one lock, so the reader
// cannot add a column between them.
bool LiveModule::TakeTraceFrame(std::string &out) {
    std::lock_guard<std::mutex> hold(lock_);
    if (window_->columnsDone() == columnsSent_) return false;
    columnsSent_ = window_->columnsDone();
    window_->AppendFrame(out, generation_, fullScale_);
    return true;
}

} // namespace qxacq::panel
