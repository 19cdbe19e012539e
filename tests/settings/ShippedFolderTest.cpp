// Where the shipped languages, skins and guides are found: the program
// folder's own, else beside the executable (these tests run from the build
// folder, which has them laid out), else the installed data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths/ProgramFolder.h"
#include "tests/support/ScopedTempFolder.h"

namespace halvora {
namespace {

struct ShippedCase {
    const char* name;
    bool program_folder_has_it;
    bool program_folder_has_it_empty;
    bool from_program_folder;
};

void PrintTo(const ShippedCase& c, std::ostream* os) { *os << c.name; }

class Shipped : public ::testing::TestWithParam<ShippedCase> {
protected:
    void TearDown() override { SetProgramFolder(ExecutableFolder()); }
    test::ScopedTempFolder home;
};

TEST_P(Shipped, FolderIsTheProgramFoldersOwnElseTheOneBesideTheExecutable) {
    const ShippedCase& c = GetParam();
    SetProgramFolder(home.Path());
    for (const std::string name : {"Languages", "Skins", "HELP"}) {
        if (c.program_folder_has_it || c.program_folder_has_it_empty) {
            std::filesystem::create_directories(home / name);
        }
        if (c.program_folder_has_it) {
            std::ofstream(home / name / "mine.txt") << "x";
        }
        const auto expected = c.from_program_folder ? home / name : ExecutableFolder() / name;
        EXPECT_EQ(ShippedFolder(name), expected) << name;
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
    EXPECT_EQ(ShippedFolder("Nothing-ships-this"), home / "Nothing-ships-this");
    const auto places = ShippedFolderPlaces("Skins");
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0], home / "Skins");
    EXPECT_EQ(places[1], ExecutableFolder() / "Skins");
    EXPECT_EQ(places[2].filename(), "Skins");
    SetProgramFolder(ExecutableFolder());
}

}  // namespace
}  // namespace halvora
