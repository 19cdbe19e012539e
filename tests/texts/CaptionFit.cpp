/*
 * Layout checks on a Qt window for tests. Both functions walk the window's widgets that would be
 * visible when it is shown, and return one human-readable line per problem, or an empty list when
 * all fit. CaptionsThatDoNotFit compares the pixel width, or wrapped height, that a caption needs
 * in its widget's font with the room the widget offers. ComponentsOverGroupFrames asks the style
 * where each group box's contents area lies and reports direct children that reach outside it.
 */
#include "tests/texts/CaptionFit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QWidget>

namespace halvora::test {
namespace {

// Room a button's frame and padding take from its width, at the least.
constexpr int kButtonFrame = 8;
// Room a group box's frame and title indent take.
constexpr int kGroupFrame = 16;

// Removes every ampersand, since a mnemonic marker is not drawn as a character.
QString Plain(QString text) { return text.remove('&'); }

}  // namespace

QStringList CaptionsThatDoNotFit(QWidget& window) {
    // Polishing first applies the style and style sheet, so fonts and sizes are the ones the
    // window will show.
    window.ensurePolished();
    QStringList problems;
    const auto report = [&](const QWidget& w, const QString& text, int needed, int room) {
        if (needed > room) {
            problems << QString("%1 \"%2\": needs %3 px, has %4 (font %5 px)")
                            .arg(w.objectName(), text)
                            .arg(needed)
                            .arg(room)
                            .arg(QFontInfo(w.font()).pixelSize());
        }
    };
    for (QWidget* w : window.findChildren<QWidget*>()) {
        // isVisibleTo judges visibility relative to the window, so the check works before the
        // window itself is shown.
        if (!w->isVisibleTo(&window)) {
            continue;
        }
        w->ensurePolished();
        const QFontMetrics fm(w->font());
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // Rich text is skipped, since plain font metrics would measure its markup.
            if (label->text().isEmpty() || label->textFormat() == Qt::RichText) {
                continue;
            }
            const QRect room =
                label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
            // A wrapping label is measured by the height its text needs at the available width, a
            // single-line label by its width.
            if (label->wordWrap()) {
                const QRect needed = fm.boundingRect(room, Qt::TextWordWrap, Plain(label->text()));
                report(*label, label->text(), needed.height(), room.height());
            } else {
                report(*label, label->text(), fm.horizontalAdvance(Plain(label->text())), room.width());
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty()) {
                continue;
            }
            int frame = kButtonFrame;
            // Check boxes and radio buttons spend their room on the indicator and its spacing,
            // taken from the style, instead of a fixed frame.
            if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) {
                frame = button->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
                        button->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
            }
            report(*button, button->text(), fm.horizontalAdvance(Plain(button->text())) + frame, button->width());
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (group->title().isEmpty()) {
                continue;
            }
            report(*group, group->title(), fm.horizontalAdvance(Plain(group->title())) + kGroupFrame, group->width());
        }
    }
    if (!window.windowTitle().isEmpty()) {
        // A title needs the window's width less room for the frame's buttons.
        const QFontMetrics fm(window.font());
        // The title is measured raw, ampersands included; an 800 px window leaves it 720 px.
        report(window, window.windowTitle(), fm.horizontalAdvance(window.windowTitle()), window.width() - 80);
    }
    return problems;
}

QStringList ComponentsOverGroupFrames(QWidget& window) {
    window.ensurePolished();
    QStringList problems;
    for (QGroupBox* group : window.findChildren<QGroupBox*>()) {
        if (!group->isVisibleTo(&window)) {
            continue;
        }
        group->ensurePolished();
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        // The option is filled as for painting the group with its title, so the style returns the
        // contents area it would draw.
        option.lineWidth = 1;
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect inside =
            group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, group);
        for (QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Both rectangles are in the group's own coordinates; a child only partly inside, even
            // by one pixel, is reported.
            if (child->isVisibleTo(&window) && !inside.contains(child->geometry())) {
                const QRect g = child->geometry();
                problems << QString("%1 (%2,%3 %4x%5) over the frame of %6 (inside: %7,%8 %9x%10)")
                                .arg(child->objectName())
                                .arg(g.x())
                                .arg(g.y())
                                .arg(g.width())
                                .arg(g.height())
                                .arg(group->objectName())
                                .arg(inside.x())
                                .arg(inside.y())
                                .arg(inside.width())
                                .arg(inside.height());
            }
        }
    }
    return problems;
}

}  // namespace halvora::test
