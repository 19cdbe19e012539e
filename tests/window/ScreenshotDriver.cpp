// Takes the main window's pictures for the README under a real display (Xvfb):
// the test pattern made active in slot 0 through the capture dialog, a second
// panel started, two viewers (the Java viewer and a plain loopback client that
// registers as Ann) and a chat in progress.
//
// Usage: window_screenshots OUTPUT_DIR CLIENT_JAR
// Run by scripts/screenshots.sh, which sets up the registry and the display.
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <filesystem>

#include "app/TFGraphConfig.h"
#include "app/TForm1.h"
#include "tests/window/WindowTestSupport.h"

using namespace halvora;
using namespace halvora::window_test;

namespace {

void ViewerSays(int port, const std::string& encoded) {
    Client message(port, "127.0.0.2");
    message.Send("GET /message?message=" + encoded + " HTTP/1.0\r\n\r\n");
    message.WaitForEof([](std::chrono::milliseconds d) { ServeFor(d); }, kPatience);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_screenshots OUTPUT_DIR CLIENT_JAR\n");
        return 2;
    }
    QApplication app(argc, argv);
    const std::filesystem::path out = argv[1];

    PicturedMainWindow window;
    TForm1& form = window.Form();
    const int port = window.Port();
    if (port <= 0) {
        std::fprintf(stderr, "the server did not start (is the codec registered?)\n");
        return 1;
    }

    // Slot 0 through the capture dialog, pictured while it is open.
    bool dialog_saved = false;
    OnNextModalDialog([&](QWidget* dialog) {
        auto* graph = dynamic_cast<TFGraphConfig*>(dialog);
        graph->cbVSources->setCurrentIndex(graph->cbVSources->findText("Test pattern"));
        graph->cbDVResolution->setCurrentIndex(1);
        ServeFor(300ms);
        dialog_saved = SavePicture(graph->grab(), out / "capture-dialog.png");
        graph->spSkinButton1->click();
    });
    QTest::mouseClick(form.Panels[0].select, Qt::LeftButton);
    // A second panel started: this machine's only device is the test pattern, so
    // the panel is registered and can be made active, but shows no picture.
    QTest::mouseClick(form.Panels[1].select, Qt::LeftButton);

    // Two viewers: the Java viewer, and Ann on a loopback client.
    QProcess java;
    java.start("java", {"-jar", argv[2], "--address", "127.0.0.1", "--port", QString::number(port), "--sound", "off"});
    auto ann = std::make_unique<Client>(port, "127.0.0.2");
    ann->Send("GET /chat HTTP/1.0\r\n\r\n");
    if (!ServeUntil([&] { return form.ListView2->model()->rowCount() == 2; }, 60s)) {
        std::fprintf(stderr, "the two viewers did not both connect\n");
        return 1;
    }
    ViewerSays(port, "registration&name=%41nn&company=acme&email=ann@acme.example&phone=555-0100&interest=music");

    // The chat with Ann: select her row, she asks, the operator answers, she
    // answers back.
    for (int row = 0; row < 2; ++row) {
        if (form.ListView2->model()->index(row, 0).data().toString() == "127.0.0.2") {
            const QRect rect = form.ListView2->visualRect(form.ListView2->model()->index(row, 0));
            QTest::mouseClick(form.ListView2->viewport(), Qt::LeftButton, {}, rect.center());
        }
    }
    ViewerSays(port, "%48i%21+%49s+the+sound+on%3f");
    form.Edit1->setText("Yes, a steady test tone. Welcome, Ann!");
    QTest::mouseClick(form.SpeedButton15, Qt::LeftButton);
    ViewerSays(port, "%54hanks%2c+the+picture+is+moving+here+too.");
    form.Edit1->setText("Great. We start at noon");
    ServeFor(2000ms);

    const QPixmap first = form.grab();
    ServeFor(1000ms);
    const QPixmap second = form.grab();
    const bool moving = first.toImage().copy(1, 1, 100, 80) != second.toImage().copy(1, 1, 100, 80);
    std::printf("preview moving between two shots 1 s apart: %s\n", moving ? "yes" : "NO");
    const bool main_saved = SavePicture(second, out / "main-window.png");

    java.kill();
    java.waitForFinished(5000);
    ann.reset();
    return dialog_saved && main_saved && moving ? 0 : 1;
}
