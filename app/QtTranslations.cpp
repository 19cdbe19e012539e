#include "app/QtTranslations.h"

#include <memory>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QString>
#include <QTranslator>

#include "app/LanguageFile.h"

namespace halvora {

namespace {

// The one translation installed, so that a later call replaces it.
QPointer<QTranslator> g_installed;

}  // namespace

bool InstallQtTranslations() {
    if (QCoreApplication::instance() == nullptr) {
        return false;
    }
    if (g_installed) {
        QCoreApplication::removeTranslator(g_installed);
        g_installed->deleteLater();  // its owner, the application, lets it go
        g_installed.clear();
    }
    const QString locale = QString::fromStdString(LanguageLocale());
    if (locale == QStringLiteral("en")) {
        return false;
    }
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_") + locale, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return false;
    }
    translator->setParent(QCoreApplication::instance());  // the application owns it from here
    g_installed = translator.get();
    QCoreApplication::installTranslator(translator.release());
    return true;
}

}  // namespace halvora
