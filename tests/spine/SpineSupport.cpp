/*
 * Provides socket and file helpers for the spine tests: a loopback TCP client that binds a chosen
 * 127.x.y.z source address so the server sees it as a different viewer machine, a held listening
 * socket, a free-port search, log-line helpers and the packet header encoder. A Client connects in
 * its constructor, then Send writes to the server, while Poll, WaitFor and WaitForEof read without
 * blocking into one growing received buffer. The waits alternate Poll with a caller-supplied Pump,
 * so an in-process server gets its loop run between reads. Close can be called more than once, and
 * the destructor calls it.
 */
#include "tests/spine/SpineSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace halvora::spine {
namespace {

// Port 0 lets bind pick any port. Anything inet_pton rejects, a host name included, throws
// invalid_argument instead of being resolved.
sockaddr_in Loopback(const std::string& address, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        throw std::invalid_argument("not an IPv4 address: " + address);
    }
    return addr;
}

}  // namespace

// Splits at each line feed. A final line feed adds no empty last line, but an empty line in the
// middle is kept: "a\n\nb\n" gives "a", "", "b". Empty text gives no lines.
std::vector<std::string> FileLines(const std::filesystem::path& file) {
    const std::string text = ReadFileBytes(file);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Checks only the shape of the stamp: each '9' in kShape accepts any digit and every other
// character must match exactly, so "99/99/99 99:99:99 " itself passes.
bool HasLogStamp(std::string_view line) {
    // MM/DD/YY HH:MM:SS and a space
    static constexpr std::string_view kShape = "99/99/99 99:99:99 ";
    if (line.size() < kShape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const char want = kShape[i];
        const char got = line[i];
        if (want == '9' ? (got < '0' || got > '9') : got != want) {
            return false;
        }
    }
    return true;
}

// The pump for a server in another process, which needs nothing but the time to pass.
void SleepPump(milliseconds d) { std::this_thread::sleep_for(d); }

// Binds to from with port 0 before connecting, so the server sees from as the peer address. On
// failure errno is saved before close, which may change it, and the descriptor is closed before
// the throw.
Client::Client(int port, const std::string& from, const std::string& to) : from_(from) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    const sockaddr_in local = Loopback(from, 0);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int err = errno;
        ::close(fd_);
        throw std::system_error(err, std::generic_category(), "bind " + from);
    }
    const sockaddr_in remote = Loopback(to, port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        const int err = errno;
        ::close(fd_);
        throw std::system_error(err, std::generic_category(), "connect " + to + ":" + std::to_string(port));
    }
}

Client::~Client() { Close(); }

// Loops because send may take only part of the buffer; EINTR is retried. MSG_NOSIGNAL turns a
// write to a closed connection into an error instead of SIGPIPE.
void Client::Send(std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "send");
        }
        sent += static_cast<std::size_t>(n);
    }
}

void Client::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

// fd_ = -1 makes a second call, such as the one from the destructor, do nothing. Linger on with a
// zero timeout makes close send a reset instead of a normal end.
void Client::Close(bool abortive) {
    if (fd_ < 0) {
        return;
    }
    if (abortive) {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd_);
    fd_ = -1;
}

// 0 when the client is closed or getsockname fails.
int Client::LocalPort() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    return ntohs(addr.sin_port);
}

// Drains everything already queued, since MSG_DONTWAIT never blocks. A zero read means the server
// closed; any error other than EINTR or "would block", a reset among them, also ends the stream.
void Client::Poll() {
    if (fd_ < 0 || eof_) {
        return;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            received_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            eof_ = true;
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            eof_ = true;  // a reset ends the stream as well
        }
        return;
    }
}

// pred is checked once more on the way out, so bytes read by the last Poll before the deadline
// still count. End of stream returns at once, because no more data can come.
bool Client::WaitFor(const Pump& pump, const std::function<bool(const std::string&)>& pred, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Poll();
        if (pred(received_)) {
            return true;
        }
        if (eof_ || std::chrono::steady_clock::now() >= deadline) {
            return pred(received_);
        }
        // Runs the server for 5 ms between reads; with SleepPump it only sleeps.
        pump(milliseconds(5));
    }
}

// Ready once at least count bytes have arrived, header included.
bool Client::WaitForBytes(const Pump& pump, std::size_t count, milliseconds timeout) {
    return WaitFor(
        pump, [count](const std::string& r) { return r.size() >= count; }, timeout);
}

// Only the end of the connection counts here, whatever was or was not received.
bool Client::WaitForEof(const Pump& pump, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Poll();
        if (eof_) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pump(milliseconds(5));
    }
}

// The header keeps its closing blank line, so Header() + Body() is exactly what was received once
// a header end exists.
std::string Client::Header() const {
    const auto end = received_.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : received_.substr(0, end + 4);
}

std::string Client::Body() const {
    const auto end = received_.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : received_.substr(end + 4);
}

// The Client constructor throws system_error when connect fails; the probe connection is closed
// again as it leaves scope.
bool PortAccepts(int port) {
    try {
        Client probe(port);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Backlog 4. getsockname reads back the port the kernel chose when 0 was asked for.
ListeningSocket::ListeningSocket(int port, const std::string& address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "listening socket");
    }
    sockaddr_in addr = Loopback(address, port);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "listening on " + address + ":" + std::to_string(port));
    }
    port_ = ntohs(addr.sin_port);
}

ListeningSocket::~ListeningSocket() { ::close(fd_); }

// Starting from pid * 7919, taken modulo 12000, gives ports 20000 to 31999. With pid 100 the start
// is 791900 % 12000 = 11900, so port 31900, then 31901, wrapping to 20000 after 31999. The port is
// closed again before it is returned, so it can still be taken before the caller binds it.
int FreePort() {
    // Ports below the kernel's ephemeral range (32768 and up here): a port
    // handed out from inside it can be taken by any test's outgoing connection
    // before the server under test binds it. Each process starts at its own
    // place in the range and moves on, so parallel tests rarely pick the same
    // port, and one that is bound already is passed over.
    constexpr int kFirst = 20000;
    constexpr int kCount = 12000;
    static std::atomic<unsigned> next{static_cast<unsigned>(::getpid()) * 7919u};
    for (int attempt = 0; attempt < kCount; ++attempt) {
        const int port = kFirst + static_cast<int>(next.fetch_add(1) % kCount);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(), "finding a free port");
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr = Loopback("127.0.0.1", port);
        // Binding the wildcard address reports a port as taken when it is held on any local
        // address.
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free) {
            return port;
        }
    }
    // Reached only after every port in the range failed to bind.
    throw std::runtime_error("finding a free port: none below the ephemeral range");
}

// Length goes low byte first, then key, kind and payload; it is not checked against
// payload.size(). Length 300 gives 2C 01.
std::string PacketBytes(std::uint16_t length, std::uint8_t key, std::uint8_t kind, std::string_view payload) {
    std::string out;
    out.push_back(static_cast<char>(length & 0xFF));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(key));
    out.push_back(static_cast<char>(kind));
    out.append(payload);
    return out;
}

}  // namespace halvora::spine
