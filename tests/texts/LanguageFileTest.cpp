// The language look-up of a window: reading mode, template mode, the file's
// rules, and the help document's name.
#include "app/LanguageFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/WindowKeys.h"
#include "platform/paths/ProgramFolder.h"
#include "platform/settings/SettingsFile.h"
#include "tests/texts/TextsTestSupport.h"

namespace halvora {
namespace {

using test::FreshProgramFolder;
using test::WriteFileBytes;

// Position of key in list, found by a linear scan; when the key is absent the test is marked
// failed and 0 is returned so the caller still gets an index.
std::size_t IndexOf(const WindowKeyList& list, std::string_view key) {
    for (std::size_t i = 0; i < list.keys.size(); ++i) {
        if (list.keys[i].key == key) {
            return i;
        }
    }
    ADD_FAILURE() << "no key " << key;
    return 0;
}

using LanguageLookUpTest = FreshProgramFolder;

TEST_F(LanguageLookUpTest, WithoutAUsableFileEveryWindowKeepsItsBuiltInTexts) {
    // No setup.ini and no Languages folder; then an empty Languages folder;
    // then a file of that name holding none of the window sections.
    const auto check_all = [](const char* situation) {
        // Each window's look-up starts from its built-in texts, so an unchanged result and written
        // false show that no file text was taken.
        for (const WindowKeyList* list : AllWindowKeyLists()) {
            const auto builtin = BuiltinTexts(*list);
            const WindowTexts result = LookUpWindowTexts(*list, builtin);
            EXPECT_FALSE(result.written) << situation;
            EXPECT_EQ(result.texts, builtin) << situation << ", " << list->section;
        }
    };
    check_all("no folder");
    std::filesystem::create_directories(Languages());
    check_all("empty folder");
    WriteLanguage("english.lng", "[Language]\nLang=English\n[Other]\nLabel8=x\n");
    check_all("no window sections");
}

TEST_F(LanguageLookUpTest, AKeyMissingFromTheFileKeepsTheCurrentTextNotTheBuiltInOne) {
    // The file gives Label5 alone, so every other entry of current, Label1's "shown now" included,
    // must come back as passed in.
    WriteLanguage("english.lng", "[Form2]\nLabel5=Idioma\n");
    std::vector<std::string> current = BuiltinTexts(Form2Keys());
    current[IndexOf(Form2Keys(), "Label1")] = "shown now";
    const WindowTexts result = LookUpWindowTexts(Form2Keys(), current);
    std::vector<std::string> expected = current;
    expected[IndexOf(Form2Keys(), "Label5")] = "Idioma";
    EXPECT_EQ(result.texts, expected);
}

TEST_F(LanguageLookUpTest, AFileGivingOnlyLabel8ChangesThatKeyAlone) {
    WriteLanguage("english.lng", "[Form1]\nLabel8=Mode:\n");
    const auto builtin = BuiltinTexts(Form1Keys());
    const WindowTexts result = LookUpWindowTexts(Form1Keys(), builtin);
    for (std::size_t i = 0; i < builtin.size(); ++i) {
        EXPECT_EQ(result.texts[i], Form1Keys().keys[i].key == "Label8" ? "Mode:" : builtin[i])
            << Form1Keys().keys[i].key;
    }
    // The other windows have keys named like it (Label… in their own
    // sections); none of them is touched.
    for (const WindowKeyList* list : AllWindowKeyLists()) {
        // The same file is read for each other window, whose section is absent, so their texts
        // equal their built-in ones.
        if (list != &Form1Keys()) {
            EXPECT_EQ(LookUpWindowTexts(*list, BuiltinTexts(*list)).texts, BuiltinTexts(*list)) << list->section;
        }
    }
}

TEST_F(LanguageLookUpTest, KeysAndSectionsMatchInAnyLetterCaseAndValuesLoseSpacesAndOneQuotePair) {
    struct Case {
        const char* file;
        const char* expected;
    };
    // The rows check, in order: lower and upper case names, spaces around key and value, CRLF
    // endings, one quote pair removed with its inner spaces kept, doubled quotes losing only the
    // outer pair, an unmatched quote kept, a UTF-8 byte order mark skipped, an empty value taken
    // as empty, and lines starting with ; ignored while the first of two Label8 lines wins.
    const Case cases[] = {
        {"[Form1]\nlabel8=Mode:\n", "Mode:"},
        {"[FORM1]\nLABEL8=Mode:\n", "Mode:"},
        {"[form1]\n  Label8  =   Mode:   \n", "Mode:"},
        {"[Form1]\r\nLabel8=Mode:\r\n", "Mode:"},
        {"[Form1]\nLabel8=\"  Mode:  \"\n", "  Mode:  "},
        {"[Form1]\nLabel8=\"\"Mode:\"\"\n", "\"Mode:\""},
        {"[Form1]\nLabel8=\"Mode:\n", "\"Mode:"},
        {"\xEF\xBB\xBF[Form1]\nLabel8=Режим:\n", "Режим:"},
        {"[Form1]\nLabel8=\n", ""},
        {"; Label8=commented\n[Form1]\n;Label8=no\nLabel8=Mode:\nLabel8=second\n", "Mode:"},
    };
    for (const Case& c : cases) {
        // Each row overwrites english.lng, the file read when no LanguageFileName is set.
        WriteLanguage("english.lng", c.file);
        const WindowTexts result = LookUpWindowTexts(Form1Keys(), BuiltinTexts(Form1Keys()));
        EXPECT_EQ(result.texts[IndexOf(Form1Keys(), "Label8")], c.expected) << c.file;
    }
}

TEST_F(LanguageLookUpTest, TheSettingNamesTheFileAndLongValuesAreCut) {
    WriteLanguage("english.lng", "[Form1]\nLabel8=English\n");
    WriteLanguage("other.lng", "[Form1]\nLabel8=" + std::string(3000, 'x') + "\n");
    SetSetting("LanguageFileName", "other.lng");
    const WindowTexts result = LookUpWindowTexts(Form1Keys(), BuiltinTexts(Form1Keys()));
    // The 3000-character value is cut to kLanguageValueChars characters; reading english.lng
    // instead would give "English".
    EXPECT_EQ(result.texts[IndexOf(Form1Keys(), "Label8")], std::string(kLanguageValueChars, 'x'));
}

TEST_F(LanguageLookUpTest, ANameReachingOutsideTheLanguagesFolderIsNotRead) {
    WriteFileBytes(Home() / "outside.lng", "[Form1]\nLabel8=outside\n");
    WriteLanguage("english.lng", "[Form1]\nLabel8=inside\n");
    // A parent-relative name, an absolute path, the parent and the folder itself; for each the
    // texts stay built-in, so the look-up does not fall back to english.lng's "inside" either.
    for (const char* name : {"../outside.lng", "/etc/passwd", "..", "."}) {
        SetSetting("LanguageFileName", name);
        EXPECT_EQ(LookUpWindowTexts(Form1Keys(), BuiltinTexts(Form1Keys())).texts, BuiltinTexts(Form1Keys())) << name;
    }
}

TEST_F(LanguageLookUpTest, AnyModeButExactlyZeroWritesTheCurrentTextsIntoAFreshFile) {
    // Only the exact string "0" means reading mode: "00" and "0x" count as template mode like "1"
    // and "yes".
    for (const char* mode : {"1", "00", "yes", "0x"}) {
        // A new file name per mode so one round's writes cannot satisfy the next round's
        // read-back.
        const std::string name = std::string("new-") + mode + ".lng";
        std::filesystem::create_directories(Languages());
        SetSetting("LanguageFileName", name);
        SetSetting("LanguageFileNameR", mode);
        EXPECT_TRUE(ReadLanguageChoice().template_mode) << mode;
        for (const WindowKeyList* list : AllWindowKeyLists()) {
            const auto builtin = BuiltinTexts(*list);
            const WindowTexts result = LookUpWindowTexts(*list, builtin);
            EXPECT_TRUE(result.written);
            EXPECT_EQ(result.texts, builtin) << mode << ", " << list->section;
        }
        // Read back with the file's own rules, every key of every window holds
        // its built-in text, spaces around " Capture Sources " included.
        SetSetting("LanguageFileNameR", "0");
        for (const WindowKeyList* list : AllWindowKeyLists()) {
            // Starting the read-back from "<missing>" makes any key that template mode failed to
            // write show up in the comparison.
            std::vector<std::string> sentinel(list->keys.size(), "<missing>");
            EXPECT_EQ(LookUpWindowTexts(*list, sentinel).texts, BuiltinTexts(*list)) << mode << ", " << list->section;
        }
        // Template mode never writes the Language section.
        EXPECT_EQ(LanguageDisplayName(Languages() / name), "");
    }
}

TEST_F(LanguageLookUpTest, TemplateModeWritesWhatTheWindowShowsAndReplacesOldValues) {
    // Extra and the Language section are not window keys; they must survive the write, while the
    // old Label2 is replaced by the text the window shows.
    WriteLanguage("english.lng", "[Language]\nLang=English\n[Form3]\nLabel2=old\nExtra=kept\n");
    SetSetting("LanguageFileNameR", "1");
    std::vector<std::string> current = BuiltinTexts(Form3Keys());
    current[IndexOf(Form3Keys(), "Label2")] = "Shown name:";
    EXPECT_EQ(LookUpWindowTexts(Form3Keys(), current).texts, current);
    const SettingsFile file(Languages() / "english.lng");
    EXPECT_EQ(file.ReadString("Form3", "Label2", ""), "Shown name:");
    EXPECT_EQ(file.ReadString("Form3", "Extra", ""), "kept");
    EXPECT_EQ(file.ReadString("Language", "Lang", ""), "English");
}

TEST_F(LanguageLookUpTest, TemplateModeFailsWhenTheFileCannotBeWritten) {
    // With no Languages folder the file cannot be created, and the look-up throws rather than
    // returning the texts unwritten.
    SetSetting("LanguageFileNameR", "1");
    // No Languages folder.
    EXPECT_THROW(LookUpWindowTexts(Form1Keys(), BuiltinTexts(Form1Keys())), SettingsError);
    // A name outside the folder.
    std::filesystem::create_directories(Languages());
    SetSetting("LanguageFileName", "../escape.lng");
    EXPECT_THROW(LookUpWindowTexts(Form1Keys(), BuiltinTexts(Form1Keys())), SettingsError);
    // The refused name must not have created a file above the Languages folder.
    EXPECT_FALSE(std::filesystem::exists(Home() / "escape.lng"));
}

TEST_F(LanguageLookUpTest, TextOfKeyFindsStateTextsAndRefusesUnknownKeys) {
    WriteLanguage("english.lng", "[Form1]\nactive=On air\n");
    const WindowTexts result = LookUpWindowTexts(Form1Keys(), BuiltinTexts(Form1Keys()));
    EXPECT_EQ(TextOfKey(Form1Keys(), result.texts, kActiveKey), "On air");
    // Inactive is absent from the file, so its built-in text comes back.
    EXPECT_EQ(TextOfKey(Form1Keys(), result.texts, kInactiveKey), "Inactive");
    EXPECT_THROW(TextOfKey(Form1Keys(), result.texts, "Nope"), std::invalid_argument);
    // A texts vector whose size differs from the key list's is refused.
    EXPECT_THROW(LookUpWindowTexts(Form1Keys(), std::vector<std::string>(2)), std::invalid_argument);
}

TEST_F(LanguageLookUpTest, TheHelpDocumentIsNamedByTheCurrentLanguageFile) {
    // Without languages and guides of its own the program folder uses the
    // shipped ones (the English guide, as the shipped english.lng names it).
    EXPECT_EQ(HelpDocumentPath(), ExecutableFolder() / "HELP" / "Halvora_Guide_en.html");
    std::filesystem::create_directories(Home() / "HELP");
    std::ofstream(Home() / "HELP" / "own.html") << "<html></html>\n";
    // Once the program folder has a HELP folder of its own, the guide is looked for there, even
    // though only own.html exists in it.
    EXPECT_EQ(HelpDocumentPath(), Home() / "HELP" / "Halvora_Guide_en.html");
    // Section and key names match in any case here too.
    WriteLanguage("english.lng", "[language]\nhelpfile=Guide.html\n");
    EXPECT_EQ(HelpDocumentPath(), Home() / "HELP" / "Guide.html");
    WriteLanguage("other.lng", "[Language]\nHelpFile=Other.html\n");
    SetSetting("LanguageFileName", "other.lng");
    EXPECT_EQ(HelpDocumentPath(), Home() / "HELP" / "Other.html");
    WriteLanguage("other.lng", "[Language]\nHelpFile=../../secret.html\n");
    // A HelpFile leaving the HELP folder gives an empty path instead of a document.
    EXPECT_EQ(HelpDocumentPath(), std::filesystem::path());
}

}  // namespace
}  // namespace halvora
