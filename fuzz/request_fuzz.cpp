// The request classifier: one read of at most 1024 bytes becomes a target
// (between "GET /" and "HTTP"), lower-cased and classified; a message target is
// URL-decoded into its text. Each step is compared with a small model written
// here from the rules, in a different shape from the program's code.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "server/RequestParser.h"

namespace {

using namespace halvora;

// 0-based offsets; the rule speaks of 1-based positions p and q (0 = absent)
// and the part from p + 5 that is q - p - 5 characters long.
std::string ModelTarget(std::string_view request) {
    const auto get = request.find("GET /");
    const auto http = request.find("HTTP");
    const long p = get == std::string_view::npos ? 0 : static_cast<long>(get) + 1;
    const long q = http == std::string_view::npos ? 0 : static_cast<long>(http) + 1;
    long first = p + 5;  // 1-based
    const long count = q - p - 5;
    if (first < 1)
        first = 1;
    std::string out;
    for (long i = first; i < first + count && i <= static_cast<long>(request.size()); ++i) {
        out.push_back(request[static_cast<std::size_t>(i - 1)]);
    }
    return out;
}

// windows-1251 capital letters and their small letters.
constexpr std::array<std::array<unsigned char, 2>, 15> kCyrillicPairs{{
    {0x80, 0x90},
    {0x81, 0x83},
    {0x8A, 0x9A},
    {0x8C, 0x9C},
    {0x8D, 0x9D},
    {0x8E, 0x9E},
    {0x8F, 0x9F},
    {0xA1, 0xA2},
    {0xA3, 0xBC},
    {0xA5, 0xB4},
    {0xA8, 0xB8},
    {0xAA, 0xBA},
    {0xAF, 0xBF},
    {0xB2, 0xB3},
    {0xBD, 0xBE},
}};

std::string ModelLower(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        unsigned char lower = c;
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDF))
            lower = static_cast<unsigned char>(c | 0x20);
        for (const auto& pair : kCyrillicPairs) {
            if (pair[0] == c)
                lower = pair[1];
        }
        out.push_back(static_cast<char>(lower));
    }
    return out;
}

Command ModelClassify(std::string_view t) {
    const auto has = [&](std::string_view word) { return t.find(word) != std::string_view::npos; };
    // "audiovideo" also contains "video" and "audio", hence the order.
    static constexpr std::pair<std::string_view, Command> kRules[] = {
        {"audiovideo", cmdAudioVideo}, {"video", cmdVideo},          {"chat", cmdChat},
        {"audio", cmdAudio},           {"client.jar", cmdClientJar}, {"message", cmdMessage},
    };
    for (const auto& [word, command] : kRules) {
        if (has(word))
            return command;
    }
    return cmdPage;
}

int ModelHex(unsigned char c) {
    static constexpr std::string_view kDigits = "0123456789abcdefABCDEF";
    const auto at = kDigits.find(static_cast<char>(c));
    if (at == std::string_view::npos)
        return -1;
    return static_cast<int>(at < 16 ? at : at - 6);
}

std::string ModelUrlDecode(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
            ++i;
        } else if (c != '%') {
            out.push_back(c);
            ++i;
        } else {
            // The percent sign and up to two characters go together; a '+'
            // among them was already a space, which is no hex digit.
            const auto at = [&](std::size_t k) -> int {
                if (k >= text.size() || text[k] == '+')
                    return -1;
                return ModelHex(static_cast<unsigned char>(text[k]));
            };
            const int hi = at(i + 1);
            const int lo = at(i + 2);
            if (hi >= 0 && lo >= 0 && (hi | lo) != 0)
                out.push_back(static_cast<char>(hi * 16 + lo));
            i += 3;
        }
    }
    return out;
}

std::string ModelMessageText(std::string_view decoded) {
    // Drops the 16-character "message?message=" prefix and the last character.
    if (decoded.size() <= 17)
        return {};
    return std::string(decoded.substr(16, decoded.size() - 17));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // As the connection reads it: one read of at most 1024 bytes, up to the first zero.
    const std::size_t read = size < kRequestBytes ? size : kRequestBytes;
    const std::string request(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), read));

    fuzz::AllocationWatch::Start();
    const bool gzip = AcceptsGzip(request);
    fuzz::RequireAllocationsAtMost(0, "reading Accept-Encoding in place");
    const std::string target = RequestTarget(request);
    const std::string lower = LowerAnsi(target);
    const Command command = ClassifyTarget(lower);
    const std::string decoded = UrlDecode(lower);
    const std::string text = MessageText(decoded);
    const Command message = MessageCommand(text);
    // Every step works on a copy of at most the request's bytes.
    fuzz::RequireAllocationsAtMost(2 * kRequestBytes + 64, "request parsing");

    fuzz::RequireEqual(target, ModelTarget(request), "target between GET / and HTTP");
    fuzz::Require(target.size() <= request.size(), "target no longer than the request");
    fuzz::RequireEqual(lower, ModelLower(target), "windows-1251 lower case");
    fuzz::RequireEqual(LowerAnsi(lower), lower, "lower case is idempotent");
    fuzz::Require(command == ModelClassify(lower), "keyword classification");
    fuzz::RequireEqual(decoded, ModelUrlDecode(lower), "URL decoding");
    fuzz::Require(decoded.size() <= lower.size(), "decoding never grows the text");
    fuzz::RequireEqual(text, ModelMessageText(decoded), "message text");

    const bool call = text.find("~al_start") != std::string::npos || text.find("~al_stop") != std::string::npos;
    const Command want = call ? cmdCall : text.find("registration") != std::string::npos ? cmdRegistration : cmdMessage;
    fuzz::Require(message == want, "message, call or registration");

    // gzip is accepted only by a line that names it, or "*".
    if (gzip) {
        const std::string lowered = ModelLower(request);
        fuzz::Require(lowered.find("accept-encoding") != std::string::npos &&
                          (lowered.find("gzip") != std::string::npos || lowered.find('*') != std::string::npos),
                      "gzip accepted only when asked for");
    }

    // The viewer key: either none and the target unchanged, or 32 hex digits
    // that were the end of the target, after "?k=" or "&k=", and classifying
    // what is left gives what classifying the whole did.
    const KeyedTarget keyed = SplitViewerKey(lower);
    if (keyed.key.empty()) {
        fuzz::RequireEqual(keyed.target, lower, "no key, target unchanged");
    } else {
        fuzz::Require(keyed.key.size() == kViewerKeyLength &&
                          keyed.key.find_first_not_of("0123456789abcdef") == std::string::npos,
                      "a key is 32 hex digits");
        fuzz::Require(keyed.target.size() + 3 + kViewerKeyLength == lower.size(), "only the key parameter goes");
        fuzz::Require(ClassifyTarget(keyed.target) == command, "the key never changes the classification");
    }
    return 0;
}
