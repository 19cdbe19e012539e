/*
 * Translates a window and a given set of its controls in one call. It collects the current title
 * and captions as texts, has TranslateTexts fill them in for the section, and writes them back.
 */
#include "app/WidgetTexts.h"

#include <exception>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QWidget>

#include "app/LanguageFiles.h"

namespace halvora {
namespace {

// Only labels, buttons (QAbstractButton, so check boxes too) and group boxes have a caption. Any
// other widget gives an empty one, and SetCaption leaves it unchanged.
QString CaptionOf(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    if (const auto* group = qobject_cast<const QGroupBox*>(w)) return group->title();
    return {};
}

void SetCaption(QWidget* w, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(w)) label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(w)) group->setTitle(text);
}

}  // namespace

// Index 0 holds the title, so control k of the list is at texts[k + 1]; the write-back loop walks
// the controls in the same order.
void TranslateWidgets(QWidget* window, std::string_view section, std::initializer_list<QWidget*> controls) {
    std::vector<WindowText> texts;
    texts.push_back({"Caption", window->windowTitle().toStdString()});
    for (QWidget* control : controls) {
        texts.push_back({control->objectName().toStdString(), CaptionOf(control).toStdString()});
    }
    try {
        TranslateTexts(section, texts);
    } catch (const std::exception& e) {
        // On failure the error is shown and the window keeps its current texts.
        QMessageBox::critical(window, QStringLiteral("Error"), QString::fromStdString(e.what()));
        return;
    }
    window->setWindowTitle(QString::fromStdString(texts[0].caption));
    std::size_t i = 1;
    for (QWidget* control : controls) {
        SetCaption(control, QString::fromStdString(texts[i++].caption));
    }
}

}  // namespace halvora
