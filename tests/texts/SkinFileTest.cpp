// Skin files: the compressed and uncompressed forms, damaged files, the
// current skin and the start-up skin.
#include "app/SkinFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/texts/TextsTestSupport.h"

namespace halvora {
namespace {

using test::FreshProgramFolder;
using test::WriteFileBytes;

// A sheet with Cyrillic letters in a comment, so loading must keep non-ASCII bytes unchanged.
constexpr std::string_view kSheet = "QWidget { background-color: #102030; color: #f0f0f0; }\n/* ёжик */\n";

using SkinFileTest = FreshProgramFolder;

TEST_F(SkinFileTest, CompressedAndUncompressedFormsGiveTheSameSheet) {
    WriteFileBytes(Home() / "a.ini", kSheet);
    WriteFileBytes(Home() / "a.skn", CompressSkinSheet(kSheet));
    // The upper-case extension still selects the compressed form.
    WriteFileBytes(Home() / "b.SKN", CompressSkinSheet(kSheet));
    EXPECT_EQ(LoadSkinSheet(Home() / "a.ini"), kSheet);
    EXPECT_EQ(LoadSkinSheet(Home() / "a.skn"), kSheet);
    EXPECT_EQ(LoadSkinSheet(Home() / "b.SKN"), kSheet);
}

TEST_F(SkinFileTest, TheBuildToolPacksAnIniIntoAnSknThatLoadsBack) {
    WriteFileBytes(Home() / "in.ini", kSheet);
    // HALVORA_SKINPACK is the packing tool's path, given by the build; the paths are wrapped in
    // single quotes for the shell that std::system runs.
    const std::string command = std::string(HALVORA_SKINPACK) + " '" + (Home() / "in.ini").string() + "' '" +
                                (Home() / "out.skn").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(LoadSkinSheet(Home() / "out.skn"), kSheet);
    const std::string missing = std::string(HALVORA_SKINPACK) + " '" + (Home() / "none.ini").string() + "' '" +
                                (Home() / "x.skn").string() + "' 2>/dev/null";
    // Packing a missing input must end with a non-zero exit status; its error output is sent to
    // /dev/null.
    EXPECT_NE(std::system(missing.c_str()), 0);
}

TEST_F(SkinFileTest, ADamagedOrUnusableSkinIsRefusedWithItsName) {
    const std::string good = CompressSkinSheet(kSheet);
    std::string flipped = good;
    // One byte in the middle has its bits changed by XOR with 0x55; below, the last byte has its
    // low bit flipped.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
    std::string bad_checksum = good;
    bad_checksum.back() = static_cast<char>(bad_checksum.back() ^ 1);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Rows: no bytes, an uncompressed sheet under .skn, half the data, the final four bytes
    // dropped, a damaged middle or end, extra bytes after the data, data that expands past
    // kMaxSkinSheetBytes, and an .ini file above kMaxSkinFileBytes.
    const Case cases[] = {
        {"empty.skn", ""},
        {"plain-text.skn", std::string(kSheet)},
        {"truncated.skn", good.substr(0, good.size() / 2)},
        {"no-checksum.skn", good.substr(0, good.size() - 4)},
        {"flipped.skn", flipped},
        {"bad-checksum.skn", bad_checksum},
        {"trailing.skn", good + "junk"},
        {"bomb.skn", CompressSkinSheet(std::string(kMaxSkinSheetBytes + 1, ' '))},
        {"huge.ini", std::string(kMaxSkinFileBytes + 1, ' ')},
    };
    for (const Case& c : cases) {
        WriteFileBytes(Home() / c.name, c.bytes);
        try {
            LoadSkinSheet(Home() / c.name);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const SkinError& e) {
            // Each refusal's message must name the file it came from.
            EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(LoadSkinSheet(Home() / "missing.skn"), SkinError);
    // A missing file and a folder in place of a file are refused too.
    EXPECT_THROW(LoadSkinSheet(Home()), SkinError);
}

TEST(SkinUrlsTest, ImagesBesideTheSkinAreFoundWhereverTheProgramRuns) {
    struct Case {
        const char* sheet;
        const char* expected;
    };
    // Relative names are joined to the skin folder, normalised and put in double quotes, with
    // their own quotes and surrounding spaces dropped; absolute paths, :/ resources, URLs with a
    // scheme and damaged url( forms are left unchanged.
    const Case cases[] = {
        {"image: url(tick.png);", "image: url(\"/skins/dark/tick.png\");"},
        {"image: url( 'a b.png' );", "image: url(\"/skins/dark/a b.png\");"},
        {"image: url(\"../common/x.png\");", "image: url(\"/skins/common/x.png\");"},
        // Already absolute, a resource of the program, a URL: as they are.
        {"image: url(/usr/share/x.png);", "image: url(/usr/share/x.png);"},
        {"image: url(:/halvora/tick-white.png);", "image: url(:/halvora/tick-white.png);"},
        {"image: url(file:///x.png);", "image: url(file:///x.png);"},
        {"a: url(one.png); b: url(two.png);", "a: url(\"/skins/dark/one.png\"); b: url(\"/skins/dark/two.png\");"},
        // Damaged sheets are left for Qt to refuse.
        {"image: url(tick.png;", "image: url(tick.png;"},
        {"image: url();", "image: url();"},
        {"no pictures", "no pictures"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResolveSkinUrls(c.sheet, "/skins/dark"), c.expected) << c.sheet;
    }
}

TEST_F(SkinFileTest, TheStoreKeepsItsSkinWhenALoadFails) {
    SkinStore store;
    EXPECT_EQ(store.Sheet(), BuiltinSkinSheet());
    EXPECT_EQ(store.FileName(), "");
    WriteFileBytes(Home() / "a.skn", CompressSkinSheet(kSheet));
    WriteFileBytes(Home() / "bad.skn", "not zlib");
    store.LoadFile(Home() / "a.skn");
    EXPECT_EQ(store.Sheet(), kSheet);
    EXPECT_EQ(store.FileName(), (Home() / "a.skn").string());
    // A failed load throws and leaves both the sheet and the file name of the last good load.
    EXPECT_THROW(store.LoadFile(Home() / "bad.skn"), SkinError);
    EXPECT_EQ(store.Sheet(), kSheet);
    EXPECT_EQ(store.FileName(), (Home() / "a.skn").string());
    // UseBuiltin goes back to the built-in sheet and clears the file name.
    store.UseBuiltin();
    EXPECT_EQ(store.Sheet(), BuiltinSkinSheet());
    EXPECT_EQ(store.FileName(), "");
}

TEST_F(SkinFileTest, StartUpLoadsTheSkinThatSkinNames) {
    WriteFileBytes(Home() / "Skins" / "a.skn", CompressSkinSheet(kSheet));
    {
        SkinStore store;  // no setup.ini
        // Without setup.ini there is no SKIN setting, and the store keeps the built-in sheet.
        LoadStartupSkin(store);
        EXPECT_EQ(store.Sheet(), BuiltinSkinSheet());
        EXPECT_EQ(store.FileName(), "");
    }
    {
        // The setting's name matches in any case, as the later SKIN rows show.
        SetSetting("skin", "Skins/a.skn");  // relative: from the program folder
        SkinStore store;
        LoadStartupSkin(store);
        EXPECT_EQ(store.Sheet(), kSheet);
        // The file name kept is the resolved full path, not the setting's text.
        EXPECT_EQ(store.FileName(), (Home() / "Skins" / "a.skn").string());
    }
    {
        SetSetting("SKIN", (Home() / "Skins" / "a.skn").string());
        SkinStore store;
        LoadStartupSkin(store);
        EXPECT_EQ(store.Sheet(), kSheet);
    }
    {
        SetSetting("SKIN", (Home() / "Skins" / "gone.skn").string());
        SkinStore store;
        // A SKIN naming a missing file throws and leaves the store on the built-in sheet.
        EXPECT_THROW(LoadStartupSkin(store), SkinError);
        EXPECT_EQ(store.Sheet(), BuiltinSkinSheet());
    }
}

}  // namespace
}  // namespace halvora
