#pragma once

#include <utility>

#include <QPushButton>
#include <QRect>
#include <QString>
#include <QWidget>

namespace halvora {

// A child control with its component name (its objectName, also its language
// key) at a fixed place: the windows are laid out in pixels. Owned by parent.
template <typename W, typename... Args>
W* MakeWidget(QWidget* parent, const char* name, const QRect& geometry, Args&&... args) {
    auto* w = new W(std::forward<Args>(args)..., parent);
    w->setObjectName(name);
    w->setGeometry(geometry);
    return w;
}

// A dialog's button in a layout, with its component name. Not pressed by Enter
// unless the dialog makes it its default. Owned by parent.
inline QPushButton* MakeDialogButton(const char* name, const char* text, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QString::fromUtf8(name));
    b->setAutoDefault(false);
    return b;
}

}  // namespace halvora
