/*
 * Reads and stores the LanguageFileName choice in setup.ini, and builds the Options dialog's list
 * of languages from a folder's .lng files. It also picks which entry of that list to select.
 */
#include "app/LanguageFiles.h"

#include <algorithm>

#include "common/AsciiText.h"
#include "platform/settings/SettingsFile.h"

namespace halvora {
namespace {

constexpr std::string_view kSettings = "SETTINGS";

// Letter case is ignored, so "FR.LNG" counts.
bool IsLanguageFile(const std::filesystem::path& file) { return EqualNoCase(file.extension().string(), ".lng"); }

}  // namespace

std::string CurrentLanguageFileName() {
    return SettingsFile::Setup().ReadString(kSettings, "LanguageFileName", "english.lng");
}

void StoreLanguageFileName(std::string_view file_name) {
    SettingsFile::Setup().WriteString(kSettings, "LanguageFileName", file_name);
}

std::vector<LNG> ListLanguageFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // A folder that cannot be opened, or an error during the scan, ends it with what was found so
    // far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && IsLanguageFile(it->path())) {
            files.push_back(it->path());
        }
    }
    // Sorting whole paths from one folder orders them by file name.
    std::sort(files.begin(), files.end());
    std::vector<LNG> entries;
    for (const auto& file : files) {
        std::string name = SettingsFile(file).ReadString("Language", "Lang", "", kLanguageValueChars);
        if (!name.empty()) {
            entries.push_back({std::move(name), file.filename().string()});
        }
    }
    return entries;
}

int SelectedLanguage(const std::vector<LNG>& entries, std::string_view current) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].file_name == current)
            return static_cast<int>(i);
    }
    // A current name missing from the list selects entry 0.
    return entries.empty() ? -1 : 0;
}

}  // namespace halvora
