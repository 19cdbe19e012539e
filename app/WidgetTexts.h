#pragma once

#include <initializer_list>
#include <string_view>

class QWidget;

namespace halvora {

// A window's show-time translation with its widgets: the window title under
// the key "Caption", then each control's caption (a label's or button's text,
// a group box's title) under the control's objectName, in the order given.
// A language file that cannot be written in template mode is shown as an
// error message, as the platform reports a failure outside a guard.
void TranslateWidgets(QWidget* window, std::string_view section, std::initializer_list<QWidget*> controls);

}  // namespace halvora
