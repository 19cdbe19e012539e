#include "app/TAboutBox.h"

#include <QLabel>
#include <QPushButton>

#include "app/SayText.h"
#include "app/Version.h"
#include "app/WindowKeys.h"
#include "app/WindowTranslator.h"
#include "platform/paths/ProgramFolder.h"

namespace halvora {

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName("FormQuillonTMAbout");
    setWindowTitle("About...");
    setFixedSize(340, 196);

    ProductName = new QLabel(kProductName, this);
    ProductName->setObjectName("ProductName");
    ProductName->setGeometry(16, 16, 268, 30);
    QFont big = ProductName->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    ProductName->setFont(big);
    // A skin (the application's style sheet) repolishes the label and drops
    // the font set above; its own sheet keeps it.
    ProductName->setStyleSheet(QStringLiteral("font-weight: bold; font-size: %1pt;").arg(big.pointSizeF()));

    Version = new QLabel(Say(kAboutVersion, {QString(kProductVersion)}) + '\n' + Say(kAboutTagline), this);
    Version->setObjectName("Version");
    Version->setGeometry(16, 52, 308, 40);

    // Where this run keeps setup.ini, contacts.tbl and errors.log: the
    // operator may need to find them, and may copy the path from here.
    Folder = new QLabel(Say(kAboutFolder, {QString::fromStdString(ProgramFolder().string())}), this);
    Folder->setObjectName("Folder");
    Folder->setGeometry(16, 96, 308, 48);
    Folder->setWordWrap(true);
    Folder->setTextInteractionFlags(Qt::TextSelectableByMouse);

    OKButton = new QPushButton("Ok", this);
    OKButton->setObjectName("Button1");  // its language key
    OKButton->setGeometry(130, 152, 80, 28);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    // Made once at program start, so it takes its texts now, from the
    // built-in texts rather than what it shows.
    TranslateWindowOrReport(*this, FormQuillonTMAboutKeys(), TextDefaults::Builtin);
}

}  // namespace halvora
