#include "app/WindowMain.h"

#include <cstdlib>

#include <QApplication>
#include <QMetaObject>

#include "app/ProcessSetup.h"
#include "app/QtMainThread.h"
#include "app/QtTranslations.h"
#include "app/TAboutBox.h"
#include "app/TForm1.h"

namespace halvora {
namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool DisplayAvailable() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

int RunWindow(const CommandLine& command_line, int argc, char** argv) {
    PrepareProcess(command_line);

    QApplication app(argc, argv);
    QApplication::setApplicationName("halvora");
    // The desktop names the program by its window class and desktop entry
    // ("halvora"); a display name would be appended by Qt to every caption.
    QGuiApplication::setDesktopFileName("halvora");
    InstallQtTranslations();
    int result = 0;
    {
        QtMainThread main;
        TForm1 form(main, main, command_line.host);
        TAboutBox about(&form);
        form.SetAboutBox(&about);

        // SIGINT and SIGTERM close the window as the operator would.
        TerminationWatcher watcher([&form] {
            form.Host().BeginClose();
            QMetaObject::invokeMethod(
                &form, [&form] { form.close(); }, Qt::QueuedConnection);
        });
        form.show();
        result = app.exec();
        // The window has closed (the server with it); threads still waiting for
        // the main thread are served, later calls refused.
        main.Stop();
    }
    return result;
}

}  // namespace halvora
