#include "app/TAboutBox.h"

#include <QLabel>
#include <QPushButton>

#include "app/SayText.h"
#include "app/Version.h"
#include "app/WindowKeys.h"
#include "app/WindowTranslator.h"

namespace halvora {

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName("FormQuillonTMAbout");
    setWindowTitle("About...");
    setFixedSize(300, 150);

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
    Version->setGeometry(16, 52, 268, 40);

    OKButton = new QPushButton("Ok", this);
    OKButton->setObjectName("Button1");  // its language key
    OKButton->setGeometry(110, 106, 80, 28);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    // Made once at program start, so it takes its texts now, from the
    // built-in texts rather than what it shows.
    TranslateWindowOrReport(*this, FormQuillonTMAboutKeys(), TextDefaults::Builtin);
}

}  // namespace halvora
