#include "platform/net/TServerSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace halvora {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kDefaultStack = 1024 * 1024;  // sanitizers need room for their own frames
#else
constexpr std::size_t kDefaultStack = 128 * 1024;
#endif

}  // namespace

void* TServerSocket::ThreadEntry(void* arg) {
    auto taken = std::unique_ptr<std::pair<ServerThreadPtr, TServerSocket*>>(
        static_cast<std::pair<ServerThreadPtr, TServerSocket*>*>(arg));
    ServerThreadPtr self = std::move(taken->first);
    TServerSocket* server = taken->second;
    TServerClientThread* raw = self.get();
    self->Run();
    // Our own reference goes before the server is told, so the object is gone
    // (or held only by Close's list) when Close() goes on.
    self.reset();
    server->ThreadEnded(raw);
    return nullptr;
}

TServerClientThread::TServerClientThread(std::unique_ptr<ClientSocket> socket)
    : socket_(std::move(socket)), peer_address_(socket_->RemoteAddress()), peer_port_(socket_->RemotePort()) {}

TServerClientThread::~TServerClientThread() = default;

void TServerClientThread::Terminate() {
    terminated_.store(true, std::memory_order_release);
    std::lock_guard guard(socket_mutex_);
    if (!socket_given_) {
        socket_->Shutdown();
    }
}

std::unique_ptr<ClientSocket> TServerClientThread::TakeSocket() {
    std::lock_guard guard(socket_mutex_);
    if (Terminated() || socket_given_) {
        return nullptr;
    }
    socket_given_ = true;
    return std::move(socket_);
}

void TServerClientThread::Run() {
    try {
        ClientExecute();
    } catch (...) {
        // Each handler inside ClientExecute guards and logs its own failures;
        // whatever still escapes only ends this connection.
    }
    {
        std::lock_guard guard(socket_mutex_);
        if (!socket_given_) {
            socket_->Shutdown();
        }
    }
    try {
        OnFinished();
    } catch (...) {
    }
}

TServerSocket::TServerSocket(GetThreadFn get_thread, RefusedFn on_refused)
    : get_thread_(std::move(get_thread)), on_refused_(std::move(on_refused)) {}

TServerSocket::~TServerSocket() { Close(); }

namespace {

// A socket bound to `port` on every IPv4 interface, as the listener binds it;
// throws std::system_error when it cannot be bound.
int BindListener(int port) {
    if (port < 0 || port > 65535) {
        throw std::system_error(EINVAL, std::generic_category(), "port " + std::to_string(port));
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), "Could not bind port " + std::to_string(port));
    }
    return fd;
}

}  // namespace

void TServerSocket::CheckPortCanBind(int port) { ::close(BindListener(port)); }

void TServerSocket::Open() {
    if (open_) {
        return;
    }
    const int fd = BindListener(port_);
    if (::listen(fd, SOMAXCONN) != 0) {
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), "listen");
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    bound_port_ = ntohs(bound.sin_port);
    listen_fd_ = fd;
    open_ = true;
    accept_thread_ = std::thread([this] { AcceptLoop(); });
}

void TServerSocket::AcceptLoop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: give running connections a moment to end.
                if (on_refused_) {
                    on_refused_(std::strerror(errno));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (!open_) {
                    return;
                }
                continue;
            }
            return;  // the listener was shut down by Close()
        }
        JoinFinished();
        auto socket = std::make_unique<ClientSocket>(fd);
        bool too_many = false;
        {
            std::lock_guard guard(mutex_);
            too_many = static_cast<int>(all_.size()) >= max_threads_.load();
        }
        if (too_many) {
            // Told without the lock: the callback writes the log, whose lock is
            // the innermost of all.
            socket.reset();
            if (on_refused_) {
                on_refused_("too many connections (" + std::to_string(max_threads_.load()) + ")");
            }
            continue;
        }
        ServerThreadPtr thread;
        try {
            thread = get_thread_(socket);
        } catch (const std::exception& e) {
            if (on_refused_) {
                on_refused_(e.what());
            }
            continue;  // the socket is closed with its owner
        }
        if (!thread) {
            continue;
        }
        {
            std::lock_guard guard(mutex_);
            all_.push_back(thread);
            ++unfinished_;
        }
        // Joinable: a thread that ended is joined by the accept loop or by
        // Close(), so none runs on after Close() has returned.
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kDefaultStack);
        auto arg = std::make_unique<std::pair<ServerThreadPtr, TServerSocket*>>(thread, this);
        pthread_t id;
        const int rc = pthread_create(&id, &attr, &ThreadEntry, arg.get());
        pthread_attr_destroy(&attr);
        if (rc == 0) {
            arg.release();  // the new thread owns it now
            continue;
        }
        // No thread: the connection is closed.
        thread->Terminate();
        {
            std::lock_guard guard(mutex_);
            all_.erase(std::find(all_.begin(), all_.end(), thread));
            --unfinished_;
        }
        if (on_refused_) {
            on_refused_(std::string("could not start a thread: ") + std::strerror(rc));
        }
    }
}

void TServerSocket::ThreadEnded(TServerClientThread* thread) {
    ServerThreadPtr gone;
    {
        std::lock_guard guard(mutex_);
        auto it =
            std::find_if(all_.begin(), all_.end(), [thread](const ServerThreadPtr& p) { return p.get() == thread; });
        if (it != all_.end()) {
            gone = std::move(*it);
            all_.erase(it);
        }
    }
    // The object is destroyed here, outside the server's lock (its queue has a
    // lock of its own), unless a walk still holds it.
    gone.reset();
    // Threads that ended before this one are joined here, so that ended threads
    // do not keep their stacks while no connection comes in; only the last one
    // waits for the accept loop or Close().
    JoinFinished();
    // Counted down and announced under one hold of the mutex: Close() cannot see
    // the last thread gone, return and let the server be destroyed while this
    // notify is still under way. What is left of the thread after this is its
    // exit, which Close() waits for by joining it.
    std::lock_guard guard(mutex_);
    finished_.push_back(pthread_self());
    --unfinished_;
    all_ended_.notify_all();
}

void TServerSocket::JoinFinished() {
    std::vector<pthread_t> finished;
    {
        std::lock_guard guard(mutex_);
        finished.swap(finished_);
    }
    for (pthread_t id : finished) {
        pthread_join(id, nullptr);
    }
}

int TServerSocket::LiveThreads() const {
    std::lock_guard guard(mutex_);
    return static_cast<int>(all_.size());
}

std::vector<ServerThreadPtr> TServerSocket::Threads() const {
    std::lock_guard guard(mutex_);
    return all_;
}

void TServerSocket::Close() {
    if (!open_.exchange(false)) {
        return;
    }
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (accept_thread_.joinable()) {
        accept_thread_.join();
    }
    ::close(listen_fd_);
    listen_fd_ = -1;

    // Every thread still listed is told to stop: its socket is shut down, so
    // whatever it waits for returns at once.
    std::vector<ServerThreadPtr> running;
    {
        std::lock_guard guard(mutex_);
        running = all_;
    }
    for (const ServerThreadPtr& t : running) {
        t->Terminate();
    }
    running.clear();
    {
        std::unique_lock lock(mutex_);
        all_ended_.wait(lock, [this] { return unfinished_ == 0; });
    }
    // Every thread has said it ended; joining waits for the rest of its exit.
    JoinFinished();
}

}  // namespace halvora
