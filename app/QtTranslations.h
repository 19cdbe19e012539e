#pragma once

namespace halvora {

// Loads Qt's own translations (its file dialogs, message box buttons) for the
// current language's locale, from the system's Qt translations folder (Debian
// qt6-translations-l10n), into the running application. True when they were
// loaded; English, or a locale Qt has no translation for, loads nothing. A
// later call replaces what an earlier one installed.
bool InstallQtTranslations();

}  // namespace halvora
