// The language files, skins and guide that the build lays out beside halvora.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/LanguageFile.h"
#include "app/MessageTexts.h"
#include "app/SkinFile.h"
#include "app/WindowKeys.h"
#include "platform/settings/SettingsFile.h"
#include "tests/texts/TextsTestSupport.h"

namespace halvora {
namespace {

using test::BuiltProgramFolder;
using test::ReadFileBytes;

// Language files the build ships; the first test also needs their Lang names to differ.
constexpr const char* kShippedLanguages[] = {"english.lng", "russian.lng"};
// Default for look-ups, so a key absent from a file reads back as this value and can be told from
// a key present with an empty value.
constexpr std::string_view kMissing = "\x01missing";

// The windows' key lists and the messages' one.
std::vector<const WindowKeyList*> EveryTextList() {
    const auto windows = AllWindowKeyLists();
    std::vector<const WindowKeyList*> lists(windows.begin(), windows.end());
    lists.push_back(&MessageKeys());
    return lists;
}

bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Length of the sequence from its first byte: below 0x80 one byte, 110xxxxx two, 1110xxxx
        // three, 11110xxx four; a continuation byte or 0xF8 and above in first place gives 0. For
        // example 0xC3 >> 5 is 6, so é (C3 A9) is two bytes.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) {
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            // Every following byte must have the form 10xxxxxx.
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

bool HasCyrillic(std::string_view s) {
    // In UTF-8 the first bytes 0xD0 and 0xD1 open the two-byte codes U+0400 to U+047F, the basic
    // Cyrillic letters; the loop stops one short of the end because such a byte needs a second
    // one.
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0xD0 || c == 0xD1) {
            return true;
        }
    }
    return false;
}

TEST(ShippedLanguagesTest, EachFileNamesItselfAndItsGuideAndHoldsEveryKeyOfEveryWindow) {
    std::set<std::string> display_names;
    for (const char* name : kShippedLanguages) {
        const auto path = BuiltProgramFolder() / "Languages" / name;
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_TRUE(IsValidUtf8(ReadFileBytes(path))) << name;
        const SettingsFile file(path);
        const std::string lang = file.ReadString("Language", "Lang", "");
        EXPECT_FALSE(lang.empty()) << name;
        display_names.insert(lang);
        const std::string help = file.ReadString("Language", "HelpFile", "");
        // The guide named by HelpFile must exist in the built HELP folder.
        EXPECT_TRUE(std::filesystem::is_regular_file(BuiltProgramFolder() / "HELP" / help)) << name << ": " << help;
        for (const WindowKeyList* list : EveryTextList()) {
            for (const WindowKey& key : list->keys) {
                const std::string value = file.ReadString(list->section, key.key, kMissing, kLanguageValueChars);
                EXPECT_NE(value, kMissing) << name << " lacks [" << list->section << "] " << key.key;
                EXPECT_FALSE(value.empty()) << name << " [" << list->section << "] " << key.key;
            }
        }
    }
    // Equal counts mean no two shipped files share a display name.
    EXPECT_EQ(display_names.size(), std::size(kShippedLanguages));
}

TEST(ShippedLanguagesTest, EnglishGivesTheBuiltInTexts) {
    const SettingsFile file(BuiltProgramFolder() / "Languages" / "english.lng");
    for (const WindowKeyList* list : EveryTextList()) {
        for (const WindowKey& key : list->keys) {
            // The English file must equal the built-in texts key by key, messages included.
            EXPECT_EQ(file.ReadString(list->section, key.key, kMissing, kLanguageValueChars), key.builtin)
                << "[" << list->section << "] " << key.key;
        }
    }
}

TEST(ShippedLanguagesTest, RussianTranslatesEveryText) {
    const SettingsFile file(BuiltProgramFolder() / "Languages" / "russian.lng");
    EXPECT_TRUE(HasCyrillic(file.ReadString("Language", "Lang", "")));
    for (const WindowKeyList* list : EveryTextList()) {
        for (const WindowKey& key : list->keys) {
            const std::string value = file.ReadString(list->section, key.key, kMissing, kLanguageValueChars);
            // Each value, not just some, must contain at least one Cyrillic letter.
            EXPECT_TRUE(HasCyrillic(value)) << "[" << list->section << "] " << key.key << " = " << value;
        }
    }
}

TEST(ShippedSkinsTest, EachSkinComesCompressedAndUncompressedWithTheSameSheet) {
    for (const char* stem : {"dark", "light", "high-contrast"}) {
        const auto folder = BuiltProgramFolder() / "Skins";
        const std::string ini = LoadSkinSheet(folder / (std::string(stem) + ".ini"));
        const std::string skn = LoadSkinSheet(folder / (std::string(stem) + ".skn"));
        EXPECT_FALSE(ini.empty()) << stem;
        // Loading the compressed .skn and the plain .ini gives the same sheet.
        EXPECT_EQ(ini, skn) << stem;
        // The .skn's raw bytes must differ from the sheet, so it is not a plain copy.
        EXPECT_NE(ReadFileBytes(folder / (std::string(stem) + ".skn")), ini) << stem << ".skn is not compressed";
        // Each shipped skin must differ from the built-in sheet.
        EXPECT_NE(ini, BuiltinSkinSheet()) << stem;
    }
}

TEST(ShippedGuideTest, EveryPictureTheGuidesShowIsInTheHelpFolder) {
    for (const char* name : kShippedLanguages) {
        const SettingsFile file(BuiltProgramFolder() / "Languages" / name);
        const auto guide = BuiltProgramFolder() / "HELP" / file.ReadString("Language", "HelpFile", "");
        const std::string html = ReadFileBytes(guide);
        ASSERT_FALSE(html.empty()) << guide;
        EXPECT_TRUE(IsValidUtf8(html)) << guide;
        std::size_t pos = 0;
        int pictures = 0;
        while ((pos = html.find("<img src=\"", pos)) != std::string::npos) {
            // Skips the 10 characters of <img src=" so pos points at the picture's name, which
            // runs to the next quote.
            pos += 10;
            const std::string src = html.substr(pos, html.find('"', pos) - pos);
            EXPECT_TRUE(std::filesystem::is_regular_file(BuiltProgramFolder() / "HELP" / src)) << guide << ": " << src;
            ++pictures;
        }
        // A guide with no pictures would pass the loop, so at least one is required.
        EXPECT_GT(pictures, 0) << guide;
    }
}

}  // namespace
}  // namespace halvora
