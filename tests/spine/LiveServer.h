#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/mainloop/MainLoop.h"
#include "server/IConnectionHost.h"
#include "server/TMyServerSendThread.h"
#include "server/ViewerServer.h"
#include "tests/spine/SpineSupport.h"
#include "viewers/ActiveConnections.h"
#include "viewers/CChat.h"
#include "viewers/CContactList.h"
#include "viewers/ContactsSaver.h"
#include "viewers/IConnectionsView.h"

namespace halvora::spine {

// The main window's list and memo, remembered instead of drawn.
class RecordingView : public IConnectionsView {
public:
    void SetRowCount(int rows) override { row_count = rows; }
    void MarkSelected(int row) override { selected = row; }
    int SelectedRow() const override { return selected; }
    void SetChatLines(const std::vector<std::string>& lines) override { chat_lines = lines; }
    void AppendChatLine(const std::string& line) override { chat_lines.push_back(line); }
    void ClearChat() override { chat_lines.clear(); }
    void RepaintList() override { ++repaints; }

    int row_count = 0;
    int selected = -1;
    int repaints = 0;
    std::vector<std::string> chat_lines;
};

// The owner's side of the server, wired as the program wires it: what the
// connections tell it is posted to the main loop, which rebuilds the
// connections list and passes a viewer's line into the chat.
class TestHost : public IConnectionHost {
public:
    TestHost(MainLoop& loop, CContactList& contacts, ActiveConnections& list, CChat& chat)
        : loop_(loop), contacts_(contacts), list_(list), chat_(chat) {}
    bool IsVisible() const override { return visible.load(); }
    void ConnectionsChanged() override {
        loop_.Post([this] {
            if (!visible)
                return;
            ++refreshes;
            list_.UpdateOnLine();
        });
    }
    void ViewerSaid(const std::string& line, const std::string& address, const std::string& key) override {
        loop_.Post([this, line, address, key] {
            if (!visible)
                return;
            CContact* contact = contacts_.FindViewer(address, key);
            messages.emplace_back(line, contact);
            if (contact != nullptr)
                chat_.SendText(line, -1, contact);
        });
    }

    std::atomic<bool> visible{true};
    int refreshes = 0;                                        // main thread only
    std::vector<std::pair<std::string, CContact*>> messages;  // main thread only

private:
    MainLoop& loop_;
    CContactList& contacts_;
    ActiveConnections& list_;
    CChat& chat_;
};

// A running server on a port of its own, in this process, with the test's
// thread as the main thread: every wait pumps the main loop, so what the
// connections post to the main thread is served.
class LiveServer {
public:
    // max_threads: the listening socket's limit on running connection threads
    // (0 keeps its default); it is set before the socket opens.
    explicit LiveServer(int max_threads = 0);
    ~LiveServer();

    int Port() const { return server->BoundPort(); }
    const Pump& pump() const { return pump_; }
    void PumpFor(milliseconds d);
    bool PumpUntil(const std::function<bool()>& done, milliseconds timeout);

    std::unique_ptr<Client> Connect(const std::string& from = "127.0.0.1");
    // Connects and sends one request.
    std::unique_ptr<Client> Request(std::string_view request, const std::string& from = "127.0.0.1");
    // Opens a stream and waits for the reply header.
    std::unique_ptr<Client> OpenStream(std::string_view target, const std::string& from = "127.0.0.1");

    // The connection thread that serves this client's request, once it is
    // listed (null when it does not show up within the timeout).
    std::shared_ptr<TMyServerSendThread> ConnectionOf(const Client& client, milliseconds timeout = milliseconds(3000));
    // The channel of a stream from this address (the first of the kind its
    // contact lists), once it is served (null when it is not within the timeout).
    ViewerChannelPtr ChannelOf(const std::string& address, ChannelKind kind, milliseconds timeout = milliseconds(3000));

    // Contacts whose Address is exactly address.
    std::vector<CContact*> ContactsAt(const std::string& address);

    std::filesystem::path ContactsFile() const { return dir / "contacts.tbl"; }
    std::filesystem::path LogFile() const { return dir / "errors.log"; }

    test::ScopedTempFolder dir;
    MainLoop loop;
    CContactList contacts;
    ContactsSaver saver;  // writes ContactsFile() when a registration asks
    RecordingView view;
    int selection_saves = 0;
    ActiveConnections list;
    CChat chat;
    TestHost host;
    std::atomic<bool> operator_online{false};  // what chat streams report
    std::unique_ptr<ViewerServer> server;

private:
    Pump pump_;
};

// The stream reply header up to its date, and after it.
inline constexpr std::string_view kReplyStart = "HTTP/1.0 200 OK\r\nDate: ";

}  // namespace halvora::spine
