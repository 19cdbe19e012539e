// The program's messages: values filled into a wording, and the wording taken
// from the language file.
#include "app/MessageTexts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/BroadcastHost.h"
#include "platform/settings/SettingsFile.h"
#include "recording/FileSenderControl.h"
#include "tests/texts/TextsTestSupport.h"

namespace halvora {
namespace {

using test::FreshProgramFolder;

TEST(FillValuesTest, PutsEachValueInItsPlaceAndNothingMore) {
    struct Case {
        const char* wording;
        std::vector<std::string> values;
        const char* expected;
    };
    const Case cases[] = {
        {"The file %1 does not exist.", {"a.str"}, "The file a.str does not exist."},
        {"%2 before %1", {"one", "two"}, "two before one"},
        {"%1 and %1", {"x"}, "x and x"},
        // A value is never read for placeholders of its own.
        {"Cannot create %1: %2.", {"/tmp/%2%1", "denied"}, "Cannot create /tmp/%2%1: denied."},
        // A place with no value is left empty; a wording may leave a value out.
        {"[%3]", {"a"}, "[]"},
        {"no values here", {"a", "b"}, "no values here"},
        {"100%% and %", {}, "100% and %"},
        {"%0 %a %", {"x"}, "%0 %a %"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FillValues(c.wording, c.values), c.expected) << c.wording;
    }
    EXPECT_EQ(UserMessage().Text(), "");
    EXPECT_TRUE(UserMessage().empty());
}

using MessageLanguageTest = FreshProgramFolder;

TEST_F(MessageLanguageTest, AMessageTakesTheLanguageFilesWordingElseTheBuiltInOne) {
    WriteLanguage("english.lng",
                  "[Messages]\nSendFileMissing=Файл «%1» не найден\nPortNotOpened=Порт %1: %2 (слушаем %3)\n");
    EXPECT_EQ(MessageInLanguage(FileSenderControl::MissingFileMessage("a%2.str")), "Файл «a%2.str» не найден");
    EXPECT_EQ(MessageInLanguage(kPortNotOpened, {"81", "busy", "80"}), "Порт 81: busy (слушаем 80)");
    // A key the file lacks keeps the built-in wording.
    EXPECT_EQ(MessageInLanguage(kGuideMissing, {"HELP/x.html"}),
              "The guide is not installed here: HELP/x.html was not found.");
    EXPECT_EQ(MessageInLanguage(UserMessage()), "");
    // A language file name that reaches outside the folder is not read.
    SetSetting("LanguageFileName", "../english.lng");
    EXPECT_EQ(MessageInLanguage(FileSenderControl::MissingFileMessage("b")), "The file b does not exist.");
}

TEST_F(MessageLanguageTest, TemplateModeWritesEveryWordingThatThenReadsBackUnchanged) {
    std::filesystem::create_directories(Languages());
    SetSetting("LanguageFileName", "new.lng");
    SetSetting("LanguageFileNameR", "1");
    WriteMessageTemplate();
    // In template mode the program speaks its built-in wording.
    EXPECT_EQ(MessageInLanguage(kNotBroadcastingTitle, {"Halvora"}), "Halvora \u2014 not broadcasting");
    SetSetting("LanguageFileNameR", "0");
    const SettingsFile file(Languages() / "new.lng");
    for (const WindowKey& key : MessageKeys().keys) {
        EXPECT_EQ(file.ReadString(kMessagesSection, key.key, "<missing>", kLanguageValueChars), key.builtin) << key.key;
    }
}

TEST(MessageKeysTest, EachWordingHasItsOwnKey) {
    std::set<std::string_view> keys;
    for (const WindowKey& key : MessageKeys().keys) {
        EXPECT_TRUE(keys.insert(key.key).second) << "twice: " << key.key;
        EXPECT_FALSE(key.builtin.empty()) << key.key;
    }
}

}  // namespace
}  // namespace halvora
