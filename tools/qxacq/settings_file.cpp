// The settings file's JSON.
#include "settings_file.h"

#include <chrono>
#include <ctime>

#include "text.h"

namespace qxacq {
namespace {

// The length of the UTF-8 sequence that starts `text`, or 0 when it is not one.
std::size_t Utf8Length(const unsigned char *text, std::size_t left) {
    const unsigned char c = text[0];
    // The lead byte alone gives the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3. A
    // continuation byte such as 0x80 matches no pattern and gives 0, so a sequence entered in its
    // middle is refused.
    const std::size_t length = c < 0x80             ? 1
                               : (c & 0xE0) == 0xC0 ? 2
                               : (c & 0xF0) == 0xE0 ? 3
                               : (c & 0xF8) == 0xF0 ? 4
                                                    : 0;
    // The test against `left` must come before the loop and the checks of text[1] below, which
    // would otherwise read past the end when the text stops inside a sequence. Lead bytes 0xC0 and
    // 0xC1 could only encode ASCII in two bytes, an overlong form.
    if (length == 0 || length > left || (length == 2 && c < 0xC2)) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((text[i] & 0xC0) != 0x80) return 0;
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
    if (length == 3 && ((c == 0xE0 && text[1] < 0xA0) || (c == 0xED && text[1] >= 0xA0))) return 0;
    if (length == 4 && ((c == 0xF0 && text[1] < 0x90) || c > 0xF4 || (c == 0xF4 && text[1] >= 0x90)))
        return 0;
    return length;
}

// A JSON string of the text. Bytes that are not UTF-8 (an argument in a Windows code page, say) are
// taken as the Latin-1 characters of their values, so that the file stays valid JSON.
std::string Quoted(const std::string &text) {
    std::string out = "\"";
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = bytes[i];
        const std::size_t length = Utf8Length(bytes + i, text.size() - i);
        // Quote and backslash are valid one-byte sequences, so they are tested ahead of the plain
        // copy, which would let them end or corrupt the string.
        if (c == '"' || c == '\\')
            out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || length == 0)
            out += Format("\\u%04x", static_cast<unsigned>(c));
        else
            out.append(text, i, length);
        // A refused byte is skipped by itself, so that a valid sequence right after it is still
        // recognised and the loop always advances.
        i += length == 0 ? 1 : length;
    }
    return out + "\"";
}

std::string QuotedList(const std::vector<std::string> &texts) {
    std::string out;
    for (const std::string &t : texts)
        out += (out.empty() ? "" : ", ") + Quoted(t);
    return "[" + out + "]";
}

std::string GapJson(const Gap &g) {
    return Format("{\"row\": %llu, \"start_frame\": %llu, \"frames\": %llu}",
                  static_cast<unsigned long long>(g.row), static_cast<unsigned long long>(g.startFrame),
                  static_cast<unsigned long long>(g.frames));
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
    // Both parts come from one clock reading, so the milliseconds belong to the same moment as the
    // seconds.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&seconds));
    return Format("%s.%03dZ", text, static_cast<int>(ms));
}

// Serves the text written at the start as well as the last one: an empty `endUtc` is written as
// null. `s.channelWords` needs an entry for each channel, since the two are paired by index.
std::string SettingsJson(const RunSettings &s, std::uint64_t frames, const std::vector<Gap> &gaps,
                         const std::string &ended) {
    std::string channels, gapList;
    std::uint64_t lost = 0;
    for (std::size_t i = 0; i < s.channels.size(); ++i)
        channels += (i ? ",\n" : "") + ChannelJson(s.channels[i], s.channelWords[i]);
    for (const Gap &g : gaps) {
        // Gaps past the frames written are left out, which relies on their rows ascending. With
        // 1000 frames, gaps at rows 400 and 1000 are listed, the latter lying right after the last
        // frame, and one at 1200 ends the loop. `lost` sums the listed gaps only, so that the
        // total agrees with the list and can be below the stream's own count.
        if (g.row > frames) break;
        gapList += (gapList.empty() ? "\n    " : ",\n    ") + GapJson(g);
        lost += g.frames;
    }
    if (!gapList.empty()) gapList += "\n  ";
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
    json += "  \"versions\": {\"qxacq\": " + Quoted(s.toolVersion) +
            ", \"quovex\": " + Quoted(s.libraryVersion) + ", \"vendor_library\": " + Quoted(s.vendorVersion) +
            "},\n";
    json += "  \"command_line\": " + QuotedList(s.commandLine) + ",\n";
    json += "  \"start_utc\": " + Quoted(s.startUtc) + ",\n";
    json += "  \"end_utc\": " + (s.endUtc.empty() ? std::string("null") : Quoted(s.endUtc)) + ",\n";
    json += "  \"frames_written\": " + std::to_string(frames) + ",\n";
    json += "  \"frames_lost\": " + std::to_string(lost) + ",\n";
    json += "  \"gaps\": [" + gapList + "],\n";
    json += "  \"ended\": " + Quoted(ended) + "\n}\n";
    return json;
}

// Each text overwrites the file from its beginning, so a shorter one is padded with spaces to
// cover the whole of the one before; JSON allows white space after its end. After 1500 bytes, a
// text of 1400 gets 100 spaces. `length_` therefore never shrinks.
bool SettingsFile::Write(const std::string &json) {
    std::string text = json;
    if (text.size() < length_) text.append(length_ - text.size(), ' ');
    length_ = text.size();
    return file_.Rewrite(0, text);
}

} // namespace qxacq
