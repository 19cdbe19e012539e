/*
 * Resolves the language choice in setup.ini into the file and values the windows use, and reads
 * the choice again on every call. Names taken from settings or language files must pass a folder
 * check before they become paths. LookUpWindowTexts either reads each window's translations from
 * that file or, in template mode, writes the window's captions into the program folder's own copy.
 * Message wordings, the help document name and the Qt locale are each read from the same file.
 */
#include "app/LanguageFile.h"

#include <stdexcept>

#include "platform/paths/ProgramFolder.h"
#include "platform/settings/SettingsFile.h"

namespace halvora {
namespace {

constexpr std::string_view kSettingsSection = "SETTINGS";

// A name taken from a settings or language file must stay inside its folder.
std::filesystem::path FileInFolder(const std::filesystem::path& folder, std::string_view name) {
    // Gives an empty path for a name that is empty, "." or "..", or that holds '/' or NUL;
    // otherwise folder/name, so "fr.lng" gives Languages/fr.lng and "../setup.ini" gives empty.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return {};
    }
    return folder / std::string(name);
}

// Reading drops surrounding spaces and one pair of enclosing quotes, so a text
// that has either is written inside quotes to read back as it was.
std::string StorableText(std::string_view text) {
    // A text with a leading or trailing space or tab, or one that already starts and ends with a
    // quote, gets one more pair of quotes. A lone quote character is left as it is, since both
    // checks need at least two characters.
    const bool spaced =
        !text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t');
    const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
    if (spaced || quoted) {
        return '"' + std::string(text) + '"';
    }
    return std::string(text);
}

}  // namespace

LanguageChoice ReadLanguageChoice() {
    const SettingsFile setup = SettingsFile::Setup();
    LanguageChoice choice;
    choice.file_name = setup.ReadString(kSettingsSection, "LanguageFileName", kDefaultLanguageFile);
    // Any value other than exactly "0", such as "1" or "no", turns template mode on.
    choice.template_mode = setup.ReadString(kSettingsSection, "LanguageFileNameR", "0") != "0";
    return choice;
}

std::filesystem::path LanguageFolder() { return ShippedFolder("Languages"); }

std::filesystem::path LanguageFilePath(std::string_view file_name) { return FileInFolder(LanguageFolder(), file_name); }

WindowTexts LookUpWindowTexts(const WindowKeyList& list, std::span<const std::string> current) {
    // Each current text pairs with the key at the same index, so a count mismatch is thrown before
    // setup.ini is read.
    if (current.size() != list.keys.size()) {
        throw std::invalid_argument("one current text per key of " + std::string(list.section));
    }
    const LanguageChoice choice = ReadLanguageChoice();
    WindowTexts result{std::vector<std::string>(current.begin(), current.end()), choice.template_mode};
    if (choice.template_mode) {
        // Templates are written into the program folder's own languages, never
        // into the shipped ones beside the executable or installed.
        const std::filesystem::path own = ProgramFolder() / "Languages";
        const std::filesystem::path path = FileInFolder(own, choice.file_name);
        if (path.empty()) {
            // Unlike reading mode, a bad name is an error here, because a file was asked to be
            // written.
            throw SettingsError("language file name \"" + choice.file_name + "\" is not a file in " + own.string());
        }
        SettingsFile file(path);
        for (std::size_t i = 0; i < list.keys.size(); ++i) {
            file.WriteString(list.section, list.keys[i].key, StorableText(current[i]));
        }
        return result;
    }
    const std::filesystem::path path = LanguageFilePath(choice.file_name);
    if (path.empty()) {
        // A name that leaves the folder reads nothing and keeps every current text.
        return result;
    }
    const SettingsFile file(path);
    for (std::size_t i = 0; i < list.keys.size(); ++i) {
        result.texts[i] = file.ReadString(list.section, list.keys[i].key, current[i], kLanguageValueChars);
    }
    return result;
}

std::vector<std::string> BuiltinTexts(const WindowKeyList& list) {
    std::vector<std::string> texts;
    texts.reserve(list.keys.size());
    for (const WindowKey& key : list.keys) {
        texts.emplace_back(key.builtin);
    }
    return texts;
}

const std::string& TextOfKey(const WindowKeyList& list, std::span<const std::string> texts, std::string_view key) {
    // Stops at the shorter of keys and texts, so a key beyond texts counts as missing. With
    // duplicate keys, the first one wins. The returned reference is valid only while texts lives.
    for (std::size_t i = 0; i < list.keys.size() && i < texts.size(); ++i) {
        if (list.keys[i].key == key) {
            return texts[i];
        }
    }
    throw std::invalid_argument("no key " + std::string(key) + " in " + std::string(list.section));
}

std::string WordingInLanguage(const MessageWording& wording) {
    try {
        const LanguageChoice choice = ReadLanguageChoice();
        const std::filesystem::path path = LanguageFilePath(choice.file_name);
        // In template mode the file is a template being written, not a translation to read.
        if (choice.template_mode || path.empty()) {
            return std::string(wording.builtin);
        }
        return SettingsFile(path).ReadString(kMessagesSection, wording.key, wording.builtin, kLanguageValueChars);
    } catch (const std::exception&) {
        return std::string(wording.builtin);
    }
}

std::filesystem::path HelpDocumentPath() {
    const LanguageChoice choice = ReadLanguageChoice();
    const std::filesystem::path language = LanguageFilePath(choice.file_name);
    const std::string help =
        language.empty()
            ? std::string(kDefaultHelpFile)
            : SettingsFile(language).ReadString(kLanguageSection, "HelpFile", kDefaultHelpFile, kLanguageValueChars);
    // The guide name passes the same folder check, so a HelpFile such as "../x.chm" yields an
    // empty path and OpenHelpDocument returns false.
    return FileInFolder(ShippedFolder("HELP"), help);
}

std::string LanguageLocale() {
    const std::filesystem::path language = LanguageFilePath(ReadLanguageChoice().file_name);
    if (language.empty()) {
        return "en";
    }
    const std::string locale = SettingsFile(language).ReadString(kLanguageSection, "Locale", "en", kLanguageValueChars);
    // A locale names a translation file; nothing else may reach the file name.
    for (const char c : locale) {
        // Only ASCII letters and '_' pass: "pt_BR" is kept, while "ru-RU" or "../ru" give "en".
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) {
            return "en";
        }
    }
    // An empty Locale= value passes the loop untouched and is replaced here.
    return locale.empty() ? "en" : locale;
}

std::string LanguageDisplayName(const std::filesystem::path& language_file) {
    return SettingsFile(language_file).ReadString(kLanguageSection, "Lang", "", kLanguageValueChars);
}

}  // namespace halvora
