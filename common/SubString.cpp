/*
 * Text helpers with 1-based positions: SubString clamps start and count into the text, and Pos
 * shifts find's 0-based index up by one.
 */
#include "common/SubString.h"

namespace halvora {

std::string SubString(std::string_view text, long start, long count) {
    if (start < 1) {
        start = 1;
    }
    if (count <= 0 || start > static_cast<long>(text.size())) {
        return {};
    }
    const auto from = static_cast<std::size_t>(start - 1);
    // substr stops at the end, so start 3 and count 10 on "abcde" give "cde".
    return std::string(text.substr(from, static_cast<std::size_t>(count)));
}

long Pos(std::string_view text, std::string_view key) {
    const auto at = text.find(key);
    return at == std::string_view::npos ? 0 : static_cast<long>(at) + 1;
}

}  // namespace halvora
