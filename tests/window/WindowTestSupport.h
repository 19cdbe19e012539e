#pragma once

#include <QPixmap>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/QtMainThread.h"
#include "app/TAboutBox.h"
#include "app/TForm1.h"
#include "tests/pump/PumpTestSupport.h"
#include "tests/spine/SpineSupport.h"
#include "tests/support/CodecTestEnvironment.h"

namespace halvora::window_test {

using namespace std::chrono_literals;
using spine::Client;
inline constexpr std::chrono::milliseconds kPatience = 20s;

// Runs Qt's events on the test's thread (the GUI thread) until done() or the
// timeout; returns done().
bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPatience);
void ServeFor(std::chrono::milliseconds time);

// Runs action on the next modal dialog that opens (from inside the event loop
// the dialog's exec() runs), then lets the caller's code, which opens it, go on.
void OnNextModalDialog(std::function<void(QWidget* dialog)> action);

// A fresh world for the main window: temporary program folder and registry
// (the codec registered unless told otherwise), no real cameras (only the
// "Test pattern" device with --test-pattern), the error log in the program
// folder, and the Qt main thread on the test's thread.
class WindowFixture {
public:
    explicit WindowFixture(bool register_codec = true);
    ~WindowFixture();

    // Makes and shows TForm1 (FormShow runs). Port 0 picks a free port.
    TForm1& Open(HostOptions options = {});
    // Closes the window as the operator would (FormClose runs).
    void Close();
    TForm1& Form() { return *form_; }
    BroadcastHost& Host() { return form_->Host(); }
    QtMainThread& Main() { return main_; }
    int Port() { return Host().ListeningPort(); }

    std::filesystem::path Folder() const;
    std::filesystem::path ContactsFile() const { return Folder() / "contacts.tbl"; }
    std::filesystem::path LogFile() const { return Folder() / "errors.log"; }

    // A viewer's stream ("chat", "audiovideo") from a loopback address, once
    // the server has answered with its header.
    std::unique_ptr<Client> OpenStream(const std::string& target, const std::string& from);
    // A viewer's chat message, URL-encoded by the caller; waits for the reply.
    void SendMessage(const std::string& encoded, const std::string& from);

    // The rows ListView2 shows, as addresses.
    std::vector<std::string> Rows();
    int SelectedRow();
    std::vector<std::string> MemoLines();

private:
    test::CodecTestEnvironment env_;
    test::ScopedEnvironmentVariable no_cameras_;
    QtMainThread main_;
    std::unique_ptr<TForm1> form_;
};

// For the programs that take pictures of the windows under a real display:
// saves picture as a PNG and says so on standard output ("saved FILE" or
// "FAILED to save FILE"); true when it was saved.
bool SavePicture(const QPixmap& picture, const std::filesystem::path& file);

// The main window as those programs show it, in the program folder and
// registry they were started with: the test pattern and tone on, any free
// port, the About box attached, shown and served for a moment. Closed, and the
// Qt main thread stopped, when the object goes.
class PicturedMainWindow {
public:
    PicturedMainWindow();
    ~PicturedMainWindow();
    PicturedMainWindow(const PicturedMainWindow&) = delete;
    PicturedMainWindow& operator=(const PicturedMainWindow&) = delete;

    TForm1& Form() { return *form_; }
    // The port the server listens on; 0 or less when it did not start.
    int Port() { return form_->Host().ListeningPort(); }

private:
    QtMainThread main_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<TAboutBox> about_;
};

// The stream body after the reply header, split into packets.
using pump_test::Packet;
std::vector<Packet> StreamPackets(const std::string& received);
// The chat texts (kind 255) a stream received, in order.
std::vector<std::string> ChatTexts(const std::string& received);

}  // namespace halvora::window_test
