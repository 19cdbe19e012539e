// Shows the Recorder (while recording), the File sender (while sending) and
// the Options dialog over a running broadcast and saves a picture of each:
//   dialog_screenshots OUT_DIR
// Run it on a display (Xvfb) to look at the dialogs as an operator sees them.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/QtMainThread.h"
#include "app/TForm2.h"
#include "app/TForm3.h"
#include "app/TForm5.h"
#include "app/TFormPublish.h"
#include "common/CLog.h"
#include "platform/paths/ProgramFolder.h"
#include "tests/dialogs/DialogsFixture.h"
#include "tests/spine/SpineSupport.h"
#include "tests/support/CodecTestEnvironment.h"

using namespace halvora;
using namespace std::chrono_literals;

namespace {

// Turns the event loop for the given time in slices of at most 10 ms, so repaints, timers and
// queued calls happen while the caller waits. Unlike DialogsFixture::Pump it does not sleep
// between turns.
void Serve(std::chrono::milliseconds d) {
    const auto deadline = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The widget is raised and activated, then given 300 ms of events to paint before grab() renders
// it. The image format follows the file's suffix. The outcome is printed with the path and
// returned.
bool Save(QWidget& w, const std::filesystem::path& file) {
    w.raise();
    w.activateWindow();
    Serve(300ms);
    const bool saved = w.grab().save(QString::fromStdString(file.string()));
    std::printf("%s %s\n", saved ? "saved" : "could not save", file.c_str());
    return saved;
}

// Only arms an answer: the next file chooser to become modal gets the path typed into its name
// field and is accepted. It must be called before the click that opens the chooser, because that
// click blocks in the chooser's own exec().
void ChooseFile(const std::filesystem::path& file) {
    dialogs_test::WhenModal<QFileDialog>([file](QFileDialog* chooser) {
        chooser->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(file.string()));
        static_cast<QDialog*>(chooser)->accept();
    });
}

}  // namespace

// Exits with 2 on a wrong argument count, with 1 when the set-up or the broadcast fails, and
// otherwise with 0 only if all four pictures were saved.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dialog_screenshots OUT_DIR\n");
        return 2;
    }
    const std::filesystem::path out = std::filesystem::absolute(argv[1]);
    std::filesystem::create_directories(out);
    QApplication app(argc, argv);
    test::CodecTestEnvironment env;
    if (env.RunFennick().exit_code != 0)
        return 1;
    // A free port, so that the broadcast's listener does not collide with another one on this
    // machine.
    env.SetCodecValue("PortNumber", static_cast<std::uint32_t>(spine::FreePort()));
    env.SetCodecValue("Bitrate", 64000);
    CLog::Instance().SetFolder(ProgramFolder());
    std::filesystem::create_directories(ProgramFolder() / "Languages");
    // Two language files, one with a non-Latin name, are written into the program folder before
    // any dialog is made.
    std::ofstream(ProgramFolder() / "Languages" / "english.lng") << "[Language]\nLang=English\n";
    std::ofstream(ProgramFolder() / "Languages" / "russian.lng") << "[Language]\nLang=Русский\n";

    // Each Save result is and-ed in, so one failed picture does not stop the others from being
    // taken.
    bool ok = true;
    {
        QtMainThread main_thread;
        HostOptions options;
        options.test_tone = true;
        options.test_pattern = true;
        options.camera = 0;
        // The same QtMainThread serves as both of the host's threads, and this scope ends before
        // main returns.
        BroadcastHost host(main_thread, main_thread, options);
        if (host.FormShow() != BroadcastHost::StartState::Started)
            return 1;
        // The same path is chosen in the Recorder and the File sender, so the sender is given the
        // file that was just being recorded.
        const auto file = env.Root() / "evening-show.str";
        {
            TForm3 recorder(host);
            recorder.show();
            ChooseFile(file);
            recorder.findChild<QPushButton*>("SpeedButton12")->click();
            // 1.5 s of events, so the recording is under way when the picture is taken.
            Serve(1500ms);
            ok = Save(recorder, out / "recorder.png") && ok;
            recorder.accept();
        }
        {
            TForm5 sender(host);
            sender.show();
            ChooseFile(file);
            sender.findChild<QPushButton*>("SpeedButton11")->click();
            // The first click brings up the chooser that ChooseFile answers, and the second one
            // starts sending.
            sender.findChild<QPushButton*>("SpeedButton17")->click();
            Serve(500ms);
            ok = Save(sender, out / "file-sender.png") && ok;
            sender.accept();
        }
        {
            // One ingest that is not there, one HLS folder that is.
            TFormPublish publish(host);
            publish.show();
            publish.findChild<QLineEdit*>("EditUrl1")->setText("rtmp://127.0.0.1:1/live");
            publish.findChild<QLineEdit*>("EditKey1")->setText("my-stream-key");
            publish.findChild<QPushButton*>("ButtonStart1")->click();
            publish.findChild<QLineEdit*>("EditHls")->setText(QString::fromStdString((env.Root() / "hls").string()));
            publish.findChild<QCheckBox*>("CheckBoxHls")->click();
            // 4.5 s lets both outputs start, and the ingest that cannot connect fail, before the
            // picture is taken.
            Serve(4500ms);
            ok = Save(publish, out / "publish.png") && ok;
            // Publishing is stopped on the host so nothing is left running once the dialog closes.
            host.Publishing().StopAll();
            publish.accept();
        }
        {
            std::string error;
            // The Options dialog is built from the codec values read now; if they cannot be read,
            // no picture is taken.
            const auto opened = host.ReadCodecValues(error);
            if (!opened)
                return 1;
            TForm2 options_dialog(host, *opened);
            options_dialog.show();
            ok = Save(options_dialog, out / "options.png") && ok;
            options_dialog.reject();
        }
        // The host is closed before the thread it runs on is stopped, the same order as in
        // DialogsFixture::TearDown.
        host.FormClose();
        main_thread.Stop();
    }
    return ok ? 0 : 1;
}
