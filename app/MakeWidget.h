#pragma once

#include <utility>

#include <QRect>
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

}  // namespace halvora
