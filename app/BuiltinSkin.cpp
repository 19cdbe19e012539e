/*
 * Supplies the built-in Qt style sheet as a single static text, setting widget background and text
 * colours, bordered group boxes with an inset title, and button, input field and check box rules
 * for the hover, pressed, checked and disabled states.
 */
#include "app/SkinFile.h"

namespace halvora {

// A quiet grey-blue look that any skin file replaces as a whole.
std::string_view BuiltinSkinSheet() {
    // A constexpr raw string literal has static storage, so the returned view stays valid for the
    // whole run and no text is built per call; the css delimiter lets the sheet hold quotes and
    // parentheses, as in url(...), without escapes.
    static constexpr std::string_view kSheet = R"css(/* Halvora built-in skin */
QWidget {
    background-color: #e8ebf0;
    color: #1c2230;
}
QGroupBox {
    border: 1px solid #9aa4b5;
    border-radius: 3px;
    margin-top: 8px;
    padding-top: 4px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 8px;
    padding: 0 3px;
}
QPushButton, QToolButton {
    background-color: #d3d9e3;
    border: 1px solid #8a95a8;
    border-radius: 3px;
    padding: 2px 6px;
}
QPushButton:hover, QToolButton:hover {
    background-color: #dde4ef;
}
QPushButton:pressed, QToolButton:pressed, QToolButton:checked, QPushButton:checked {
    background-color: #b7c3d6;
}
QPushButton:disabled, QToolButton:disabled {
    color: #7c8597;
}
QLineEdit, QTextEdit, QPlainTextEdit, QListView, QTreeView, QComboBox, QSpinBox {
    background-color: #ffffff;
    color: #101520;
    border: 1px solid #9aa4b5;
    selection-background-color: #3a6ea5;
    selection-color: #ffffff;
}
QLabel, QCheckBox {
    background-color: transparent;
}
QCheckBox::indicator {
    border: 1px solid #5d6b82;
    background-color: #ffffff;
    width: 12px;
    height: 12px;
}
QCheckBox::indicator:checked {
    background-color: #3a6ea5;
    image: url(:/halvora/tick-white.png);
}
QListView#ListView2 {
    background-color: #d4d8e4;
    color: #000000;
}
QCheckBox:disabled {
    color: #7c8597;
}
QCheckBox::indicator:disabled {
    border-color: #7c8597;
}
QCheckBox::indicator:checked:disabled {
    background-color: #7c8597;
}
)css";
    return kSheet;
}

}  // namespace halvora
