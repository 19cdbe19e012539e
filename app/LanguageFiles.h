#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace halvora {

// The language files in the folder Languages of the program folder that the
// Options dialog offers (the folder itself, and each window's own look-up, are
// in app/LanguageFile.h). Nothing is kept between look-ups: every call opens,
// reads (or writes) and closes the files.

// LanguageFileName of setup.ini, "english.lng" when missing.
std::string CurrentLanguageFileName();
// Writes LanguageFileName at once; throws SettingsError when setup.ini cannot
// be written.
void StoreLanguageFileName(std::string_view file_name);

// One language offered by the Options dialog.
struct LNG {
    std::string display_name;  // the file's Lang
    std::string file_name;     // inside Languages, no folder part
};

// Every *.lng file of `folder` whose Lang (section Language) is not empty, in
// file-name order. A missing folder lists nothing.
std::vector<LNG> ListLanguageFiles(const std::filesystem::path& folder);

// The position to select for the current LanguageFileName: the entry with
// exactly that file name (letter case counts), else the first; -1 when the
// list is empty.
int SelectedLanguage(const std::vector<LNG>& entries, std::string_view current);

}  // namespace halvora
