// Checks the files that qxacq writes, for the tool's CTest entries:
//   qxacq_check csv FILE COLUMNS MIN_ROWS [--varying]   header "time_s,...", COLUMNS numeric columns per row,
//                                                        time rising; --varying: no value column constant
//   qxacq_check svg FILE TRACES                          well-formed XML, an <svg> root, TRACES polylines
//   qxacq_check npy BASE CHANNELS MIN_FRAMES             BASE.npy a version 1.0 .npy of int16 codes shaped
//                                                        (frames, CHANNELS), exactly as long as its header
//                                                        says, and BASE.json giving the same frame count
//   qxacq_check npy-cut FILE CHANNELS MIN_FRAMES         FILE such a .npy of a run cut short: at least as
//                                                        long as its header says
//   qxacq_check npy-kept BASE CHANNELS MIN_FRAMES        as npy, of BASE.npy.part and BASE.json.part: what a
//                                                        run whose writing failed keeps
//   qxacq_check csv-kept BASE COLUMNS MIN_ROWS           BASE.csv.part as csv checks it, with as many rows
//                                                        as BASE.json.part gives frames written
//   qxacq_check has FILE TEXT                            FILE holds TEXT
//   qxacq_check level FILE TOLERANCE COLUMN=VOLTS...     each COLUMN reaches VOLTS (within TOLERANCE) in
//                                                        the record's first half and stays there to its end
// Prints what is wrong and exits 1, or exits 0.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int Fail(const std::string &message) {
    std::fprintf(stderr, "qxacq_check: %s\n", message.c_str());
    return 1;
}

// An empty cell in the middle is kept, but nothing follows a trailing comma: "1,,2" gives three
// fields, "1,2," gives two and an empty line none. A row whose last cell is empty therefore fails
// the width check.
std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ','))
        fields.push_back(field);
    return fields;
}

// The whole text must be a finite number: strtod has to stop at the terminator, which refuses
// "1.5V", and isfinite refuses "nan" and "inf". Empty text needs its own test because strtod then
// stops at the terminator too. The value is written even when the answer is false.
bool Number(const std::string &text, double *value) {
    char *end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(*value);
}

// The count goes to rowsRead only when the file passes, so a caller must look at the result first.
int CheckCsv(const std::string &path, std::size_t columns, std::size_t minRows, bool varying,
             std::size_t *rowsRead = nullptr) {
    std::ifstream in(path);
    if (!in) return Fail("cannot open " + path);
    std::string line;
    if (!std::getline(in, line)) return Fail(path + " is empty");
    std::vector<std::string> header = Fields(line);
    if (header.size() != columns || header[0] != "time_s")
        return Fail(path + ": header \"" + line + "\" is not as expected");
    std::vector<double> lowest(columns), highest(columns);
    std::size_t rows = 0;
    // Lies below any expected time, so that a first row at 0 counts as rising.
    double lastTime = -1.0;
    while (std::getline(in, line)) {
        std::vector<std::string> fields = Fields(line);
        if (fields.size() != columns)
            return Fail(path + ": row " + std::to_string(rows + 1) + " has the wrong width");
        for (std::size_t c = 0; c < columns; ++c) {
            double v = 0.0;
            if (!Number(fields[c], &v)) return Fail(path + ": \"" + fields[c] + "\" is not a number");
            // The first row sets both bounds; starting from the vectors' zeros would make a column
            // that is constant at 5 look as if it varied.
            lowest[c] = rows == 0 ? v : std::fmin(lowest[c], v);
            highest[c] = rows == 0 ? v : std::fmax(highest[c], v);
            // Equal times are refused as well as falling ones.
            if (c == 0 && v <= lastTime)
                return Fail(path + ": time does not rise at row " + std::to_string(rows + 1));
            if (c == 0) lastTime = v;
        }
        ++rows;
    }
    if (rows < minRows)
        return Fail(path + ": " + std::to_string(rows) + " rows, expected at least " +
                    std::to_string(minRows));
    // Starts at 1 because the time column varies anyway. A spread below 1e-6 counts as constant.
    for (std::size_t c = 1; varying && c < columns; ++c)
        if (highest[c] - lowest[c] < 1e-6) return Fail(path + ": column " + header[c] + " is constant");
    if (rowsRead) *rowsRead = rows;
    return 0;
}

