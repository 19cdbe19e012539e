/*
 * Runs Qt's events on the test's own thread so the window's code keeps working while a test waits,
 * and builds the main window over a temporary program folder with no real cameras. ServeUntil is
 * the one place events are processed: ServeFor and the stream and message helpers all wait through
 * it. WindowFixture and PicturedMainWindow each own a QtMainThread that is handed to TForm1; their
 * destructors close and destroy the form before stopping that thread. The reading helpers turn
 * ListView2, Memo2 and raw stream bytes into plain strings and packets.
 */
#include "tests/window/WindowTestSupport.h"

#include <cstdio>
#include <thread>

#include <QApplication>
#include <QListView>
#include <QPlainTextEdit>
#include <QTimer>

#include "common/CLog.h"
#include "common/PacketHeader.h"
#include "platform/paths/ProgramFolder.h"
#include "tests/pump/PumpTestSupport.h"

namespace halvora::window_test {
namespace {

// create_directories does nothing when the folder already exists, so fixtures sharing a root get
// the same empty folder.
std::string EmptyDeviceFolder(const std::filesystem::path& root) {
    const auto folder = root / "no-cameras";
    std::filesystem::create_directories(folder);
    return folder.string();
}

}  // namespace

// Each pass processes events for at most 5 ms and then sleeps 1 ms; on timeout done() is asked
// once more, so a condition met during the last slice still counts as success.
bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void ServeFor(std::chrono::milliseconds time) {
    // The condition is never true, so this always runs for the whole time.
    ServeUntil([] { return false; }, time);
}

// The shared_ptr lets the lambda schedule itself again; the lambda holds poll, so the cycle is
// broken by clearing it once the action has run. If no modal dialog opens, it keeps rescheduling
// every 5 ms.
void OnNextModalDialog(std::function<void(QWidget* dialog)> action) {
    // Polls from inside the dialog's own event loop until it is up.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [action = std::move(action), poll]() mutable {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            action(dialog);
            *poll = nullptr;  // breaks the cycle
        } else {
            QTimer::singleShot(5, [poll] { (*poll)(); });
        }
    };
    QTimer::singleShot(0, [poll] { (*poll)(); });
}

WindowFixture::WindowFixture(bool register_codec)
    : no_cameras_("HALVORA_VIDEO_DEVICE_DIR", EmptyDeviceFolder(env_.Root()).c_str()) {
    if (register_codec) {
        env_.RunFennick();
    }
    CLog::Instance().SetFolder(ProgramFolder());
}

WindowFixture::~WindowFixture() {
    // Close runs only when the form is still shown, so a test that already called Close does not
    // close it twice; the form goes before main_ is stopped.
    if (form_ && form_->isVisible()) {
        Close();
    }
    form_.reset();
    main_.Stop();
}

bool SavePicture(const QPixmap& picture, const std::filesystem::path& file) {
    const bool ok = picture.save(QString::fromStdString(file.string()));
    std::printf("%s %s\n", ok ? "saved" : "FAILED to save", file.c_str());
    return ok;
}

PicturedMainWindow::PicturedMainWindow() {
    CLog::Instance().SetFolder(ProgramFolder());
    HostOptions options;
    // Port 0 lets the server pick any free port, read back through Port().
    options.port = 0;
    options.test_pattern = true;
    options.test_tone = true;
    form_ = std::make_unique<TForm1>(main_, main_, options);
    about_ = std::make_unique<TAboutBox>(form_.get());
    form_->SetAboutBox(about_.get());
    form_->show();
    // Half a second of events lets the window show and draw before the first picture.
    ServeFor(500ms);
}

PicturedMainWindow::~PicturedMainWindow() {
    // The 100 ms of events lets the close handling run while the form still exists.
    form_->close();
    ServeFor(100ms);
    // The About box goes before the window it is attached to.
    about_.reset();
    form_.reset();
    main_.Stop();
}

std::filesystem::path WindowFixture::Folder() const { return ProgramFolder(); }

TForm1& WindowFixture::Open(HostOptions options) {
    if (!options.port) {
        options.port = 0;
    }
    form_ = std::make_unique<TForm1>(main_, main_, std::move(options));
    form_->show();
    // Serving briefly lets the show events, FormShow among them, run before the form is returned.
    ServeFor(10ms);
    return *form_;
}

void WindowFixture::Close() {
    form_->close();
    ServeFor(10ms);
}

std::unique_ptr<Client> WindowFixture::OpenStream(const std::string& target, const std::string& from) {
    auto client = std::make_unique<Client>(Port(), from);
    client->Send("GET /" + target + " HTTP/1.0\r\n\r\n");
    // Done once the blank line ending the reply header has arrived; the client stays open so the
    // caller keeps receiving the stream.
    client->WaitFor([](std::chrono::milliseconds d) { ServeFor(d); },
                    [](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }, kPatience);
    return client;
}

void WindowFixture::SendMessage(const std::string& encoded, const std::string& from) {
    Client client(Port(), from);
    client.Send("GET /message?message=" + encoded + " HTTP/1.0\r\n\r\n");
    // The client is destroyed on return, after the server has closed the connection.
    client.WaitForEof([](std::chrono::milliseconds d) { ServeFor(d); }, kPatience);
}

std::vector<std::string> WindowFixture::Rows() {
    std::vector<std::string> rows;
    QAbstractItemModel* model = form_->ListView2->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        rows.push_back(model->index(r, 0).data().toString().toStdString());
    }
    return rows;
}

int WindowFixture::SelectedRow() {
    // Gives -1 when nothing is selected, otherwise the first selected row.
    const auto rows = form_->ListView2->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

std::vector<std::string> WindowFixture::MemoLines() {
    std::vector<std::string> lines;
    const QString text = form_->Memo2->toPlainText();
    // Without this an empty memo would give one empty line, since splitting an empty string yields
    // one element.
    if (text.isEmpty()) {
        return lines;
    }
    for (const QString& line : text.split('\n')) {
        lines.push_back(line.toStdString());
    }
    return lines;
}

std::vector<Packet> StreamPackets(const std::string& received) {
    const auto body_at = received.find("\r\n\r\n");
    // No header end yet means no body: an empty list. Otherwise parsing starts 4 bytes past the
    // separator.
    return body_at == std::string::npos ? std::vector<Packet>{} : pump_test::Packets(received.substr(body_at + 4));
}

std::vector<std::string> ChatTexts(const std::string& received) {
    std::vector<std::string> texts;
    for (const Packet& p : StreamPackets(received)) {
        if (p.kind == 255) {
            texts.push_back(p.payload);
        }
    }
    return texts;
}

}  // namespace halvora::window_test
