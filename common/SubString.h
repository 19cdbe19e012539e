#pragma once

#include <string>
#include <string_view>

namespace halvora {

// The substring rule shared by request and registration parsing: start is
// 1-based; a start beyond the text or a count of 0 or less gives an empty text,
// a start below 1 counts as 1, a count past the end stops at the end.
std::string SubString(std::string_view text, long start, long count);

// The 1-based position of the first occurrence of key in text, 0 when absent.
long Pos(std::string_view text, std::string_view key);

}  // namespace halvora
