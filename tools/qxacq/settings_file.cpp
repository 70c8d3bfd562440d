// The settings file's JSON.
#include "settings_file.h"

#include <chrono>
#include <ctime>

#include "text.h"

namespace qxacq {
namespace {

std::string Quoted(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (static_cast<unsigned char>(c) < 0x20)
            out += Format("\\u%04x", static_cast<unsigned>(c));
        else
            out += c;
    }
    return out + "\"";
}

// Enough digits to give back the double exactly.
std::string Number(double v) {
    return Format("%.17g", v);
}

std::string ChannelJson(const RecordedChannel &c, unsigned short word) {
    return Format("    {\"label\": %s, \"number\": %u, \"channel_word\": %u, \"gain_index\": %u, "
                  "\"range_V\": %s, \"scale_V_per_code\": %s, \"offset_V\": %s, \"full_scale_code\": %d}",
                  Quoted(c.label).c_str(), c.number, static_cast<unsigned>(word), c.gain,
                  Number(c.rangeVolts).c_str(), Number(c.scaleV).c_str(), Number(c.offsetV).c_str(),
                  c.fullScaleCode);
}

} // namespace

std::string UtcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&seconds));
    return Format("%s.%03dZ", text, static_cast<int>(ms));
}

std::string SettingsJson(const RunSettings &s, std::uint64_t frames,
                         const std::vector<std::uint64_t> &overruns, const std::string &ended) {
    std::string channels, lost;
    for (std::size_t i = 0; i < s.channels.size(); ++i)
        channels += (i ? ",\n" : "") + ChannelJson(s.channels[i], s.channelWords[i]);
    for (std::size_t i = 0; i < overruns.size(); ++i)
        lost += (i ? ", " : "") + std::to_string(overruns[i]);
    std::string json = "{\n";
    json += "  \"data_file\": " + Quoted(s.dataFile) + ",\n";
    json += "  \"data_format\": " + Quoted(s.dataFormat) + ",\n";
    json += "  \"module\": {\"name\": " + Quoted(s.moduleName) + ", \"kind\": " + Quoted(s.moduleKind) +
            ", \"revision\": " + Quoted(s.revision) + "},\n";
    json += "  \"channels\": [\n" + channels + "\n  ],\n";
    json += Format("  \"differential\": %s,\n  \"calibrated\": %s,\n", s.differential ? "true" : "false",
                   s.calibrated ? "true" : "false");
    json += "  \"adc_rate_kHz\": {\"asked\": " + Number(s.adcRateAskedKhz) +
            ", \"set\": " + Number(s.adcRateSetKhz) + "},\n";
    json += "  \"inter_frame_delay_ms\": {\"asked\": " + Number(s.frameDelayAskedMs) +
            ", \"set\": " + Number(s.frameDelaySetMs) + "},\n";
    json += "  \"frame_rate_kHz\": " + Number(s.frameRateKhz) + ",\n";
    json += Format("  \"decimation\": %u,\n", s.decimation);
    json += "  \"seconds_per_frame\": " + Number(s.secondsPerFrame) + ",\n";
    json += "  \"dac_rate_kHz\": " + (s.dacRateKhz ? Number(*s.dacRateKhz) : std::string("null")) + ",\n";
    json += "  \"start_utc\": " + Quoted(s.startUtc) + ",\n";
    json += "  \"frames_written\": " + std::to_string(frames) + ",\n";
    json += "  \"overruns_at_frame\": [" + lost + "],\n";
    json += "  \"ended\": " + Quoted(ended) + "\n}\n";
    return json;
}

bool SettingsFile::Write(const std::string &json) {
    std::string text = json;
    if (text.size() < length_) text.append(length_ - text.size(), ' ');
    length_ = text.size();
    return file_.Rewrite(0, text);
}

} // namespace qxacq
