#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "media/ChannelRegistry.h"
#include "platform/net/TServerSocket.h"
#include "server/StreamSenders.h"
#include "server/TMyServerSendThread.h"
#include "server/TrustedProxies.h"
#include "server/ViewerLimits.h"

namespace halvora {

// The broadcast server (the main window's ServerSocket1 and its OnGetThread
// handler): the listening socket with its short-lived connection threads, the
// sender threads that serve the streams, and the registry of viewer channels
// through which the producers reach the streams.
class ViewerServer {
public:
    // context.senders is set by the server; operator_online is what chat
    // streams report ("~online" while true), written by the owner on the main
    // thread; it outlives the server.
    ViewerServer(const ConnectionContext& context, const std::atomic<bool>* operator_online = nullptr);
    ~ViewerServer();

    void SetPort(int port) { socket_.SetPort(port); }
    // The proxies whose X-Forwarded-For names the viewer. Set while the
    // server is closed (connection threads read it without a lock).
    void SetTrustedProxies(TrustedProxies proxies) { trusted_ = std::move(proxies); }
    const TrustedProxies& Trusted() const { return trusted_; }
    int Port() const { return socket_.Port(); }
    int BoundPort() const { return socket_.BoundPort(); }
    // Starts listening and serving. Throws std::system_error when the port
    // cannot be opened.
    void Open();
    // Stops accepting, ends every connection and stream, and joins every
    // thread. Any thread; the server may be opened again afterwards.
    void Close();
    bool IsOpen() const { return socket_.IsOpen(); }

    // OnGetThread: the connection thread for an accepted socket.
    ServerThreadPtr ServerSocket1GetThread(std::unique_ptr<ClientSocket>& socket);

    // The channels of the streams being served: what the producers write to.
    ChannelRegistry& Channels() { return channels_; }
    // Connection threads running (reading a request or sending a reply).
    int LiveThreads() const { return socket_.LiveThreads(); }
    // Those threads, as a snapshot; each stays valid while its pointer is held.
    std::vector<std::shared_ptr<TMyServerSendThread>> ConnectionThreads() const;
    // Streams being served.
    std::size_t Streams() const;

    TServerSocket& Socket() { return socket_; }

private:
    void Refused(const std::string& why);

    ChannelRegistry channels_;
    ViewerLimits limits_;
    TrustedProxies trusted_;
    ConnectionContext context_;
    const SenderLoop::Context sender_context_;
    std::unique_ptr<StreamSenders> senders_;  // while open
    TServerSocket socket_;
    // A connection flood must not flood the log: at most one line a second.
    std::atomic<long long> last_refusal_log_ms_{-1000000};
    std::atomic<long> refused_since_log_{0};
};

}  // namespace halvora
