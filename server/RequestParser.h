#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvora {

// Command codes of a connection, chosen from the request target.
enum Command : int {
    cmdPage = 0,
    cmdVideo = 1,
    cmdChat = 2,
    cmdAudio = 3,
    cmdClientJar = 5,
    cmdRegistration = 6,
    cmdMessage = 7,
    cmdUnclassified = 9,
    cmdAudioVideo = 10,
    cmdWatchPage = 11,
    cmdCall = 200,
};

// At most this many bytes of a request are read, in one read.
inline constexpr std::size_t kRequestBytes = 1024;

// The target between the first "GET /" and the first "HTTP" (both found
// case-sensitively in the whole text), by the substring rules: empty when the
// start lies beyond the text or the length is not positive. A request line
// "GET /chat HTTP/1.0" gives "chat " (the space before "HTTP" stays).
std::string RequestTarget(std::string_view request);

// Lower-cases the letters of the single-byte windows-1251 code page; every
// other byte is kept.
std::string LowerAnsi(std::string_view text);

// The keyword classification of a lower-cased target, tested in order
// "audiovideo", "video", "chat", "audio", "client.jar", "message". A message
// target gives cmdMessage; the caller refines it. No keyword gives cmdPage.
Command ClassifyTarget(std::string_view lower_target);

// True for the browser viewer's page: the lower-cased target is exactly
// "watch" (followed only by the spaces before "HTTP"), or "watch?" and a query
// string. It is tested before the keywords, so a query that happens to contain
// one ("watch?cam=video") still asks for the page; a target that merely
// contains "watch" elsewhere ("stopwatch", "watch.html", "x/watch") is not it.
bool IsWatchTarget(std::string_view lower_target);

// A viewer key: 32 lower-case hexadecimal digits that the browser page and the
// Java viewer send as the last parameter of every request ("chat?k=…",
// "message?message=…&k=…"), so that several viewers behind one address are
// told apart. Hex digits cannot spell a keyword, so the key never changes how
// a target is classified; an escaped text cannot hold a plain "&", so the key
// is never part of a chat line.
inline constexpr std::size_t kViewerKeyLength = 32;
struct KeyedTarget {
    std::string target;  // the lower-cased target without the key parameter
    std::string key;     // empty when the request has none
};
// Takes a trailing "?k=KEY" or "&k=KEY" (before the spaces that end the
// target) off a lower-cased target.
KeyedTarget SplitViewerKey(std::string_view lower_target);

// The values of the request's header lines called name (any letter case), in
// order, without surrounding spaces. A line cut off by the end of the request
// is not taken, nor anything after the header's end.
std::vector<std::string_view> HeaderValues(std::string_view request, std::string_view name);

// True when the request's header has an Accept-Encoding line that accepts
// gzip: a "gzip", "x-gzip" or "*" coding whose quality is not zero. Names and
// codings are matched without regard to case; a request without the line, or
// one cut off before it, does not accept it.
bool AcceptsGzip(std::string_view request);

// "+" becomes a space; then "%" and the two characters after it are consumed
// together and read as a hexadecimal number: 1..255 appends that byte, 0 or
// characters that are not hexadecimal append nothing. A "%" in one of the last
// two positions consumes what remains.
std::string UrlDecode(std::string_view text);

// The chat text of a decoded message target: without the 16 characters of
// "message?message=" in front and the last character (the space before "HTTP").
std::string MessageText(std::string_view decoded_target);

// What a message text asks for: a text containing "~al_start" or "~al_stop" is
// a call request (cmdCall), else one containing "registration" is a
// registration (cmdRegistration), else it is a chat line (cmdMessage).
Command MessageCommand(std::string_view text);

}  // namespace halvora
