#include "app/QtTranslations.h"

#include <memory>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

#include "app/LanguageFile.h"

namespace halvora {

bool InstallQtTranslations() {
    const QString locale = QString::fromStdString(LanguageLocale());
    if (locale == QStringLiteral("en") || QCoreApplication::instance() == nullptr) {
        return false;
    }
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_") + locale, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return false;
    }
    translator->setParent(QCoreApplication::instance());  // the application owns it from here
    QCoreApplication::installTranslator(translator.release());
    return true;
}

}  // namespace halvora
