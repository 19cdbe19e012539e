/*
 * Holds the text form of a per-user registry: keys under HKEY_CURRENT_USER, kept in the order
 * first seen, each with named dword or string values. Keys and values are found by name in any
 * letter case. Parse accepts a whole text or nothing, and Serialize writes a form Parse reads
 * back. The setters report whether the document changed, and RegistryStore's Modify uses that to
 * decide whether to rewrite the file.
 */
#include "platform/registry/RegistryDocument.h"

#include <algorithm>
#include <cstdio>

#include "common/AsciiText.h"

namespace halvora {
namespace {

// Recognised only on the first line that is neither blank nor a comment; Serialize always writes
// this newer header.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kOldHeader = "REGEDIT4";
constexpr std::string_view kRoot = "HKEY_CURRENT_USER\\";
constexpr std::string_view kDWordTag = "dword:";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// A template, so one body serves both the const and non-const key lists; the pointer it returns
// keeps the list's constness and is null when no path matches.
template <typename Keys>
auto* FindKeyIn(Keys& keys, std::string_view path) {
    const auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return EqualNoCase(k.path, path); });
    return it == keys.end() ? nullptr : &*it;
}

template <typename Values>
auto FindValueIn(Values& values, std::string_view name) {
    return std::find_if(values.begin(), values.end(), [&](const auto& v) { return EqualNoCase(v.name, name); });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// A line may hold tabs but no other control byte: binary data or a file in
// another encoding (UTF-16 has NULs everywhere) shows up here.
bool CleanLine(std::string_view line) {
    return std::none_of(line.begin(), line.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; });
}

// Escapes only backslash, quote, LF and CR, the four escapes TakeQuoted accepts, so text that
// passes ValidText reads back unchanged; a tab is written as it is.
void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
                break;
        }
    }
    out += '"';
}

// Reads a quoted, escaped text at the start of s; advances s past it.
std::optional<std::string> TakeQuoted(std::string_view& s) {
    if (s.empty() || s.front() != '"') {
        return std::nullopt;
    }
    std::string text;
    std::size_t i = 1;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return text;
        }
        if (c != '\\') {
            text += c;
            continue;
        }
        // A backslash as the last character has nothing left to escape.
        if (++i == s.size()) {
            return std::nullopt;
        }
        switch (s[i]) {
            case '\\':
                text += '\\';
                break;
            case '"':
                text += '"';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;  // no closing quote: a truncated line
}

// Takes exactly eight hex digits in either letter case: "0000001f" gives 31, while "1f" or
// "0x00001f" is rejected.
std::optional<std::uint32_t> ParseDWord(std::string_view digits) {
    if (digits.size() != 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : digits) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        // Eight digits of four bits each exactly fill the 32 bits, so no digit is shifted out.
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return value;
}

// One value line: "name"=data or @=data.
std::optional<RegistryDocument::Value> ParseValueLine(std::string_view line) {
    RegistryDocument::Value value;
    if (!line.empty() && line.front() == '@') {
        line.remove_prefix(1);
    } else {
        auto name = TakeQuoted(line);
        if (!name) {
            return std::nullopt;
        }
        value.name = std::move(*name);
    }
    line = TrimBlanks(line);
    if (line.empty() || line.front() != '=') {
        return std::nullopt;
    }
    line = TrimBlanks(line.substr(1));
    // A dword is recognised by its tag in any letter case; anything else must be a single quoted
    // string.
    if (StartsWithNoCase(line, kDWordTag)) {
        const auto dword = ParseDWord(line.substr(kDWordTag.size()));
        if (!dword) {
            return std::nullopt;
        }
        value.type = RegistryDocument::Type::DWord;
        value.dword = *dword;
        return value;
    }
    auto text = TakeQuoted(line);
    // Only blanks may follow the closing quote.
    if (!text || !TrimBlanks(line).empty()) {
        return std::nullopt;
    }
    value.type = RegistryDocument::Type::String;
    value.text = std::move(*text);
    return value;
}

}  // namespace

