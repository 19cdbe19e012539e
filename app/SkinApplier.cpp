/*
 * Sets a skin's sheet as the application style sheet. At start-up, a SkinError from loading is
 * shown in a message box, and then nothing is applied.
 */
#include "app/SkinApplier.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "app/SkinFile.h"

namespace halvora {

void ApplySkin(const SkinStore& store) { qApp->setStyleSheet(QString::fromStdString(store.Sheet())); }

bool StartUpSkin(SkinStore& store, QWidget* parent) {
    try {
        LoadStartupSkin(store);
    } catch (const SkinError& e) {
        QMessageBox::critical(parent, QApplication::applicationName(), QString::fromStdString(e.what()));
        return false;
    }
    ApplySkin(store);
    return true;
}

}  // namespace halvora
