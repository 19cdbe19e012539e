// The setup.ini and language-file reader. The input is a section name line, a
// key name line, a value line, then the file's text. The value read is the one
// a model of the rules gives (first matching section, first matching key in
// it, names without regard to ASCII letter case, lines ended by \n, \r\n or
// a \r at the end of the file, spaces and tabs trimmed, one
// pair of quotes removed, cut to the reader's buffer); writing a value and
// reading it back gives the value; every other key keeps its value.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/settings/SettingsFile.h"

namespace {

using namespace halvora;

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string_view Unquote(std::string_view v) {
    v = Trim(v);
    return v.size() >= 2 && v.front() == '"' && v.back() == '"' ? v.substr(1, v.size() - 2) : v;
}

struct Entry {
    std::size_t section;     // index into Ini::sections
    std::string key, value;  // value as read
};

struct Ini {
    std::vector<std::string> sections;  // header names in file order
    std::vector<Entry> entries;         // key lines under a header, in file order
};

Ini ModelParse(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    Ini ini;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // \n or \r\n end a line, and so does a \r at the very end of the file.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string_view t = Trim(line);
        if (!t.empty() && t.front() == '[' && t.find(']') != std::string_view::npos) {
            ini.sections.emplace_back(Trim(t.substr(1, t.find(']') - 1)));
            continue;
        }
        if (ini.sections.empty() || t.empty() || t.front() == ';' || t.find('=') == std::string_view::npos)
            continue;
        ini.entries.push_back({ini.sections.size() - 1, std::string(Trim(t.substr(0, t.find('=')))),
                               std::string(Unquote(t.substr(t.find('=') + 1)))});
    }
    return ini;
}

std::optional<std::string> ModelRead(const Ini& ini, std::string_view section, std::string_view key) {
    section = Trim(section);
    key = Trim(key);
    // Only the first section of that name counts.
    std::size_t index = 0;
    while (index < ini.sections.size() && !Same(ini.sections[index], section))
        ++index;
    for (const auto& e : ini.entries) {
        if (e.section == index && Same(e.key, key))
            return e.value;
    }
    return std::nullopt;
}

std::string_view NextLine(std::string_view& rest) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    return line;
}

bool Storable(std::string_view section, std::string_view key, std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    const auto breaks = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
    return !section.empty() && !breaks(section) && section.find(']') == std::string_view::npos && !key.empty() &&
           !breaks(key) && key.find('=') == std::string_view::npos && key.front() != ';' && key.front() != '[' &&
           !breaks(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view section = NextLine(rest);
    const std::string_view key = NextLine(rest);
    const std::string_view value = NextLine(rest);
    const std::string_view text = rest;

    const auto file_path = fuzz::ScratchFolder() / "setup.ini";
    fuzz::WriteFile(file_path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    SettingsFile file(file_path);
    const std::string def = "\x01missing";

    fuzz::AllocationWatch::Start();
    const std::string got = file.ReadString(section, key, def, kLanguageValueChars);
    const std::string got_short = file.ReadString(section, key, def, kStartupValueChars);
    // The whole file, the value, and the reader's table of lines: 24 bytes a
    // line, twice that while the table grows. Linear in the file, capped by its
    // 4 MB limit.
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    fuzz::RequireAllocationsAtMost(4 * size + 48 * lines + 8192, "settings reading");

    const Ini ini = ModelParse(text);
    const std::string want = ModelRead(ini, section, key).value_or(def);
    fuzz::RequireEqual(got, want.substr(0, kLanguageValueChars), "value read from a language file");
    fuzz::RequireEqual(got_short, want.substr(0, kStartupValueChars), "value read from setup.ini");

    if (!Storable(section, key, value)) {
        bool refused = false;
        try {
            file.WriteString(section, key, value);
        } catch (const SettingsError&) {
            refused = true;
        }
        fuzz::Require(refused, "a name or value that cannot be stored is refused");
        fuzz::RequireEqual(fuzz::ReadFile(file_path), text, "a refused write leaves the file as it was");
        return 0;
    }
    file.WriteString(section, key, value);
    fuzz::RequireEqual(file.ReadString(section, key, def, kLanguageValueChars),
                       std::string(Unquote(value)).substr(0, kLanguageValueChars), "a written value reads back");
    std::size_t checked = 0;
    for (const auto& e : ini.entries) {
        const std::string& name = ini.sections[e.section];
        if (Same(name, Trim(section)) && Same(e.key, Trim(key)))
            continue;
        if (++checked > 16)
            break;
        fuzz::RequireEqual(file.ReadString(name, e.key, def, kLanguageValueChars),
                           ModelRead(ini, name, e.key).value_or(def).substr(0, kLanguageValueChars),
                           "writing one key keeps the others");
    }
    return 0;
}