// A file that cannot be opened gives empty text, so callers meet a missing file as one that is too
// short or lacks the text sought. Binary mode keeps the length equal to the bytes on disk, which
// CheckNpy relies on.
std::string FileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number after "KEY" and a colon, or after "KEY" and an opening parenthesis; -1 when there is none.
long long NumberAfter(const std::string &text, const std::string &key) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    // Whatever stands between the key and the first digit is skipped, a minus sign included, so
    // this suits only counts that directly follow their key.
    const std::size_t digits = text.find_first_of("0123456789", at + key.size());
    if (digits == std::string::npos) return -1;
    return std::atoll(text.c_str() + digits);
}

// A cut-short file holds what its header counts and perhaps more; a finished one exactly that, with the
// settings file beside it. `suffix` ".part": the files kept under their temporary names.
int CheckNpy(const std::string &base, long long channels, long long minFrames, bool cut,
             const std::string &suffix = "") {
    // For a cut run `base` is already the full file name; otherwise the extension and suffix are
    // added here.
    const std::string npy = FileText(cut ? base : base + ".npy" + suffix);
    if (npy.size() < 128) return Fail(base + ".npy is missing or shorter than its header");
    // The length 8 is given explicitly because the version bytes end in a zero, at which a plain
    // literal would stop.
    if (npy.compare(0, 8, std::string("\x93NUMPY\x01\x00", 8)) != 0)
        return Fail(base + ".npy: no .npy magic");
    // The magic and version take 8 bytes and the header's length field 2, so the text runs from
    // byte 10 to byte 128, where the data begins. The length field itself is not read: a header of
    // another size does not pass as intended.
    const std::string header = npy.substr(10, 118);
    if (header.find("'descr': '<i2'") == std::string::npos ||
        header.find("'fortran_order': False") == std::string::npos)
        return Fail(base + ".npy: the header is not of little-endian int16 in C order: " + header);
    const std::size_t shape = header.find("'shape': (");
    if (shape == std::string::npos) return Fail(base + ".npy: the header has no shape: " + header);
    // For "'shape': (1250, 4)" the first search gives 1250 and the second 4. The second starts at
    // the shape because a ", " between earlier entries would otherwise be found first, and the
    // next digits after it would be 1250 again.
    const long long frames = NumberAfter(header, "'shape': ("),
                    width = NumberAfter(header.substr(shape), ", ");
    if (frames < minFrames || width != channels)
        return Fail(base + ".npy: shape (" + std::to_string(frames) + ", " + std::to_string(width) + ")");
    // Two bytes a code: 1250 frames of 4 channels need 128 + 1250 * 4 * 2 = 10128 bytes. A cut run
    // may have more, since data can reach the file before the header's count is brought up to
    // date.
    const long long expected = 128 + frames * channels * 2, size = static_cast<long long>(npy.size());
    if (cut ? size < expected : size != expected)
        return Fail(base + ".npy: " + std::to_string(npy.size()) + " bytes for " + std::to_string(frames) +
                    " frames");
    // No settings file is asked of a run cut short.
    if (cut) return 0;
    const std::string json = FileText(base + ".json" + suffix);
    // A missing settings file gives -1 here and so fails too, as the shape has already set the
    // frame count.
    if (NumberAfter(json, "\"frames_written\"") != frames)
        return Fail(base + ".json" + suffix + " does not give " + std::to_string(frames) +
                    " frames written:\n" + json);
    return 0;
}

int CheckKeptCsv(const std::string &base, std::size_t columns, std::size_t minRows) {
    std::size_t rows = 0;
    // CheckCsv has printed its own message by then, so only the status is passed on.
    if (CheckCsv(base + ".csv.part", columns, minRows, false, &rows) != 0) return 1;
    const std::string json = FileText(base + ".json.part");
    if (NumberAfter(json, "\"frames_written\"") != static_cast<long long>(rows))
        return Fail(base + ".json.part does not give the " + std::to_string(rows) + " rows of " + base +
                    ".csv.part as frames written:\n" + json);
    return 0;
}

