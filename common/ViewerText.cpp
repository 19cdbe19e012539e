/*
 * DecodeUtf8 reads one UTF-8 sequence and its code point, and IsValidUtf8 walks a whole text with
 * it. CleanViewerText picks one rule for the entire text: a byte-wise windows-1251 pass when the
 * text is not valid UTF-8, otherwise a code-point pass that turns controls into spaces and drops
 * bidirectional formatting characters.
 */
#include "common/ViewerText.h"

#include <cstdint>

namespace halvora {
namespace {

// Length of the UTF-8 sequence starting at text[i] and its code point, or 0
// when the bytes there are not a well-formed sequence.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t length = 0;
    char32_t min = 0;
    // The high bits of the lead byte give the sequence length and the smallest code point allowed
    // at that length; 10xxxxxx and 11111xxx bytes cannot lead.
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed.
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<std::uint8_t>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // This rejects overlong forms (C0 80 decodes to 0, below the 0x80 minimum), values past
    // U+10FFFF and UTF-16 surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// C0 controls, DEL, C1 controls and the Unicode line and paragraph separators all count, so none
// of them can break the line.
bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

// The marks and embeddings that change the direction of the text around them.
bool IsBidiFormat(char32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    char32_t cp = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = DecodeUtf8(text, i, cp);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string CleanViewerText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One invalid sequence anywhere sends every byte of the text through the single-byte rule.
    if (!IsValidUtf8(text)) {
        for (const char c : text) {
            const auto b = static_cast<std::uint8_t>(c);
            out.push_back(b < 0x20 || b == 0x7F ? ' ' : c);
        }
        return out;
    }
    char32_t cp = 0;
    for (std::size_t i = 0; i < text.size();) {
        // n is never 0 here because the text already passed IsValidUtf8.
        const std::size_t n = DecodeUtf8(text, i, cp);
        if (IsControl(cp)) {
            out.push_back(' ');
        } else if (!IsBidiFormat(cp)) {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

bool IsBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace halvora
