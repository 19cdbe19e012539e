#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>

class QWidget;

namespace halvora {

struct WindowKeyList;

// Where a window's look-up takes the default of each key from.
enum class TextDefaults {
    Shown,    // the caption its component shows now (the built-in text for state texts)
    Builtin,  // the built-in texts of the list (the About window)
};

// A window's language look-up, done when it is shown: reads setup.ini, opens
// the language file and, in reading mode, sets the caption of every component
// of each key (the window title for "Caption"); in template mode writes the
// texts into the file and changes nothing on screen. Returns the texts, one
// per key of the list (the caller takes its state texts from them). Throws
// SettingsError when template mode cannot write the file.
std::vector<std::string> TranslateWindow(QWidget& window, const WindowKeyList& list,
                                         TextDefaults defaults = TextDefaults::Shown);

// TranslateWindow for a window's show handler: a language file that cannot be
// written in template mode is shown as an error message over the window, as
// the platform reports a failure outside a guard, and false is returned (texts
// then holds the built-in texts).
bool TranslateWindowOrReport(QWidget& window, const WindowKeyList& list, std::vector<std::string>& texts,
                             TextDefaults defaults = TextDefaults::Shown);
bool TranslateWindowOrReport(QWidget& window, const WindowKeyList& list, TextDefaults defaults = TextDefaults::Shown);

// The caption a component shows: a label's or button's text, a group box's
// title; an empty null string for other widgets.
QString CaptionOf(const QWidget& component);

// The components the list names that the window lacks or cannot caption.
QStringList MissingComponents(const QWidget& window, const WindowKeyList& list);

}  // namespace halvora
