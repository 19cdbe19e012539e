/*
 * Wraps one connected IPv4 TCP descriptor. The constructor records both endpoints once, and the
 * SendOnce overloads funnel into a single sendmsg that clears the connected flag on a hard error.
 * Reads go through poll and recv, and PeerGone probes for a closed peer without blocking. Shutdown
 * clears the flag and shuts the socket down from any thread, while only the destructor closes the
 * descriptor.
 */
#include "platform/net/ClientSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>

namespace halvora {
namespace {

std::string AddressText(const sockaddr_in& addr) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return text;
}

}  // namespace

ClientSocket::ClientSocket(int fd) : fd_(fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // When getpeername fails, for example because the peer already reset, the address stays empty
    // and the port 0.
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        remote_address_ = AddressText(addr);
        remote_port_ = ntohs(addr.sin_port);
    }
    addr = sockaddr_in{};
    len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        local_address_ = AddressText(addr);
        local_port_ = ntohs(addr.sin_port);
    }
}

ClientSocket::~ClientSocket() { ::close(fd_); }

long ClientSocket::SendOnce(const void* data, std::size_t length) { return SendOnce(data, length, nullptr, 0); }

long ClientSocket::SendOnce(const void* first, std::size_t first_length, const void* second,
                            std::size_t second_length) {
    const iovec parts[2] = {{const_cast<void*>(first), first_length}, {const_cast<void*>(second), second_length}};
    // An empty second buffer is left out of the message, so the single-buffer overload sends one
    // iovec.
    return SendOnce(parts, second_length > 0 ? 2 : 1);
}

long ClientSocket::SendOnce(const iovec* parts, std::size_t count) {
    if (!Connected()) {
        return -1;
    }
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts);
    message.msg_iovlen = count;
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE, which then
        // takes the failure branch below.
        const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        // When the send would block, 0 is returned and the connection stays marked connected.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        connected_.store(false, std::memory_order_release);
        return -1;
    }
}

bool ClientSocket::WaitForData(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        // A retry after EINTR waits the full timeout again, not the time that remains.
        const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (r >= 0) {
            return r > 0;
        }
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waiting for the request");
        }
    }
}

std::size_t ClientSocket::ReadOnce(void* buffer, std::size_t length) {
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, length, 0);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "reading the request");
        }
    }
}

bool ClientSocket::PeerGone() {
    if (!Connected()) {
        return true;
    }
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) {
        return false;
    }
    if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        return true;
    }
    // Bytes after the request (the rest of a long one) are read and dropped;
    // the end of the stream after them is what counts.
    char sink[4096];
    const ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
    // A read of 0 is end of stream. A real error other than would-block or interruption also
    // counts as gone, while bytes read mean the peer is still there.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void ClientSocket::ShutdownSend() { ::shutdown(fd_, SHUT_WR); }

void ClientSocket::Shutdown() {
    connected_.store(false, std::memory_order_release);
    ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace halvora
