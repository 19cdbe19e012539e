#pragma once

#include <pthread.h>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/ClientSocket.h"

namespace halvora {

class TServerSocket;

// The base of a connection thread: one per accepted connection, never reused,
// alive while it reads the connection's request and answers it. The server
// starts it and lists it; after ClientExecute returns the connection is closed
// (unless the thread gave its socket away) and OnFinished runs.
class TServerClientThread : public std::enable_shared_from_this<TServerClientThread> {
public:
    explicit TServerClientThread(std::unique_ptr<ClientSocket> socket);
    virtual ~TServerClientThread();
    TServerClientThread(const TServerClientThread&) = delete;
    TServerClientThread& operator=(const TServerClientThread&) = delete;

    // The connection's socket; valid until the thread gives it away.
    ClientSocket& Socket() { return *socket_; }
    const ClientSocket& Socket() const { return *socket_; }
    // The peer, as accepted; safe from any thread, also after the socket was
    // given away.
    const std::string& PeerAddress() const { return peer_address_; }
    int PeerPort() const { return peer_port_; }

    // The stop request. Safe from any thread: the socket is shut down, which
    // makes a blocked read, wait or send return.
    void Terminate();
    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }

protected:
    // The connection's whole life on its own thread.
    virtual void ClientExecute() = 0;
    // Called on the connection's thread after the connection was closed.
    virtual void OnFinished() {}
    // Gives the socket to whoever serves the connection from now on; the
    // thread no longer closes it, nor a stop request shut it down. Null once
    // stopped.
    std::unique_ptr<ClientSocket> TakeSocket();

private:
    friend class TServerSocket;
    void Run();

    std::mutex socket_mutex_;  // guards the hand-over of socket_ against Terminate
    std::unique_ptr<ClientSocket> socket_;
    bool socket_given_ = false;  // guarded by socket_mutex_
    std::atomic<bool> terminated_{false};
    const std::string peer_address_;
    const int peer_port_;
};

using ServerThreadPtr = std::shared_ptr<TServerClientThread>;

// The listening socket: an IPv4 listener on all interfaces, an accept thread,
// and one short-lived thread per accepted connection.
class TServerSocket {
public:
    // Makes the connection thread for an accepted socket (OnGetThread). A throw,
    // or null, leaves the connection without a thread: it is closed at once.
    using GetThreadFn = std::function<ServerThreadPtr(std::unique_ptr<ClientSocket>& socket)>;
    // Told when a connection could not get a thread (the text says why).
    using RefusedFn = std::function<void(const std::string& why)>;

    TServerSocket(GetThreadFn get_thread, RefusedFn on_refused);
    ~TServerSocket();
    TServerSocket(const TServerSocket&) = delete;
    TServerSocket& operator=(const TServerSocket&) = delete;

    void SetPort(int port) { port_ = port; }
    int Port() const { return port_; }
    // The port actually bound (differs from Port() only when Port() is 0).
    int BoundPort() const { return bound_port_.load(); }

    // Starts listening and accepting. Throws std::system_error (for example
    // when the port is in use); the server then stays closed.
    void Open();
    // Stops accepting, tells every connection thread to stop (its socket is
    // shut down) and joins them all. Any thread.
    void Close();
    bool IsOpen() const { return open_.load(); }

    // Throws what Open would throw if it bound `port` now (in use, no
    // privilege), without listening: a server can learn that a new port will
    // not open before it closes the one it serves on.
    static void CheckPortCanBind(int port);

    // Connection threads still running.
    int LiveThreads() const;
    // The connection threads running now, as a snapshot: each stays valid
    // while the caller holds the pointer.
    std::vector<ServerThreadPtr> Threads() const;

    // Connections beyond this many running threads are closed at once.
    void SetMaxThreads(int max_threads) { max_threads_.store(max_threads); }

private:
    static void* ThreadEntry(void* arg);
    void AcceptLoop();
    void ThreadEnded(TServerClientThread* thread);
    // Joins the threads that have ended (each is at most finishing its exit).
    void JoinFinished();

    const GetThreadFn get_thread_;
    const RefusedFn on_refused_;

    int port_ = 80;
    std::atomic<int> bound_port_{0};
    std::atomic<bool> open_{false};
    int listen_fd_ = -1;
    std::thread accept_thread_;

    mutable std::mutex mutex_;          // guards the fields below; innermost
    std::vector<ServerThreadPtr> all_;  // every thread still running
    int unfinished_ = 0;                // threads started and not yet ended
    std::vector<pthread_t> finished_;   // ended, not yet joined
    std::condition_variable all_ended_;

    std::atomic<int> max_threads_{16384};
};

}  // namespace halvora
