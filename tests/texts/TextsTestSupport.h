#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/paths/ProgramFolder.h"
#include "platform/settings/SettingsFile.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ScopedTempFolder.h"

namespace halvora::test {

// The program folder the build laid out beside the built halvora.
inline std::filesystem::path BuiltProgramFolder() { return HALVORA_BUILT_PROGRAM_FOLDER; }

// Each test runs in a fresh, empty program folder.
class FreshProgramFolder : public ::testing::Test {
protected:
    void SetUp() override { SetProgramFolder(home_.Path()); }

    const std::filesystem::path& Home() const { return home_.Path(); }
    std::filesystem::path Languages() const { return home_.Path() / "Languages"; }

    void SetSetting(std::string_view key, std::string_view value) {
        SettingsFile(home_.Path() / "setup.ini").WriteString("SETTINGS", key, value);
    }
    void WriteLanguage(std::string_view name, std::string_view text) {
        WriteFileBytes(Languages() / std::string(name), text);
    }
    // Uses one of the shipped language files.
    void UseShipped(std::string_view name) {
        std::filesystem::create_directories(Languages());
        std::filesystem::copy_file(BuiltProgramFolder() / "Languages" / std::string(name),
                                   Languages() / std::string(name));
        SetSetting("LanguageFileName", name);
    }

private:
    ScopedTempFolder home_;
};

}  // namespace halvora::test
