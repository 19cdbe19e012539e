#include <gtest/gtest.h>

#include <string_view>

#include "common/AsciiText.h"

namespace halvora {
namespace {

TEST(AsciiText, EqualNoCaseFoldsOnlyAsciiLetters) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    const Case cases[] = {
        {"SETTINGS", "settings", true},
        {"LanguageFileName", "languagefilename", true},
        {".LNG", ".lng", true},
        {"", "", true},
        {"key", "keys", false},  // a prefix is not equal
        {"[", "{", false},       // 0x5B and 0x7B differ by the case bit, but are no letters
        {"@", "`", false},
        {"\xC4", "\xE4", false},             // Latin-1 A and a umlaut: not ASCII, never folded
        {"K\xC3\xA4y", "k\xC3\xA4Y", true},  // UTF-8 bytes compared as they are
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualNoCase(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(EqualNoCase(c.b, c.a), c.equal) << "not symmetric: " << c.a;
    }
}

TEST(AsciiText, TrimBlanksTakesSpacesAndTabsFromBothEndsOnly) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"  a b \t", "a b"}, {"\t\tkey", "key"}, {"value  ", "value"},
        {" \t ", ""},        {"", ""},           {"x\r", "x\r"},  // a line ending is not a blank here
        {"\nx", "\nx"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrimBlanks(c.in), c.out) << '"' << c.in << '"';
    }
}

}  // namespace
}  // namespace halvora
