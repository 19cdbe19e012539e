#include "app/WindowTranslator.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QWidget>

#include "app/LanguageFile.h"
#include "app/WindowKeys.h"
#include "platform/settings/SettingsFile.h"

namespace halvora {
namespace {

QWidget* Component(const QWidget& window, std::string_view name) {
    return window.findChild<QWidget*>(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

bool SetCaption(QWidget& component, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(&component)) {
        label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(&component)) {
        button->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(&component)) {
        group->setTitle(text);
    } else {
        return false;
    }
    return true;
}

bool CanCaption(const QWidget& component) {
    return qobject_cast<const QLabel*>(&component) || qobject_cast<const QAbstractButton*>(&component) ||
           qobject_cast<const QGroupBox*>(&component);
}

}  // namespace

QString CaptionOf(const QWidget& component) {
    if (auto* label = qobject_cast<const QLabel*>(&component)) {
        return label->text();
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(&component)) {
        return button->text();
    }
    if (auto* group = qobject_cast<const QGroupBox*>(&component)) {
        return group->title();
    }
    return {};
}

std::vector<std::string> TranslateWindow(QWidget& window, const WindowKeyList& list, TextDefaults defaults) {
    std::vector<std::string> current = BuiltinTexts(list);
    if (defaults == TextDefaults::Shown) {
        for (std::size_t i = 0; i < list.keys.size(); ++i) {
            const WindowKey& key = list.keys[i];
            if (key.key == kCaptionKey) {
                current[i] = window.windowTitle().toStdString();
            } else if (!key.components.empty()) {
                if (const QWidget* component = Component(window, key.components.front())) {
                    current[i] = CaptionOf(*component).toStdString();
                }
            }
        }
    }
    WindowTexts result = LookUpWindowTexts(list, current);
    const std::vector<std::string>& texts = result.texts;
    if (result.written) {
        return std::move(result.texts);
    }
    for (std::size_t i = 0; i < list.keys.size(); ++i) {
        const WindowKey& key = list.keys[i];
        const QString text = QString::fromStdString(texts[i]);
        if (key.key == kCaptionKey) {
            window.setWindowTitle(text);
            continue;
        }
        for (const std::string_view name : key.components) {
            if (QWidget* component = Component(window, name)) {
                SetCaption(*component, text);
            }
        }
    }
    return std::move(result.texts);
}

bool TranslateWindowOrReport(QWidget& window, const WindowKeyList& list, std::vector<std::string>& texts,
                             TextDefaults defaults) {
    try {
        texts = TranslateWindow(window, list, defaults);
        return true;
    } catch (const SettingsError& e) {
        texts = BuiltinTexts(list);
        QMessageBox::critical(&window, QString::fromStdString(WordingInLanguage(kErrorCaption)),
                              QString::fromStdString(e.what()));
        return false;
    }
}

bool TranslateWindowOrReport(QWidget& window, const WindowKeyList& list, TextDefaults defaults) {
    std::vector<std::string> texts;
    return TranslateWindowOrReport(window, list, texts, defaults);
}

QStringList MissingComponents(const QWidget& window, const WindowKeyList& list) {
    QStringList missing;
    for (const WindowKey& key : list.keys) {
        for (const std::string_view name : key.components) {
            const QWidget* component = Component(window, name);
            if (component == nullptr || !CanCaption(*component)) {
                missing << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
            }
        }
    }
    return missing;
}

}  // namespace halvora