struct Level {
    std::string column;
    double volts;
};

// Splits at the first '=' and refuses an empty column name or volts that are not a number. The
// level may be half filled when the answer is false.
bool ParseLevel(const std::string &text, Level *level) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    level->column = text.substr(0, eq);
    return Number(text.substr(eq + 1), &level->volts);
}

// A generated level comes back on the column once the output has started, and holds to the end.
int CheckLevels(const std::string &path, double tolerance, const std::vector<Level> &levels) {
    std::ifstream in(path);
    if (!in) return Fail("cannot open " + path);
    std::string line;
    if (!std::getline(in, line)) return Fail(path + " is empty");
    const std::vector<std::string> header = Fields(line);
    // `columns`, `index` and `levels` run in parallel: entry l holds the values, the position in
    // the header and the wanted level of the same argument.
    std::vector<std::vector<double>> columns(levels.size());
    std::vector<std::size_t> index(levels.size());
    for (std::size_t l = 0; l < levels.size(); ++l) {
        std::size_t c = 0;
        while (c < header.size() && header[c] != levels[l].column)
            ++c;
        if (c == header.size()) return Fail(path + " has no column " + levels[l].column);
        index[l] = c;
    }
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = Fields(line);
        for (std::size_t l = 0; l < levels.size(); ++l) {
            double v = 0.0;
            // Unlike CheckCsv, this looks only at the columns that were asked for, so a row may
            // have any width that reaches them.
            if (index[l] >= fields.size() || !Number(fields[index[l]], &v))
                return Fail(path + ": a row without a number in " + levels[l].column);
            columns[l].push_back(v);
        }
    }
    for (std::size_t l = 0; l < levels.size(); ++l) {
        const std::vector<double> &values = columns[l];
        std::size_t reached = 0;
        // Finds the first value within the tolerance; everything before it is taken as the time
        // before the output started.
        while (reached < values.size() && std::fabs(values[reached] - levels[l].volts) > tolerance)
            ++reached;
        // With 10 rows the level must be reached at index 4 or earlier. A record of a single row
        // fails, as half of 1 rounds down to 0.
        if (values.empty() || reached >= values.size() / 2)
            return Fail(path + ": " + levels[l].column + " does not reach " +
                        std::to_string(levels[l].volts) + " V in the record's first half");
        // One value outside the tolerance after the first one inside is enough to fail, so an
        // overshoot beyond the tolerance counts as leaving the level.
        for (std::size_t r = reached; r < values.size(); ++r)
            if (std::fabs(values[r] - levels[l].volts) > tolerance)
                return Fail(path + ": " + levels[l].column + " leaves " + std::to_string(levels[l].volts) +
                            " V at row " + std::to_string(r + 1) + " (" + std::to_string(values[r]) + " V)");
    }
    return 0;
}

// main has made sure of at least four arguments, so the tolerance and one level are there to be
// read.
int CheckLevelArguments(const std::vector<std::string> &args) {
    double tolerance = 0.0;
    if (!Number(args[2], &tolerance)) return Fail("\"" + args[2] + "\" is not a tolerance");
    std::vector<Level> levels;
    for (std::size_t i = 3; i < args.size(); ++i) {
        Level level;
        if (!ParseLevel(args[i], &level)) return Fail("\"" + args[i] + "\" is not COLUMN=VOLTS");
        levels.push_back(level);
    }
    return CheckLevels(args[1], tolerance, levels);
}

// A small XML reader that is just strict enough for what a browser needs of an SVG file: every tag
// closed in order, attribute values quoted, no stray '<' or '&' in text.
class XmlChecker {
  public:
    explicit XmlChecker(std::string text) : text_(std::move(text)) {}

