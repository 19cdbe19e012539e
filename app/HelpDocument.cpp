/*
 * Asks the desktop to open the current help document as a local file URL; an empty path returns
 * false without asking.
 */
#include "app/HelpDocument.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "app/LanguageFile.h"

namespace halvora {

bool OpenHelpDocument() {
    const std::filesystem::path document = HelpDocumentPath();
    if (document.empty()) {
        return false;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(document.string())));
}

}  // namespace halvora
