// Where the shipped languages, skins and guides are found: the program
// folder's own, else beside the executable (these tests run from the build
// folder, which has them laid out), else the installed data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths/ProgramFolder.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/ScopedTempFolder.h"

namespace halvora {
namespace {

// Each case says whether the program folder has the folder with a file in it, has it only empty,
// and whether the program folder's copy is expected to win.
struct ShippedCase {
    const char* name;
    bool program_folder_has_it;
    bool program_folder_has_it_empty;
    bool from_program_folder;
};

void PrintTo(const ShippedCase& c, std::ostream* os) { *os << c.name; }

// Each test gets its own temporary program folder, and TearDown points the program folder back at
// the executable folder so that later tests see the build's layout.
class Shipped : public ::testing::TestWithParam<ShippedCase> {
protected:
    void TearDown() override { SetProgramFolder(ExecutableFolder()); }
    test::ScopedTempFolder home;
};

TEST_P(Shipped, FolderIsTheProgramFoldersOwnElseTheOneBesideTheExecutable) {
    const ShippedCase& c = GetParam();
    SetProgramFolder(home.Path());
    for (const std::string name : {"Languages", "Skins", "HELP"}) {
        // An empty folder is created in the program folder too, yet the WithEmptyFolders case
        // still expects the executable's copy, so an empty folder does not count.
        if (c.program_folder_has_it || c.program_folder_has_it_empty) {
            std::filesystem::create_directories(home / name);
        }
        if (c.program_folder_has_it) {
            std::ofstream(home / name / "mine.txt") << "x";
        }
        const auto expected = c.from_program_folder ? home / name : ExecutableFolder() / name;
        EXPECT_EQ(ShippedFolder(name), expected) << name;
        // Checked after the expectation because the fallback answer is only meaningful if the
        // build really placed these folders beside the executable.
        ASSERT_TRUE(std::filesystem::is_directory(ExecutableFolder() / name)) << "the build lays out " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(ProgramFolders, Shipped,
                         ::testing::Values(ShippedCase{"Empty", false, false, false},
                                           ShippedCase{"WithEmptyFolders", false, true, false},
                                           ShippedCase{"WithItsOwn", true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Shipped, NowhereIsTheProgramFolderSoThatMessagesNameIt) {
    test::ScopedTempFolder home;
    SetProgramFolder(home.Path());
    // When no place has the folder, the program-folder path is returned.
    EXPECT_EQ(ShippedFolder("Nothing-ships-this"), home / "Nothing-ships-this");
    // The four candidates come in lookup order: the program folder, beside the executable, then
    // the two installed locations.
    const auto places = ShippedFolderPlaces("Skins");
    ASSERT_EQ(places.size(), 4u);
    EXPECT_EQ(places[0], home / "Skins");
    EXPECT_EQ(places[1], ExecutableFolder() / "Skins");
    // Installed: share/halvora beside the executable's bin/, then the
    // build's prefix.
    EXPECT_EQ(places[2], ExecutableFolder().parent_path() / "share" / "halvora" / "Skins");
    // The build prefix is not fixed here, so only the last path component is checked.
    EXPECT_EQ(places[3].filename(), "Skins");
    // Restored by hand because this plain test has no fixture TearDown.
    SetProgramFolder(ExecutableFolder());
}

TEST(UserDataFolder, FollowsXdgDataHomeWhenItIsAnAbsolutePath) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // A null entry stands for an unset variable, which the "(unset)" trace label also shows.
    const Case cases[] = {
        {"/data/u", "/home/u", "/data/u"},
        {nullptr, "/home/u", "/home/u/.local/share"},
        {"", "/home/u", "/home/u/.local/share"},
        // A relative XDG_DATA_HOME is to be ignored.
        {"data", "/home/u", "/home/u/.local/share"},
    };
    for (const Case& c : cases) {
        // Both variables are set for one case only and are restored when the guards go out of
        // scope at the end of each iteration.
        const test::ScopedEnvironmentVariable xdg("XDG_DATA_HOME", c.xdg);
        const test::ScopedEnvironmentVariable home("HOME", c.home);
        EXPECT_EQ(UserDataFolder(), std::filesystem::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
    }
}

}  // namespace
}  // namespace halvora
