#pragma once

#include <algorithm>
#include <string_view>

namespace halvora {

// Byte-wise text helpers for the program's own file formats and names (setup.ini,
// the registry file, resource names, file extensions), whose keywords are
// ASCII. The C library's locale plays no part: a byte outside ASCII is never
// folded, whatever locale the window toolkit has set.

constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal but for the letter case of ASCII letters.
constexpr bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// s without the spaces and tabs at either end.
constexpr std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace halvora
