// Pictures of every window in the language and skin that setup.ini of the
// program folder names, for the guide and the README, under a real display
// (Xvfb): the main window with the test pattern active and a chat line, and
// each dialog as the operator opens it.
//
// Usage: texts_screenshots OUTPUT_DIR SUFFIX   (writes main-SUFFIX.png, ...)
// Run by scripts/screenshots.sh, which sets up the program folder, the
// registry and the display.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/TFGraphConfig.h"
#include "app/TForm1.h"
#include "tests/window/WindowTestSupport.h"

using namespace halvora;
using namespace halvora::window_test;

namespace {

int g_failures = 0;

void Save(QWidget& window, const std::filesystem::path& file) {
    ServeFor(300ms);
    g_failures += SavePicture(window.grab(), file) ? 0 : 1;
}

// Opens a dialog with button, pictures it and closes it with its button
// named close.
void Picture(QPushButton* button, const std::filesystem::path& file, const char* close) {
    OnNextModalDialog([file, close](QWidget* dialog) {
        Save(*dialog, file);
        if (auto* button = dialog->findChild<QPushButton*>(close)) {
            button->click();
        } else {
            dialog->close();
        }
    });
    QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: texts_screenshots OUTPUT_DIR SUFFIX\n");
        return 2;
    }
    QApplication app(argc, argv);
    const std::filesystem::path out = argv[1];
    const std::string suffix = argv[2];
    const auto name = [&](const char* window) { return out / (std::string(window) + "-" + suffix + ".png"); };

    PicturedMainWindow window;
    TForm1& form = window.Form();
    if (window.Port() <= 0) {
        std::fprintf(stderr, "the server did not start (is the codec registered?)\n");
        return 1;
    }

    // The capture dialog, then slot 0 showing the test pattern.
    OnNextModalDialog([&](QWidget* dialog) {
        auto* graph = dynamic_cast<TFGraphConfig*>(dialog);
        graph->cbVSources->setCurrentIndex(graph->cbVSources->findText("Test pattern"));
        graph->cbDVResolution->setCurrentIndex(1);
        Save(*graph, name("graphconfig"));
        graph->spSkinButton1->click();
    });
    QTest::mouseClick(form.Panels[0].select, Qt::LeftButton);
    form.Edit1->setText("Hello");
    ServeFor(1500ms);
    Save(form, name("main"));

    Picture(form.SpeedButton14, name("options"), "spSkinButton2");
    Picture(form.SpeedButton12, name("recorder"), "spSkinButton2");
    Picture(form.SpeedButton13, name("filesender"), "spSkinButton2");
    Picture(form.SpeedButton20, name("publish"), "spSkinButton1");
    Picture(form.Button1, name("about"), "Button1");
    return g_failures == 0 ? 0 : 1;
}
