/*
 * Runs a ViewerServer on a free port inside the test process, with the test's thread adopted as
 * the main loop's thread and the contacts, saver, connections list, chat and TestHost wired in
 * before it opens. Every wait goes through PumpFor or PumpUntil, which run the main loop, so what
 * connection threads post is served while the test waits. ConnectionOf and ChannelOf keep pumping
 * until the server lists the client's thread or a served channel. Teardown closes the server
 * before it stops the saver.
 */
#include "tests/spine/LiveServer.h"

#include <mutex>

#include "common/CLog.h"

namespace halvora::spine {

LiveServer::LiveServer(int max_threads)
    : saver(contacts, ContactsFile()), list(contacts, view, [this] { ++selection_saves; }), chat(contacts, list, view),
      host(loop, contacts, list, chat) {
    saver.Enable();
    // PumpFor and PumpUntil later run the loop on this same thread.
    loop.AdoptCurrentThread();
    CLog::Instance().SetFolder(dir.Path());
    // The third context entry is null; operator_online is passed by address, so a test can flip it
    // while streams run.
    server = std::make_unique<ViewerServer>(ConnectionContext{&contacts, &saver, nullptr, &host}, &operator_online);
    // Port 0 lets the system pick a free port, and Port() reads the bound one back.
    server->SetPort(0);
    if (max_threads > 0) {
        server->Socket().SetMaxThreads(max_threads);
    }
    server->Open();
    pump_ = [this](milliseconds d) { PumpFor(d); };
}

LiveServer::~LiveServer() {
    // The server is closed and released before the saver stops, because the connection context
    // holds the saver.
    server->Close();
    server.reset();
    saver.Stop();
}

void LiveServer::PumpFor(milliseconds d) {
    // A predicate that never holds makes RunUntil run for the whole duration.
    loop.RunUntil([] { return false; }, d);
}

bool LiveServer::PumpUntil(const std::function<bool()>& done, milliseconds timeout) {
    return loop.RunUntil(done, timeout);
}

std::unique_ptr<Client> LiveServer::Connect(const std::string& from) { return std::make_unique<Client>(Port(), from); }

std::unique_ptr<Client> LiveServer::Request(std::string_view request, const std::string& from) {
    auto client = Connect(from);
    client->Send(request);
    return client;
}

std::unique_ptr<Client> LiveServer::OpenStream(std::string_view target, const std::string& from) {
    // Waits up to five seconds for the blank line that ends the reply header, and returns the
    // client whether or not it came.
    auto client = Request("GET /" + std::string(target) + " HTTP/1.0\r\n\r\n", from);
    client->WaitFor(
        pump_, [](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }, milliseconds(5000));
    return client;
}

std::shared_ptr<TMyServerSendThread> LiveServer::ConnectionOf(const Client& client, milliseconds timeout) {
    const int port = client.LocalPort();
    std::shared_ptr<TMyServerSendThread> found;
    PumpUntil(
        [&] {
            for (const auto& t : server->ConnectionThreads()) {
                // Local port and source address together pick out one client, since several
                // clients can come from the same address.
                if (t->PeerPort() == port && t->PeerAddress() == client.From()) {
                    found = t;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

ViewerChannelPtr LiveServer::ChannelOf(const std::string& address, ChannelKind kind, milliseconds timeout) {
    ViewerChannelPtr found;
    PumpUntil(
        [&] {
            const ViewerChannel* listed = nullptr;
            {
                // The contacts are locked before each contact's channel list, and a channel
                // without a waker is passed over.
                std::lock_guard guard(contacts);
                for (int i = 0; i < contacts.Count() && listed == nullptr; ++i) {
                    CContact* c = contacts.Items(i);
                    std::lock_guard channels(c->Channels);
                    for (int k = 0; c->Address == address && k < c->Channels.Count(); ++k) {
                        if (c->Channels.Items(k)->Kind() == kind && c->Channels.Items(k)->Waker() != nullptr) {
                            listed = c->Channels.Items(k);
                            break;
                        }
                    }
                }
            }
            // Shared through the registry (never under the contacts lock), so
            // the channel stays alive while the test writes to it even if its
            // stream ends meanwhile.
            found = listed == nullptr ? nullptr : server->Channels().Find(listed);
            return found != nullptr;
        },
        timeout);
    return found;
}

std::vector<CContact*> LiveServer::ContactsAt(const std::string& address) {
    std::vector<CContact*> out;
    std::lock_guard guard(contacts);
    for (int i = 0; i < contacts.Count(); ++i) {
        if (contacts.Items(i)->Address == address) {
            out.push_back(contacts.Items(i));
        }
    }
    return out;
}

}  // namespace halvora::spine