    // Alternates between the text up to the next '<' and the tag that begins there, and returns
    // the first error or an empty string. It uses up the position and fills the lists of elements,
    // so it is meant to run once for each object.
    std::string Check() {
        Skip("<?xml", "?>");
        while (pos_ < text_.size()) {
            std::size_t lt = text_.find('<', pos_);
            // Without a further '<' this takes the rest of the text, which is still checked before
            // the loop ends.
            std::string error = CheckText(text_.substr(pos_, lt - pos_));
            if (!error.empty()) return error;
            if (lt == std::string::npos) break;
            pos_ = lt;
            // The comparison comes first because Skip also returns true when there is nothing to
            // skip.
            if (text_.compare(pos_, 4, "<!--") == 0) {
                if (!Skip("<!--", "-->")) return "unclosed comment";
                continue;
            }
            error = Tag();
            if (!error.empty()) return error;
        }
        if (!open_.empty()) return "<" + open_.back() + "> is never closed";
        if (root_ != "svg") return "the root element is <" + root_ + ">, not <svg>";
        return "";
    }

    // Counts elements at any depth, self-closing ones included.
    int Count(const std::string &element) const {
        int n = 0;
        for (const std::string &e : seen_)
            n += e == element;
        return n;
    }
    bool rootHasNamespace() const { return rootNamespace_ == "http://www.w3.org/2000/svg"; }

  private:
    // False only when `begin` stands at the position and `end` never follows. When `begin` is not
    // there, nothing moves and the answer is true, which makes the XML declaration optional.
    bool Skip(const char *begin, const char *end) {
        if (text_.compare(pos_, std::string(begin).size(), begin) != 0) return true;
        std::size_t e = text_.find(end, pos_);
        if (e == std::string::npos) return false;
        pos_ = e + std::string(end).size();
        return true;
    }

    // An '&' must start one of the five named entities or a decimal reference: "&#177;" passes,
    // while "&#xB1;" and "&nbsp;" do not. Without a semicolon the entity is left empty and is
    // refused as well.
    static std::string CheckText(const std::string &text) {
        for (std::size_t i = text.find('&'); i != std::string::npos; i = text.find('&', i + 1)) {
            std::size_t semi = text.find(';', i);
            std::string entity = text.substr(i + 1, semi == std::string::npos ? 0 : semi - i - 1);
            bool named =
                entity == "amp" || entity == "lt" || entity == "gt" || entity == "quot" || entity == "apos";
            bool numeric = entity.size() > 1 && entity[0] == '#' &&
                           entity.find_first_not_of("0123456789", 1) == std::string::npos;
            if (!named && !numeric) return "bad entity in \"" + text + "\"";
        }
        return "";
    }

    // Expects the position at a '<' and moves it past the next '>', even one inside an attribute
    // value. A closing tag must name the innermost open element exactly, without blanks before the
    // '>'.
    std::string Tag() {
        std::size_t gt = text_.find('>', pos_);
        if (gt == std::string::npos) return "unclosed tag";
        std::string tag = text_.substr(pos_ + 1, gt - pos_ - 1);
        pos_ = gt + 1;
        if (tag.find('<') != std::string::npos) return "'<' inside a tag";
        if (!tag.empty() && tag[0] == '/') {
            std::string name = tag.substr(1);
            if (open_.empty() || open_.back() != name) return "</" + name + "> closes nothing open";
            open_.pop_back();
            return "";
        }
        // The slash is taken off before the name is cut out, so "<g/>" gives "g" and not "g/".
        const bool empty = !tag.empty() && tag.back() == '/';
        if (empty) tag.pop_back();
        std::size_t nameEnd = tag.find_first_of(" \t\n");
        std::string name = tag.substr(0, nameEnd);
        if (name.empty()) return "a tag without a name";
        std::string error = Attributes(name, nameEnd == std::string::npos ? "" : tag.substr(nameEnd));
        if (!error.empty()) return error;
        // With nothing open, this element is at the top level, where only one is allowed. root_
        // remembers it even after it has closed.
        if (open_.empty()) {
            if (!root_.empty()) return "a second root element <" + name + ">";
            root_ = name;
        }
        seen_.push_back(name);
        // A self-closing element is counted but never opened, as no closing tag will come for it.
        if (!empty) open_.push_back(name);
        return "";
    }

