#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace halvora {

// The About window (FormQuillonTMAbout): the product's name and version, and
// OK (Button1). Made once at start (after the main window), when it takes its
// texts from the language file, and shown modally from the main window's
// "About..." button.
class TAboutBox final : public QDialog {
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    QLabel* ProductName;
    QLabel* Version;
    QLabel* Folder;  // where this run keeps its files
    QPushButton* OKButton;
};

}  // namespace halvora
