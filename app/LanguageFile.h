#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/WindowKeys.h"
#include "common/UserMessage.h"

namespace halvora {

// Which language file the windows use and how, as setup.ini says at the moment
// of asking (section SETTINGS; nothing is cached).
struct LanguageChoice {
    std::string file_name;       // LanguageFileName, default "english.lng"
    bool template_mode = false;  // LanguageFileNameR is anything but exactly "0"
};
LanguageChoice ReadLanguageChoice();

// The Languages folder of the program folder.
std::filesystem::path LanguageFolder();

// The language file named file_name inside the Languages folder. A name that
// reaches outside the folder (a path separator, "." or "..") gives an empty
// path: reading it yields the built-in texts and writing it fails.
std::filesystem::path LanguageFilePath(std::string_view file_name);

// The result of one window's look-up: its texts, one per key of its list, in
// the list's order (UTF-8), and whether they were written (template mode)
// rather than read.
struct WindowTexts {
    std::vector<std::string> texts;
    bool written = false;
};

// One window's look-up.
//
// Reading mode: each key's value from the window's section, with current[i] as
// the default (a missing file, section or key keeps it). Template mode: each
// current[i] is written under its key instead, and current is returned
// unchanged. Throws SettingsError when template mode cannot write the file.
//
// current holds the window's texts before the look-up, one per key: the
// caption its component now shows, or the built-in text where the window
// looks up with built-in defaults (the About window, the state texts).
WindowTexts LookUpWindowTexts(const WindowKeyList& list, std::span<const std::string> current);

// The built-in texts of a list, one per key.
std::vector<std::string> BuiltinTexts(const WindowKeyList& list);

// The text for key in texts (as returned for list). Throws
// std::invalid_argument when the list has no such key.
const std::string& TextOfKey(const WindowKeyList& list, std::span<const std::string> texts, std::string_view key);

// The help document that the current language file names (section Language,
// HelpFile) inside HELP of the program folder; empty when the name reaches
// outside that folder.
std::filesystem::path HelpDocumentPath();

// The locale of the current language file ([Language] Locale=, such as "ru"),
// for Qt's own texts (its file dialogs, message box buttons); "en" when the
// file does not say.
std::string LanguageLocale();

// The texts the program shows that are not the caption of a window's
// component (message boxes, notes, file kinds) live in this section of a
// language file, one key per wording.
inline constexpr std::string_view kMessagesSection = "Messages";
inline constexpr MessageWording kErrorCaption{"ErrorCaption", "Error"};

// A wording in the current language: the language file's [Messages] text for
// its key, or the built-in wording where the file has none, in template
// mode, or when the file cannot be read (the operator must still be told).
std::string WordingInLanguage(const MessageWording& wording);

// A language file's display name (section Language, Lang; empty when missing).
std::string LanguageDisplayName(const std::filesystem::path& language_file);

inline constexpr std::string_view kLanguageSection = "Language";
inline constexpr std::string_view kDefaultLanguageFile = "english.lng";
inline constexpr std::string_view kDefaultHelpFile = "Tressel_Guide_en.chm";

}  // namespace halvora
