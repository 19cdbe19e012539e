/*
 * Tests text and bookkeeping that guard the server against what viewers send. CleanViewerText is
 * checked on a table of cases and for being stable when applied twice, ViewerName for marking
 * names that read as the operator, and CContact for cleaning every registration field and bounding
 * its chat history at whole lines. AddressRateLimiter is checked for per-address token buckets,
 * for the count of refusals, and for how a full table chooses what to forget.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/ViewerText.h"
#include "server/AddressRateLimiter.h"
#include "viewers/CContact.h"

namespace halvora {
namespace {

struct CleanCase {
    const char* name;
    std::string sent;
    std::string kept;
};

// Lets gtest print the case name instead of raw bytes that may hold control characters.
std::ostream& operator<<(std::ostream& os, const CleanCase& c) { return os << c.name; }

class CleanViewerTextTable : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanViewerTextTable, KeepsTheTextOnOneLineAsTyped) {
    EXPECT_EQ(CleanViewerText(GetParam().sent), GetParam().kept);
}

// Each line-break byte becomes one space, so "\r\n" gives two spaces. Tab and DEL become spaces
// while ESC is dropped, and bytes that are not valid UTF-8 are kept as sent.
INSTANTIATE_TEST_SUITE_P(Cases, CleanViewerTextTable,
                         ::testing::Values(CleanCase{"Plain", "hello, world!", "hello, world!"},
                                           CleanCase{"LineBreaksBecomeSpaces", "ok\r\nServer: Please re-enter",
                                                     "ok  Server: Please re-enter"},
                                           CleanCase{"TabsAndEscapes", "a\tb\x1b[31mc\x7f", "a b [31mc "},
                                           CleanCase{"Utf8Kept",
                                                     "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x9C\x93",
                                                     "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x9C\x93"},
                                           // U+202E RIGHT-TO-LEFT OVERRIDE and U+2066 LEFT-TO-RIGHT ISOLATE go.
                                           CleanCase{"BidiOverridesRemoved",
                                                     "abc\xE2\x80\xAE"
                                                     "def\xE2\x81\xA6g",
                                                     "abcdefg"},
                                           CleanCase{"DirectionMarksRemoved",
                                                     "a\xE2\x80\x8F"
                                                     "b\xD8\x9C"
                                                     "c",
                                                     "abc"},
                                           // U+0085 NEXT LINE and U+2028 LINE SEPARATOR are line breaks too.
                                           CleanCase{"UnicodeLineBreaks",
                                                     "a\xC2\x85"
                                                     "b\xE2\x80\xA8"
                                                     "c",
                                                     "a b c"},
                                           // Not UTF-8: windows-1251, where 0x80..0xBF are letters and marks.
                                           CleanCase{"Windows1251", "\xCF\xF0\xE8\n\x85\x98", "\xCF\xF0\xE8 \x85\x98"},
                                           CleanCase{"Empty", "", ""}),
                         [](const ::testing::TestParamInfo<CleanCase>& info) { return std::string(info.param.name); });

// Runs every byte value 0 to 255, and a string with an override and a CR LF: cleaning a second
// time changes nothing and no CR or LF is left.
TEST(CleanViewerText, AnythingCleanedIsCleanAgainAndStaysOneLine) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    for (const std::string& text : {all, std::string("x\xE2\x80\xAE\n\r")}) {
        const std::string once = CleanViewerText(text);
        EXPECT_EQ(CleanViewerText(once), once);
        EXPECT_EQ(once.find_first_of("\r\n"), std::string::npos);
    }
}

// Case and leading spaces do not hide the name, and the original text, spaces included, is kept
// after the "viewer " prefix; "serve" does not match.
TEST(ViewerName, ANameThatReadsAsTheOperatorIsMarkedAsAViewer) {
    EXPECT_EQ(ViewerName("Server"), "viewer Server");
    EXPECT_EQ(ViewerName("  sErVeR: x"), "viewer   sErVeR: x");
    EXPECT_EQ(ViewerName("ann"), "ann");
    EXPECT_EQ(ViewerName("serve"), "serve");
}

// "Server\r\n" becomes "Server  " (two spaces for CR and LF) before it is marked, so cleaning
// comes before the operator check.
TEST(ViewerRegistration, EveryValueIsCleaned) {
    const CContact c(
        "registration&name=Server\r\n&company=a\xE2\x80\xAE"
        "b&email=e\tf&phone=1\n2&interest=x\x1by",
        "1.2.3.4");
    EXPECT_EQ(c.Name, "viewer Server  ");
    EXPECT_EQ(c.Company, "ab");
    EXPECT_EQ(c.Email, "e f");
    EXPECT_EQ(c.Phone, "1 2");
    EXPECT_EQ(c.Interest, "x y");
}

// Each line is about 310 bytes; the bound is checked after every one of the 5000 appends, and the
// newest line must survive whole.
TEST(ChatHistoryBound, AFloodKeepsOnlyTheNewestWholeLines) {
    CContact c(CContact::kGuestRegistration, "1.2.3.4");
    for (int i = 0; i < 5000; ++i) {
        c.AppendViewerLine("guest: " + std::string(300, ' ') + std::to_string(i));
        ASSERT_LE(c.ChatHistory.size(), CContact::kMaxChatHistory);
    }
    EXPECT_EQ(c.ChatHistory.substr(c.ChatHistory.size() - 4), "4999");
    EXPECT_EQ(c.ChatHistory.substr(0, 7), "guest: ") << "cut at a line boundary";
}

// The expected history shows each appended line starting on a line of its own, even after an
// operator line that already ends in a line feed.
TEST(ChatHistoryBound, TheOperatorsLineNeverJoinsTheViewersLineBeforeIt) {
    CContact c(CContact::kGuestRegistration, "1.2.3.4");
    c.AppendViewerLine("guest: can you hear me?");
    c.AppendOperatorLine("Server: Yes, loud\n");
    c.AppendViewerLine("guest: good");
    EXPECT_EQ(c.ChatHistory, "\nguest: can you hear me?\nServer: Yes, loud\n\nguest: good");
}

// A single line longer than the bound loses its start: 10 bytes over gives exactly kMaxChatHistory
// with the final 'E' kept.
TEST(ChatHistoryBound, OneLineLongerThanTheBoundKeepsItsEnd) {
    std::string history(CContact::kMaxChatHistory + 10, 'x');
    history.back() = 'E';
    TrimChatHistory(history);
    EXPECT_EQ(history.size(), CContact::kMaxChatHistory);
    EXPECT_EQ(history.back(), 'E');
}

// Rate 2 per second with a burst of 5. At one instant 5 of 50 pass, and TakeRefused returns the 45
// refused and then 0. After 400 ms only 0.8 of a token has come back, so that call is refused; at
// 500 ms a whole token has come back, so one call passes and the next is refused.
TEST(AddressRateLimiter, ABurstPassesThenTheRateHolds) {
    using Clock = AddressRateLimiter::Clock;
    AddressRateLimiter limiter(2.0, 5.0);
    const auto t0 = Clock::now();
    int passed = 0;
    for (int i = 0; i < 50; ++i) {
        passed += limiter.Allow("10.0.0.1", t0);
    }
    EXPECT_EQ(passed, 5);
    EXPECT_EQ(limiter.TakeRefused(), 45);
    EXPECT_EQ(limiter.TakeRefused(), 0);
    EXPECT_TRUE(limiter.Allow("10.0.0.2", t0)) << "another address has a bucket of its own";
    EXPECT_FALSE(limiter.Allow("10.0.0.1", t0 + std::chrono::milliseconds(400)));
    EXPECT_TRUE(limiter.Allow("10.0.0.1", t0 + std::chrono::milliseconds(500)));
    EXPECT_FALSE(limiter.Allow("10.0.0.1", t0 + std::chrono::milliseconds(500)));
}

// Rate 1, burst 1 and room for 3 addresses: by 5.5 s "a" has refilled, while "b" and "c" have only
// half a token each.
TEST(AddressRateLimiter, AFullTableForgetsQuietAddressesFirst) {
    using Clock = AddressRateLimiter::Clock;
    AddressRateLimiter limiter(1.0, 1.0, 3);
    const auto t0 = Clock::now();
    ASSERT_TRUE(limiter.Allow("a", t0));
    ASSERT_TRUE(limiter.Allow("b", t0 + std::chrono::seconds(5)));
    ASSERT_TRUE(limiter.Allow("c", t0 + std::chrono::seconds(5)));
    // "a" has been quiet long enough to have a full bucket again: it goes to
    // make room, "b" and "c" (still empty) are kept.
    ASSERT_TRUE(limiter.Allow("d", t0 + std::chrono::milliseconds(5500)));
    EXPECT_FALSE(limiter.Allow("b", t0 + std::chrono::milliseconds(5500)));
    EXPECT_FALSE(limiter.Allow("c", t0 + std::chrono::milliseconds(5500)));
    // With nobody quiet, the table starts again rather than grow.
    ASSERT_TRUE(limiter.Allow("e", t0 + std::chrono::milliseconds(5500)));
    EXPECT_TRUE(limiter.Allow("b", t0 + std::chrono::milliseconds(5500)));
}

}  // namespace
}  // namespace halvora