// Splits the path on backslashes, and every part must be non-empty. Tracing A\B: the first part
// ends at 1, start moves to 2, no backslash follows, so the result is true. For A\, start moves to
// 2, which equals the size, so the result is false. Tabs are refused here even though CleanLine
// allows them.
bool RegistryDocument::ValidKeyPath(std::string_view path) {
    if (path.empty() || !CleanLine(path) || path.find('\t') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('\\', start);
        if (end == start || start == path.size()) {
            return false;  // empty component (leading, trailing or doubled backslash)
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

bool RegistryDocument::ValidText(std::string_view text) {
    // Line breaks are escaped when written; other control bytes have no
    // written form and would make the file unreadable.
    return std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
    });
}

// Any malformed line makes the whole text fail, so a caller never works on part of a file. Key
// sections that repeat, in any letter case, merge into one key through FindOrAddKey.
std::optional<RegistryDocument> RegistryDocument::Parse(std::string_view text) {
    RegistryDocument doc;
    // A leading UTF-8 byte order mark is dropped before the first line is read.
    if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        text.remove_prefix(kUtf8Bom.size());
    }
    Key* current = nullptr;
    bool first_line = true;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!CleanLine(line)) {
            return std::nullopt;
        }
        line = TrimBlanks(line);
        if (line.empty() || line.front() == ';') {
            continue;
        }
        const bool was_first = first_line;
        first_line = false;
        // A header on any later line is not skipped, and it then fails as a value line.
        if (was_first && (line == kHeader || line == kOldHeader)) {
            continue;
        }
        if (line.front() == '[') {
            // A line holding only [ also ends in [, so the substring below always has two brackets
            // to drop.
            if (line.back() != ']') {
                return std::nullopt;
            }
            const std::string_view full = line.substr(1, line.size() - 2);
            // Only HKEY_CURRENT_USER keys are accepted, with the root matched in any letter case.
            if (!StartsWithNoCase(full, kRoot)) {
                return std::nullopt;
            }
            const std::string_view path = full.substr(kRoot.size());
            if (!ValidKeyPath(path)) {
                return std::nullopt;
            }
            current = &doc.FindOrAddKey(path);
            continue;
        }
        // A value line before any key line has no key to belong to.
        if (current == nullptr) {
            return std::nullopt;
        }
        auto value = ParseValueLine(line);
        if (!value) {
            return std::nullopt;
        }
        // A later line for the same name wins, as it does when such a file is imported.
        auto& values = current->values;
        const auto same = FindValueIn(values, value->name);
        if (same != values.end()) {
            // The first spelling of the name is kept; only the type and the data change.
            same->type = value->type;
            same->dword = value->dword;
            same->text = std::move(value->text);
        } else {
            values.push_back(std::move(*value));
        }
    }
    return doc;
}

// Writes the header, then each key after a blank line with its values in stored order. A dword of
// 31 is written as dword:0000001f, the eight lowercase digits that ParseDWord requires.
std::string RegistryDocument::Serialize() const {
    std::string out;
    out += kHeader;
    out += "\n";
    for (const Key& key : keys_) {
        out += "\n[";
        out += kRoot;
        out += key.path;
        out += "]\n";
        for (const Value& value : key.values) {
            if (value.name.empty()) {
                out += '@';
            } else {
                AppendQuoted(out, value.name);
            }
            out += '=';
            if (value.type == Type::DWord) {
                char digits[16];
                std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(value.dword));
                out += kDWordTag;
                out += digits;
            } else {
                AppendQuoted(out, value.text);
            }
            out += '\n';
        }
    }
    return out;
}

const RegistryDocument::Key* RegistryDocument::FindKey(std::string_view path) const { return FindKeyIn(keys_, path); }

// Also true when only a deeper key exists. For Software, a key software\X counts but SoftwareX
// does not, because the next character must be a backslash.
bool RegistryDocument::KeyOrSubkeyExists(std::string_view path) const {
    return std::any_of(keys_.begin(), keys_.end(), [&](const Key& k) {
        return EqualNoCase(k.path, path) ||
               (k.path.size() > path.size() && k.path[path.size()] == '\\' && StartsWithNoCase(k.path, path));
    });
}

const RegistryDocument::Value* RegistryDocument::FindValue(std::string_view path, std::string_view name) const {
    const Key* key = FindKey(path);
    if (key == nullptr) {
        return nullptr;
    }
    const auto it = FindValueIn(key->values, name);
    return it == key->values.end() ? nullptr : &*it;
}

// Appends new keys, so keys keep the order in which they were first seen and are serialized in
// that order.
RegistryDocument::Key& RegistryDocument::FindOrAddKey(std::string_view path) {
    if (Key* key = FindKeyIn(keys_, path)) {
        return *key;
    }
    keys_.push_back(Key{std::string(path), {}});
    return keys_.back();
}

// Returns false when the key already exists in any letter case, so the store's Modify leaves the
// file untouched.
bool RegistryDocument::CreateKey(std::string_view path) {
    if (FindKey(path) != nullptr) {
        return false;
    }
    FindOrAddKey(path);
    return true;
}

// Returns false when the name already holds the same type, dword and text, so an unchanged write
// does not rewrite the file.
bool RegistryDocument::SetValue(std::string_view path, Value value) {
    Key& key = FindOrAddKey(path);
    const auto it = FindValueIn(key.values, value.name);
    if (it == key.values.end()) {
        key.values.push_back(std::move(value));
        return true;
    }
    if (it->type == value.type && it->dword == value.dword && it->text == value.text) {
        return false;
    }
    // The stored name keeps its letter case, as the platform's registry does.
    it->type = value.type;
    it->dword = value.dword;
    it->text = std::move(value.text);
    return true;
}

bool RegistryDocument::SetDWord(std::string_view path, std::string_view name, std::uint32_t value) {
    return SetValue(path, Value{std::string(name), Type::DWord, value, {}});
}

bool RegistryDocument::SetString(std::string_view path, std::string_view name, std::string_view text) {
    return SetValue(path, Value{std::string(name), Type::String, 0, std::string(text)});
}

// Removing the last value leaves the key in place; returns false when either the key or the value
// is absent.
bool RegistryDocument::DeleteValue(std::string_view path, std::string_view name) {
    Key* key = FindKeyIn(keys_, path);
    if (key == nullptr) {
        return false;
    }
    auto& values = key->values;
    const auto it = FindValueIn(values, name);
    if (it == values.end()) {
        return false;
    }
    values.erase(it);
    return true;
}

}  // namespace halvora
