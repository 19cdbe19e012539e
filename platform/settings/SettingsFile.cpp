#include "platform/settings/SettingsFile.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/AsciiText.h"
#include "platform/paths/ProgramFolder.h"
#include "platform/settings/WholeFile.h"

namespace halvora {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Writers in this process take turns, so that two threads changing one file
// cannot both read the old text and lose one change.
std::mutex g_write_mutex;

// One line of the file: its bytes without the line ending, and where the next
// line starts.
struct Line {
    std::size_t begin;
    std::size_t end;   // content end (before \r\n or \n)
    std::size_t next;  // after the line ending
};

// The lines of the text, one at a time: a file of nothing but line endings
// costs no memory beyond its own bytes.
class LineWalk {
public:
    LineWalk(std::string_view text, std::size_t start) : text_(text), pos_(start) {}

    std::optional<Line> Next() {
        if (pos_ >= text_.size()) {
            return std::nullopt;
        }
        Line line{};
        const std::size_t nl = text_.find('\n', pos_);
        if (nl == std::string_view::npos) {
            // A carriage return at the very end is a line ending cut short, not
            // part of the value: once a line is appended after it, it is one.
            const std::size_t end = text_.back() == '\r' ? text_.size() - 1 : text_.size();
            line = {pos_, end, text_.size()};
        } else {
            const std::size_t end = (nl > pos_ && text_[nl - 1] == '\r') ? nl - 1 : nl;
            line = {pos_, end, nl + 1};
        }
        pos_ = line.next;
        return line;
    }

private:
    std::string_view text_;
    std::size_t pos_;
};

// The section name when the line is a section header.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = TrimBlanks(line);
    if (line.empty() || line.front() != '[') {
        return std::nullopt;
    }
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return TrimBlanks(line.substr(1, close - 1));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;  // raw: untrimmed, quotes kept
};

// The key and value when the line is a key line (not a comment).
std::optional<KeyLine> ParseKeyLine(std::string_view line) {
    const std::string_view trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() == ';') {
        return std::nullopt;
    }
    const std::size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    return KeyLine{TrimBlanks(trimmed.substr(0, eq)), trimmed.substr(eq + 1)};
}

// Where the section and the key sit in the file.
struct Position {
    std::optional<Line> section;  // the header line
    std::optional<Line> key;      // the key line
    Line last_in_section{};       // last key line, else the header
    std::optional<Line> last;     // the file's last line, when no section matched
};

std::size_t BomLength(std::string_view text) {
    return text.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
}

Position Locate(std::string_view text, std::string_view section, std::string_view key) {
    Position pos;
    LineWalk walk(text, BomLength(text));
    while (const auto current = walk.Next()) {
        pos.last = current;
        const std::string_view line = text.substr(current->begin, current->end - current->begin);
        if (const auto name = SectionName(line)) {
            if (pos.section) {
                break;  // only the first matching section counts
            }
            if (EqualNoCase(*name, section)) {
                pos.section = current;
                pos.last_in_section = *current;
            }
            continue;
        }
        if (!pos.section) {
            continue;
        }
        if (const auto entry = ParseKeyLine(line)) {
            pos.last_in_section = *current;
            if (EqualNoCase(entry->key, key)) {
                pos.key = current;
                break;
            }
        }
    }
    return pos;
}

std::string_view LineEnding(std::string_view text) {
    const std::size_t nl = text.find('\n');
    return (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') ? "\r\n" : "\n";
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Ends the file's last line before a line is appended. A carriage return left at
// the very end is completed to "\r\n": adding a whole line ending after it
// would leave the return inside the last line, and so inside its value.
void EndLastLine(std::string& out, std::string_view eol) {
    if (!out.empty() && out.back() == '\r') {
        out += '\n';
    } else {
        out += eol;
    }
}

}  // namespace

SettingsFile::SettingsFile(std::filesystem::path file) : file_(std::move(file)) {}

SettingsFile SettingsFile::Setup() { return SettingsFile(ProgramFolder() / "setup.ini"); }

const std::filesystem::path& SettingsFile::File() const { return file_; }

std::string SettingsFile::ReadString(std::string_view section, std::string_view key, std::string_view def,
                                     std::size_t max_chars) const {
    std::string_view result = def;
    std::string text;
    if (!ReadWholeFile(file_, kMaxFileBytes, text)) {
        const Position pos = Locate(text, TrimBlanks(section), TrimBlanks(key));
        if (pos.key) {
            const Line& line = *pos.key;
            std::string_view value =
                TrimBlanks(ParseKeyLine(std::string_view(text).substr(line.begin, line.end - line.begin))->value);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            result = value;
        }
    }
    return std::string(result.substr(0, max_chars));
}

void SettingsFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    const auto refuse = [&](std::string_view why) { throw SettingsError(FileErrorText(file_, why, {})); };
    if (section.empty() || HasLineBreak(section) || section.find(']') != std::string_view::npos) {
        refuse("cannot store section name \"" + std::string(section) + "\"");
    }
    if (key.empty() || HasLineBreak(key) || key.find('=') != std::string_view::npos || key.front() == ';' ||
        key.front() == '[') {
        refuse("cannot store key name \"" + std::string(key) + "\"");
    }
    if (HasLineBreak(value)) {
        refuse("cannot store a line break in the value of \"" + std::string(key) + "\"");
    }

    const std::lock_guard guard(g_write_mutex);
    std::string text;
    if (const auto ec = ReadWholeFile(file_, kMaxFileBytes, text); ec && ec != std::errc::no_such_file_or_directory) {
        // Rewriting what could not be read would lose it.
        throw SettingsError(FileErrorText(file_, "cannot read", ec));
    }
    const std::string eol(LineEnding(text));
    const Position pos = Locate(text, section, key);

    std::string out;
    out.reserve(text.size() + section.size() + key.size() + value.size() + 8);
    if (pos.key) {
        const Line& line = *pos.key;
        const std::string_view stored_key =
            ParseKeyLine(std::string_view(text).substr(line.begin, line.end - line.begin))->key;
        // Indentation and the key's own spelling stay as they were.
        const auto key_begin = static_cast<std::size_t>(stored_key.data() - text.data());
        out.append(text, 0, key_begin);
        out.append(stored_key).append("=").append(value);
        out.append(text, line.end, std::string::npos);
    } else if (pos.section) {
        const Line& after = pos.last_in_section;
        out.append(text, 0, after.next);
        if (after.next == text.size() && text.back() != '\n') {
            EndLastLine(out, eol);  // the last line of the file had no line ending
        }
        out.append(key).append("=").append(value).append(eol);
        out.append(text, after.next, std::string::npos);
    } else {
        out = text;
        if (out.size() > BomLength(text) && out.back() != '\n') {
            EndLastLine(out, eol);
        }
        if (pos.last && pos.last->end > pos.last->begin) {
            out += eol;  // a blank line between sections
        }
        out.append("[").append(section).append("]").append(eol);
        out.append(key).append("=").append(value).append(eol);
    }
    if (out.size() > kMaxFileBytes) {
        // Written, the file would read as missing: every setting in it lost.
        refuse("the file would grow beyond " + std::to_string(kMaxFileBytes) + " bytes");
    }
    if (const auto ec = ReplaceWholeFile(file_, out, 0644)) {
        throw SettingsError(FileErrorText(file_, "cannot write", ec));
    }
}

}  // namespace halvora
