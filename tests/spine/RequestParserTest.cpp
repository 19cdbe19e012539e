/*
 * Pins down, through tables of inputs and expected results, the helpers that turn a raw request
 * into a command. They cover cutting the target out of the request, lower-casing it, splitting off
 * a viewer key, classifying it by keyword, URL-decoding a message and reading its text and
 * command, checking Accept-Encoding for gzip, and formatting the reply date. Each parameterized
 * suite runs its single assertion once per case, and the case's input is streamed into the failure
 * message where it helps.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "server/HttpReplies.h"
#include "server/RequestParser.h"

namespace halvora {
namespace {

struct TargetCase {
    std::string request;
    std::string target;
};

class RequestTargetTable : public ::testing::TestWithParam<TargetCase> {};

// The target keeps the space before "HTTP": "GET /chat HTTP/1.0" gives "chat ".
TEST_P(RequestTargetTable, IsTheTextBetweenGetAndHttp) {
    EXPECT_EQ(RequestTarget(GetParam().request), GetParam().target);
}

// Traced without "GET /": in "POST /chat HTTP/1.0" the target runs from index 4, the space, up to
// "HTTP" at index 11, giving " /chat ". "abcdHTTP" has "HTTP" at index 4, so it gives nothing,
// while "abcdeHTTP" gives "e". The search is case-sensitive and stops at the first "GET /" and the
// first "HTTP".
INSTANTIATE_TEST_SUITE_P(Cases, RequestTargetTable,
                         ::testing::Values(TargetCase{"GET /chat HTTP/1.0\r\n\r\n", "chat "},
                                           TargetCase{"GET / HTTP/1.0\r\n", " "}, TargetCase{"GET /HTTP", ""},
                                           // Without "GET /" the target starts at the fifth character.
                                           TargetCase{"POST /chat HTTP/1.0", " /chat "},
                                           TargetCase{"HEAD /audiovideo HTTP/1.0", " /audiovideo "},
                                           // Without "HTTP", or with "HTTP" before "GET /", it is empty.
                                           TargetCase{"GET /chat\r\n\r\n", ""}, TargetCase{"HTTP/1.0 GET /chat", ""},
                                           TargetCase{"get /chat http/1.0", ""}, TargetCase{"", ""},
                                           TargetCase{"GET /", ""}, TargetCase{"HTTP", ""}, TargetCase{"abcHTTP", ""},
                                           TargetCase{"abcdHTTP", ""}, TargetCase{"abcdeHTTP", "e"},
                                           TargetCase{"abcdefHTTP", "ef"},
                                           TargetCase{"GET /a GET /b HTTP HTTP", "a GET /b "}));

struct ClassifyCase {
    std::string target;  // already lower-cased
    Command command;
};

class ClassifyTable : public ::testing::TestWithParam<ClassifyCase> {};

// The classifier expects a lower-cased target, as the field comment above states.
TEST_P(ClassifyTable, TheFirstKeywordInOrderDecides) {
    EXPECT_EQ(ClassifyTarget(GetParam().target), GetParam().command) << GetParam().target;
}

// The cases show the order of precedence: "audiovideo" comes first, although it holds both "video"
// and "audio", then "video", which beats "chat" and "message". "chat" beats "audio", and "audio"
// beats "client.jar". Keywords match anywhere in the target, and a target with none, or with only
// part of one such as "messag", is a page.
INSTANTIATE_TEST_SUITE_P(Cases, ClassifyTable,
                         ::testing::Values(ClassifyCase{"audiovideo ", cmdAudioVideo},
                                           ClassifyCase{"xvideox ", cmdVideo}, ClassifyCase{"chat ", cmdChat},
                                           ClassifyCase{"audio ", cmdAudio}, ClassifyCase{"client.jar ", cmdClientJar},
                                           ClassifyCase{"message?message=hi ", cmdMessage}, ClassifyCase{" ", cmdPage},
                                           ClassifyCase{"favicon.ico ", cmdPage}, ClassifyCase{"", cmdPage},
                                           ClassifyCase{"message?message=my video ", cmdVideo},
                                           ClassifyCase{"message?message=chat about audio ", cmdChat},
                                           ClassifyCase{"audio/client.jar ", cmdAudio},
                                           ClassifyCase{"chatvideo", cmdVideo}, ClassifyCase{"audio video", cmdVideo},
                                           ClassifyCase{"client.ja", cmdPage}, ClassifyCase{"messag", cmdPage}));

struct WatchCase {
    std::string target;
    bool watch;
};

class WatchTargetTable : public ::testing::TestWithParam<WatchCase> {};

TEST_P(WatchTargetTable, IsWatchAloneOrWithAQuery) {
    EXPECT_EQ(IsWatchTarget(GetParam().target), GetParam().watch) << GetParam().target;
}

// "watch" must start the target and be followed by nothing, by spaces only, or by '?' and
// anything, so "watch x " and "watch/ " are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatchTargetTable,
    ::testing::Values(WatchCase{"watch ", true}, WatchCase{"watch", true}, WatchCase{"watch?a=1 ", true},
                      WatchCase{"watch? ", true}, WatchCase{"watch?video ", true}, WatchCase{"watch  ", true},
                      WatchCase{"watch.html ", false}, WatchCase{"watchers ", false}, WatchCase{"stopwatch ", false},
                      WatchCase{"x/watch ", false}, WatchCase{" watch ", false}, WatchCase{"watch/ ", false},
                      WatchCase{"watch x ", false}, WatchCase{"", false}, WatchCase{"watc ", false}));

TEST(LowerAnsi, LowersLatinAndCyrillicLettersAndKeepsEveryOtherByte) {
    // Only A to Z are lowered, and the neighbours '@', '[', '`' and '{' stay as they are.
    EXPECT_EQ(LowerAnsi("AudioVIDEO Z@[`az{"), "audiovideo z@[`az{");
    // А..Я -> а..я, Ё -> ё, Ї -> ї, and bytes that are no capital letters stay.
    EXPECT_EQ(LowerAnsi(std::string("\xC0\xCF\xDF\xA8\xAF\xE0\xFF\xB8\x00\x7F", 10)),
              std::string("\xE0\xEF\xFF\xB8\xBF\xE0\xFF\xB8\x00\x7F", 10));
    // Escapes are not decoded, only their hex letters lowered; UrlDecode reads "%4a" the same as
    // "%4A".
    EXPECT_EQ(LowerAnsi("%41%4A+1"), "%41%4a+1");
}

struct DecodeCase {
    std::string encoded;
    std::string decoded;
};

class UrlDecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(UrlDecodeTable, Decodes) { EXPECT_EQ(UrlDecode(GetParam().encoded), GetParam().decoded); }

// An escape and a literal '+' are each decoded in one pass: "%2b+" gives "+ ", because the '+'
// from the escape is not turned into a space again. For "%%41", the first '%' takes "%4", which is
// not hex, so all three vanish and "1" is left.
INSTANTIATE_TEST_SUITE_P(Cases, UrlDecodeTable,
                         ::testing::Values(DecodeCase{"hello+world", "hello world"}, DecodeCase{"%41%4a%4A", "AJJ"},
                                           DecodeCase{"a%20b", "a b"}, DecodeCase{"%2B", "+"}, DecodeCase{"%2b+", "+ "},
                                           DecodeCase{"%FF%ce", "\xFF\xCE"},
                                           // A zero value or characters that are not hexadecimal vanish
                                           // with the percent sign.
                                           DecodeCase{"x%00y", "xy"}, DecodeCase{"%zzc", "c"}, DecodeCase{"%g1x", "x"},
                                           DecodeCase{"%4g!", "!"}, DecodeCase{"%%41", "1"}, DecodeCase{"% 1z", "z"},
                                           // A percent sign in one of the last two places takes what is left.
                                           DecodeCase{"ab%", "ab"}, DecodeCase{"ab%4", "ab"}, DecodeCase{"%", ""},
                                           DecodeCase{"%4", ""}, DecodeCase{"", ""}, DecodeCase{"plain", "plain"}));

struct MessageCase {
    std::string decoded_target;
    std::string text;
};

class MessageTextTable : public ::testing::TestWithParam<MessageCase> {};

// Only the length of the prefix counts: sixteen characters, the length of "message?message=", are
// dropped unchecked.
TEST_P(MessageTextTable, DropsThePrefixAndTheLastCharacter) {
    EXPECT_EQ(MessageText(GetParam().decoded_target), GetParam().text);
}

// "xxxxxxxxxxxxxxxxABC" loses its sixteen x's and the final "C", giving "AB". Anything shorter
// than the prefix, or with a single character after it, gives an empty text.
INSTANTIATE_TEST_SUITE_P(Cases, MessageTextTable,
                         ::testing::Values(MessageCase{"message?message=hello world ", "hello world"},
                                           MessageCase{"message?message=h ", "h"}, MessageCase{"message?message= ", ""},
                                           MessageCase{"message?message=", ""}, MessageCase{"message", ""},
                                           MessageCase{"", ""}, MessageCase{"xxxxxxxxxxxxxxxxABC", "AB"}));

TEST(MessageCommandTable, CallBeforeRegistrationBeforeChat) {
    // Both call markers are found anywhere in the text ("x~al_stopy") and win over "registration".
    // A marker cut short, like "~al_sta", counts as a plain message, and so does empty text.
    const std::pair<const char*, Command> cases[] = {
        {"~al_start", cmdCall},
        {"x~al_stopy", cmdCall},
        {"registration&name=a~al_start", cmdCall},
        {"registration&name=a", cmdRegistration},
        {"my registration", cmdRegistration},
        {"hello", cmdMessage},
        {"~al_sta", cmdMessage},
        {"", cmdMessage},
    };
    for (const auto& [text, command] : cases) {
        EXPECT_EQ(MessageCommand(text), command) << text;
    }
}

struct KeyCase {
    std::string target;  // lower-cased, as the server holds it
    std::string rest;
    std::string key;
};

class ViewerKeyTable : public ::testing::TestWithParam<KeyCase> {};

// The key is only split off when it is well formed; otherwise the target comes back unchanged with
// an empty key.
TEST_P(ViewerKeyTable, IsTakenOffTheEndOfTheTargetOnlyWhenWellFormed) {
    const KeyedTarget split = SplitViewerKey(GetParam().target);
    EXPECT_EQ(split.target, GetParam().rest) << GetParam().target;
    EXPECT_EQ(split.key, GetParam().key) << GetParam().target;
}

// Thirty-two lower-case hex digits; substr(1) makes the thirty-one-digit case below.
const std::string kKey = "0123456789abcdef0123456789abcdef";

// A key follows "?k=" or "&k=" and is exactly 32 hex digits, which must be followed only by spaces
// or by the end. Those trailing spaces stay in the rest, so "message?message=%41&k=" plus a key
// and two spaces leaves "message?message=%41  ". Thirty-one or thirty-three digits, another
// parameter name, a following "&y=1" or a 'g' all leave the key in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewerKeyTable,
    ::testing::Values(
        KeyCase{"chat?k=" + kKey + " ", "chat ", kKey}, KeyCase{"audiovideo?k=" + kKey, "audiovideo", kKey},
        KeyCase{"message?message=%41&k=" + kKey + "  ", "message?message=%41  ", kKey},
        // Anything else stays part of the target, and there is no key.
        KeyCase{"chat ", "chat ", ""}, KeyCase{"chat?k=" + kKey.substr(1) + " ", "chat?k=" + kKey.substr(1) + " ", ""},
        KeyCase{"chat?k=" + kKey + "0 ", "chat?k=" + kKey + "0 ", ""},
        KeyCase{"chat?x=" + kKey + " ", "chat?x=" + kKey + " ", ""},
        KeyCase{"chat?k=" + kKey + "&y=1 ", "chat?k=" + kKey + "&y=1 ", ""},
        KeyCase{"chat?k=0123456789abcdef0123456789abcdeg ", "chat?k=0123456789abcdef0123456789abcdeg ", ""},
        KeyCase{"   ", "   ", ""}, KeyCase{"", "", ""}));

TEST(ViewerKey, CannotSpellAKeywordSoClassificationIsTheSameWithOrWithoutIt) {
    // Every keyword has a letter that is no hex digit, so no key can hold one.
    for (const char* word : {"audiovideo", "video", "chat", "audio", "client.jar", "message", "watch", "registration",
                             "~al_start", "~al_stop"}) {
        EXPECT_NE(std::string(word).find_first_not_of("0123456789abcdef"), std::string::npos) << word;
    }
    // A target that carries a key but no keyword still classifies as a page.
    EXPECT_EQ(ClassifyTarget("x?k=" + kKey + " "), cmdPage);
}

struct GzipCase {
    std::string header_lines;  // after "GET /watch HTTP/1.1\r\n"
    bool accepts;
};

class AcceptsGzipTable : public ::testing::TestWithParam<GzipCase> {};

TEST_P(AcceptsGzipTable, ReadsTheAcceptEncodingLine) {
    EXPECT_EQ(AcceptsGzip("GET /watch HTTP/1.1\r\n" + GetParam().header_lines), GetParam().accepts)
        << GetParam().header_lines;
}

// The header name is matched regardless of case, and gzip, x-gzip or '*' accept. A q of zero in
// any number of zeros refuses, and a refused gzip is not revived by a later '*'. Only complete
// lines before the blank line are read, so a final line with no line break counts as absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptsGzipTable,
    ::testing::Values(
        // What Chromium and curl send.
        GzipCase{"Host: a\r\nAccept-Encoding: gzip, deflate, br, zstd\r\nAccept-Language: en\r\n\r\n", true},
        GzipCase{"accept-encoding:GZIP\r\n\r\n", true}, GzipCase{"Accept-Encoding: x-gzip\n\n", true},
        GzipCase{"Accept-Encoding: br;q=1.0, gzip;q=0.5\r\n\r\n", true}, GzipCase{"Accept-Encoding: *\r\n\r\n", true},
        // Refused, absent, or named only as part of another word.
        GzipCase{"Accept-Encoding: gzip;q=0\r\n\r\n", false},
        GzipCase{"Accept-Encoding: gzip; q=0.000 , br\r\n\r\n", false},
        GzipCase{"Accept-Encoding: gzip;q=0, *\r\n\r\n", false}, GzipCase{"Accept-Encoding: *;q=0\r\n\r\n", false},
        GzipCase{"Accept-Encoding: identity\r\n\r\n", false}, GzipCase{"Accept-Encoding: gzipper\r\n\r\n", false},
        GzipCase{"Host: a\r\n\r\n", false}, GzipCase{"X-Accept-Encoding: gzip\r\n\r\n", false}, GzipCase{"", false},
        // Past the end of the header (a body), or a line cut off by the read limit.
        GzipCase{"Host: a\r\n\r\nAccept-Encoding: gzip\r\n", false}, GzipCase{"Accept-Encoding: gzi", false},
        GzipCase{"Accept-Encoding: gzip", false}));

TEST(HttpDate, IsTheEnglishUtcDate) {
    // The argument is seconds since the epoch, and the result has a fixed English day, month and
    // "GMT".
    EXPECT_EQ(HttpDate(1110204129), "Mon, 07 Mar 2005 14:02:09 GMT");
    EXPECT_EQ(HttpDate(1136073599), "Sat, 31 Dec 2005 23:59:59 GMT");
    // A leap day checks the month and day arithmetic for February 2000.
    EXPECT_EQ(HttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

}  // namespace
}  // namespace halvora
