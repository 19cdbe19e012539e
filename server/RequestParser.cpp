/*
 * Turns the raw text of a viewer's request into what the server acts on: the target cut from the
 * request line, lower-cased in windows-1251, tested for the watch page and classified by keyword,
 * stripped of a trailing viewer key, and for messages percent-decoded into a chat text and its
 * command. Separately, the header lines after the request line are scanned by name to decide
 * whether Accept-Encoding admits gzip. The functions keep no shared state; each takes a view or a
 * string and returns a new value.
 */
#include "server/RequestParser.h"

#include <optional>

#include "common/AsciiText.h"
#include "common/SubString.h"

namespace halvora {
namespace {

// Gives the digit's value 0..15 in either letter case, or -1, which UrlDecode reads as "not an
// escape".
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The Cyrillic capitals 0xC0..0xDF lie exactly 32 below their small letters, as ASCII does; the
// remaining capitals have no common offset and are paired one by one in the switch.
unsigned char LowerCp1251(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c + 32);
    if (c >= 0xC0 && c <= 0xDF)
        return static_cast<unsigned char>(c + 32);  // А..Я
    switch (c) {
        case 0x80:
            return 0x90;  // Ђ
        case 0x81:
            return 0x83;  // Ѓ
        case 0x8A:
            return 0x9A;  // Љ
        case 0x8C:
            return 0x9C;  // Њ
        case 0x8D:
            return 0x9D;  // Ќ
        case 0x8E:
            return 0x9E;  // Ћ
        case 0x8F:
            return 0x9F;  // Џ
        case 0xA1:
            return 0xA2;  // Ў
        case 0xA3:
            return 0xBC;  // Ј
        case 0xA5:
            return 0xB4;  // Ґ
        case 0xA8:
            return 0xB8;  // Ё
        case 0xAA:
            return 0xBA;  // Є
        case 0xAF:
            return 0xBF;  // Ї
        case 0xB2:
            return 0xB3;  // І
        case 0xBD:
            return 0xBE;  // Ѕ
        default:
            return c;
    }
}

}  // namespace

// The length q - p - 5 counts the characters between the end of "GET /" and "HTTP"; for "GET /chat
// HTTP/1.0" that is 5, giving "chat ".
std::string RequestTarget(std::string_view request) {
    const long p = Pos(request, "GET /");
    const long q = Pos(request, "HTTP");
    return SubString(request, p + 5, q - p - 5);
}

// Byte by byte, so the result always has the input's length.
std::string LowerAnsi(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(LowerCp1251(static_cast<unsigned char>(c)));
    }
    return out;
}

namespace {

// Only spaces and tabs are trimmed, not CR or LF.
std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A coding's quality of "q=0", "q=0.0", "q=0.000" (any spacing) is zero;
// anything else, including a malformed value, counts as accepted.
bool QualityIsZero(std::string_view params) {
    // The first parameter named q decides: "q=0.5" fails at '5' and counts as accepted, "q=00"
    // passes as zero, and a list without q is accepted.
    while (!params.empty()) {
        const std::size_t semi = params.find(';');
        std::string_view param = TrimSpaces(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
        const std::size_t eq = param.find('=');
        if (eq == std::string_view::npos || !EqualNoCase(TrimSpaces(param.substr(0, eq)), "q"))
            continue;
        const std::string_view value = TrimSpaces(param.substr(eq + 1));
        if (value.empty() || value[0] != '0')
            return false;
        for (char c : value.substr(1)) {
            if (c != '.' && c != '0')
                return false;
        }
        return true;
    }
    return false;
}

}  // namespace

std::vector<std::string_view> HeaderValues(std::string_view request, std::string_view name) {
    std::vector<std::string_view> values;
    // With no newline at all there are no header lines and the result is empty.
    std::size_t at = request.find('\n');  // the header lines follow the request line
    // The at + 1 bound stops at a request that ends right after a newline.
    while (at != std::string_view::npos && at + 1 < request.size()) {
        const std::size_t start = at + 1;
        const std::size_t end = request.find('\n', start);
        if (end == std::string_view::npos)
            break;  // cut off: the line may be incomplete
        std::string_view line = request.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break;  // the end of the header
        // Advanced only past a complete, non-empty line, so the loop always moves forward.
        at = end;
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && EqualNoCase(line.substr(0, colon), name))
            values.push_back(TrimSpaces(line.substr(colon + 1)));
    }
    return values;
}

