#pragma once

#include <QStringList>

class QWidget;

namespace halvora::test {

// The captions of a window (its labels, buttons, check boxes and group box
// titles) that are wider than the room their component gives them, measured
// with the component's own font after its skin is applied; each entry names
// the component, its text and both widths. Hidden components are skipped.
QStringList CaptionsThatDoNotFit(QWidget& window);

// The visible components inside a group box that reach over its frame or
// title row (where the frame's edge would run through them), as the skin's
// style draws the box; each entry names the component and the box.
QStringList ComponentsOverGroupFrames(QWidget& window);

}  // namespace halvora::test