    // Walks through name="value" pairs and accepts double quotes only. In ` x="5"` the '=' is at 2
    // and the closing quote at 5, so the value is the 5 - 2 - 2 = 1 character from index 4.
    std::string Attributes(const std::string &element, const std::string &text) {
        std::size_t i = 0;
        for (;;) {
            i = text.find_first_not_of(" \t\n", i);
            if (i == std::string::npos) return "";
            std::size_t eq = text.find('=', i);
            if (eq == std::string::npos || eq + 1 >= text.size() || text[eq + 1] != '"')
                return "an unquoted attribute in <" + element + ">";
            std::size_t close = text.find('"', eq + 2);
            if (close == std::string::npos) return "an unclosed attribute in <" + element + ">";
            std::string name = text.substr(i, eq - i), value = text.substr(eq + 2, close - eq - 2);
            if (element == "svg" && name == "xmlns") rootNamespace_ = value;
            // Points are written "x,y x,y", so splitting at the commas gives one field more than
            // there are points: "0,0 1,1" becomes "0", "0 1" and "1".
            if (element == "polyline" && name == "points" && Fields(value).size() < 3)
                return "a polyline with fewer than two points";
            std::string error = CheckText(value);
            if (!error.empty()) return error;
            i = close + 1;
        }
    }

    std::string text_;
    std::size_t pos_ = 0;
    // `open_` is the stack of elements still waiting for their closing tag, `seen_` the list of
    // all elements met so far.
    std::vector<std::string> open_, seen_;
    std::string root_, rootNamespace_;
};

int CheckSvg(const std::string &path, int traces) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail("cannot open " + path);
    std::stringstream text;
    text << in.rdbuf();
    XmlChecker xml(text.str());
    // Has to come before the namespace and the count, which read what Check collects.
    std::string error = xml.Check();
    if (!error.empty()) return Fail(path + ": " + error);
    if (!xml.rootHasNamespace()) return Fail(path + ": the <svg> element lacks the SVG namespace");
    if (xml.Count("polyline") != traces)
        return Fail(path + ": " + std::to_string(xml.Count("polyline")) + " traces, expected " +
                    std::to_string(traces));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // The program's own name is left out, so args[0] is the kind of check.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 4 && args[0] == "csv")
        return CheckCsv(args[1], std::stoul(args[2]), std::stoul(args[3]),
                        args.size() > 4 && args[4] == "--varying");
    if (args.size() == 3 && args[0] == "svg") return CheckSvg(args[1], std::stoi(args[2]));
    if (args.size() >= 4 && args[0] == "level") return CheckLevelArguments(args);
    // TEXT is one argument, so a text with blanks must be quoted by the caller.
    if (args.size() == 3 && args[0] == "has")
        return FileText(args[1]).find(args[2]) != std::string::npos
                   ? 0
                   : Fail(args[1] + " does not hold " + args[2] + ":\n" + FileText(args[1]));
    if (args.size() == 4 && (args[0] == "npy" || args[0] == "npy-cut"))
        return CheckNpy(args[1], std::stoll(args[2]), std::stoll(args[3]), args[0] == "npy-cut");
    if (args.size() == 4 && args[0] == "npy-kept")
        return CheckNpy(args[1], std::stoll(args[2]), std::stoll(args[3]), false, ".part");
    if (args.size() == 4 && args[0] == "csv-kept")
        return CheckKeptCsv(args[1], std::stoul(args[2]), std::stoul(args[3]));
    // Reached for an unknown check and for a known one with the wrong number of arguments, so a
    // mistyped test entry fails instead of passing unnoticed.
    return Fail("usage: qxacq_check csv FILE COLUMNS MIN_ROWS [--varying] | svg FILE TRACES | "
                "npy BASE CHANNELS MIN_FRAMES | npy-cut FILE CHANNELS MIN_FRAMES | npy-kept BASE CHANNELS "
                "MIN_FRAMES | csv-kept BASE COLUMNS MIN_ROWS | has FILE TEXT | level FILE TOLERANCE "
                "COLUMN=VOLTS...");
}