bool AcceptsGzip(std::string_view request) {
    // Each Accept-Encoding line is judged alone, and the first one that names gzip, x-gzip or "*"
    // decides; "gzip;q=0, *" gives false, because the named gzip outranks the wildcard.
    for (std::string_view codings : HeaderValues(request, "accept-encoding")) {
        // gzip named on its own decides; otherwise "*" stands for it.
        std::optional<bool> named;
        std::optional<bool> any;
        while (!codings.empty()) {
            const std::size_t comma = codings.find(',');
            const std::string_view item = codings.substr(0, comma);
            codings = comma == std::string_view::npos ? std::string_view{} : codings.substr(comma + 1);
            const std::size_t semi = item.find(';');
            const std::string_view name = TrimSpaces(item.substr(0, semi));
            const bool accepted =
                !QualityIsZero(semi == std::string_view::npos ? std::string_view{} : item.substr(semi + 1));
            if (EqualNoCase(name, "gzip") || EqualNoCase(name, "x-gzip")) {
                // Repeated names combine: one accepting entry is enough, so "gzip;q=0, x-gzip"
                // accepts.
                named = named.value_or(false) || accepted;
            } else if (name == "*") {
                // Among several "*" entries, the last one wins.
                any = accepted;
            }
        }
        if (named || any)
            return named ? *named : *any;
    }
    return false;
}

// The order matters: "audiovideo" also contains "video" and "audio", and "video" must be tested
// before "audio".
Command ClassifyTarget(std::string_view t) {
    if (t.find("audiovideo") != std::string_view::npos)
        return cmdAudioVideo;
    if (t.find("video") != std::string_view::npos)
        return cmdVideo;
    if (t.find("chat") != std::string_view::npos)
        return cmdChat;
    if (t.find("audio") != std::string_view::npos)
        return cmdAudio;
    if (t.find("client.jar") != std::string_view::npos)
        return cmdClientJar;
    if (t.find("message") != std::string_view::npos)
        return cmdMessage;
    return cmdPage;
}

bool IsWatchTarget(std::string_view t) {
    constexpr std::string_view kWatch = "watch";
    if (t.substr(0, kWatch.size()) != kWatch) {
        return false;
    }
    const std::string_view rest = t.substr(kWatch.size());
    // When rest is empty, find_first_not_of returns npos, so front() is never reached on an empty
    // view.
    return rest.find_first_not_of(' ') == std::string_view::npos || rest.front() == '?';
}

KeyedTarget SplitViewerKey(std::string_view t) {
    const std::size_t end = t.find_last_not_of(' ') + 1;  // npos + 1 == 0 for an all-space target
    constexpr std::size_t kParam = 3;                     // "?k=" or "&k="
    // A key needs at least 35 characters before the trailing spaces: 3 for the parameter and 32
    // for the digits.
    if (end < kParam + kViewerKeyLength) {
        return {std::string(t), {}};
    }
    const std::size_t at = end - kViewerKeyLength - kParam;
    const std::string_view param = t.substr(at, kParam);
    const std::string_view key = t.substr(at + kParam, kViewerKeyLength);
    // Only lower-case digits qualify; the target reaching here is already lower-cased.
    const bool hex = key.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    if ((param != "?k=" && param != "&k=") || !hex) {
        return {std::string(t), {}};
    }
    // The trailing spaces are kept: "chat?k=" followed by 32 hex digits and " " becomes "chat "
    // with the key.
    return {std::string(t.substr(0, at)) + std::string(t.substr(end)), std::string(key)};
}

std::string UrlDecode(std::string_view text) {
    // '+' is replaced before decoding, so "%2B" still yields a literal '+'.
    std::string plus(text);
    for (char& c : plus) {
        if (c == '+')
            c = ' ';
    }
    std::string out;
    out.reserve(plus.size());
    for (std::size_t i = 0; i < plus.size(); ++i) {
        if (plus[i] != '%') {
            out.push_back(plus[i]);
            continue;
        }
        const int hi = i + 1 < plus.size() ? HexValue(plus[i + 1]) : -1;
        const int lo = i + 2 < plus.size() ? HexValue(plus[i + 2]) : -1;
        if (hi >= 0 && lo >= 0) {
            const int value = hi * 16 + lo;
            // A decoded zero byte is dropped rather than appended.
            if (value != 0) {
                out.push_back(static_cast<char>(value));
            }
        }
        // This may step past the end: "a%4" has hi 4 and lo -1, appends nothing for the escape,
        // and returns "a".
        i += 2;  // the two characters go with the percent sign, whatever they are
    }
    return out;
}

std::string MessageText(std::string_view decoded_target) {
    // The length size - 17 leaves out the 16-character prefix and the final character; a target of
    // 17 characters or fewer gives a length that is not positive.
    return SubString(decoded_target, 17, static_cast<long>(decoded_target.size()) - 17);
}

Command MessageCommand(std::string_view text) {
    // The call markers are tested first, so a call text that also mentions "registration" is still
    // a call.
    if (text.find("~al_start") != std::string_view::npos || text.find("~al_stop") != std::string_view::npos) {
        return cmdCall;
    }
    if (text.find("registration") != std::string_view::npos)
        return cmdRegistration;
    return cmdMessage;
}

}  // namespace halvora
