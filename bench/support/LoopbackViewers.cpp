/*
 * Runs a real viewer server and many loopback viewer connections inside one process for the
 * benchmarks. ServerUnderTest opens a ViewerServer, builds a MediaPump over its channels and runs
 * the server's main loop on a thread of its own until destruction. LoopbackViewers connects count
 * sockets, sends each the request and registers them with one epoll set; Start launches a reader
 * thread that gathers each viewer's bytes, skips the reply header up to the blank line and splits
 * the rest into packets for the sink. ComputePercentiles picks the median and 99th percentile by
 * index from a sorted copy.
 */
#include "bench/support/LoopbackViewers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "platform/net/TServerSocket.h"
#include "platform/process/OpenFileLimit.h"

namespace halvora::bench {

ServerUnderTest::ServerUnderTest() {
    // A send to a viewer that has already closed then fails with an error instead of ending the
    // whole process.
    std::signal(SIGPIPE, SIG_IGN);
    // One process holds both ends of every loopback connection, so N viewers need about 2N
    // descriptors.
    RaiseOpenFileLimit();
    server_ = std::make_unique<ViewerServer>(ConnectionContext{&contacts_, nullptr, nullptr, &host_});
    // Port 0 lets the system choose a free port; Port() reads back the bound one.
    server_->SetPort(0);
    server_->Open();
    pump_ = std::make_unique<MediaPump>(encoder_, server_->Channels());
    // Started last, so the server and pump it serves already exist.
    main_thread_ = std::thread([this] { loop_.Run(); });
}

ServerUnderTest::~ServerUnderTest() {
    // The server is closed on its own loop's thread before the loop quits, and join waits for both
    // before the members are destroyed.
    loop_.Post([this] {
        server_->Close();
        loop_.Quit();
    });
    main_thread_.join();
}

// Connects one socket at a time; a socket that fails to open or connect leaves its slot at fd -1
// and is not counted in connected_.
LoopbackViewers::LoopbackViewers(int port, int count, std::string request) {
    epoll_ = epoll_create1(0);
    viewers_.resize(static_cast<std::size_t>(count));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (fd >= 0)
                close(fd);
            continue;
        }
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        viewers_[static_cast<std::size_t>(i)].fd = fd;
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The slot index travels with the event, so ReadLoop finds its Viewer without a search.
        ev.data.u32 = static_cast<std::uint32_t>(i);
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
        ++connected_;
    }
}

LoopbackViewers::~LoopbackViewers() {
    // The reader notices within one 20 ms epoll timeout; the sockets are closed only after the
    // join, so the reader never uses a closed descriptor.
    stop_ = true;
    if (reader_.joinable())
        reader_.join();
    for (Viewer& v : viewers_) {
        if (v.fd >= 0)
            close(v.fd);
    }
    close(epoll_);
}

bool LoopbackViewers::Start(PacketSink sink, std::chrono::seconds limit) {
    // Set before the thread starts, so the reader always sees the sink.
    sink_ = std::move(sink);
    reader_ = std::thread([this] { ReadLoop(); });
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        // Counts only connected viewers: with 1000 asked for and 990 connected, 990 reply headers
        // are enough.
        if (streaming_.load() >= connected_)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return streaming_.load() >= connected_;
}

void LoopbackViewers::ReadLoop() {
    std::vector<epoll_event> events(1024);
    // Each recv takes at most 64 KiB; epoll is level-triggered, so any rest is reported by the
    // next wait.
    std::vector<char> chunk(1 << 16);
    while (!stop_) {
        const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 20);
        // One time stamp serves every event of this wait.
        const auto now = Clock::now();
        for (int e = 0; e < n; ++e) {
            const int index = static_cast<int>(events[static_cast<std::size_t>(e)].data.u32);
            Viewer& v = viewers_[static_cast<std::size_t>(index)];
            const ssize_t r = recv(v.fd, chunk.data(), chunk.size(), 0);
            // End of stream or error: the socket leaves the epoll set but stays open until the
            // destructor.
            if (r <= 0) {
                epoll_ctl(epoll_, EPOLL_CTL_DEL, v.fd, nullptr);
                continue;
            }
            // An empty buffer means the bytes just read begin a new packet.
            if (v.buffer.empty())
                v.packet_start = now;
            v.buffer.append(chunk.data(), static_cast<std::size_t>(r));
            Consume(index, now);
        }
    }
}

// Example: a 40-byte reply header leaves pos at 44; a packet header with Length 10 then needs 14
// bytes, so pos becomes 58, and a partial packet after it waits in the buffer for the next chunk.
void LoopbackViewers::Consume(int index, Clock::time_point now) {
    Viewer& v = viewers_[static_cast<std::size_t>(index)];
    std::size_t pos = 0;
    if (!v.header_done) {
        const auto end = v.buffer.find("\r\n\r\n");
        if (end == std::string::npos)
            return;
        v.header_done = true;
        ++streaming_;
        pos = end + 4;
        v.packet_start = now;
    }
    while (v.buffer.size() - pos >= 4) {
        const auto h = PacketHeader::Parse(reinterpret_cast<const std::uint8_t*>(v.buffer.data() + pos));
        // The payload is not complete yet; keep it for the next chunk.
        if (v.buffer.size() - pos - 4 < h.Length)
            break;
        if (sink_)
            sink_(index, h, reinterpret_cast<const std::uint8_t*>(v.buffer.data() + pos + 4), v.packet_start);
        pos += 4 + h.Length;
        v.packet_start = now;  // a packet that starts in this chunk began arriving now
    }
    v.buffer.erase(0, pos);
}

// Takes its own copy, so sorting leaves the caller's order alone. Example: 200 values give the
// median at index 100 and p99 at index min(199, 198) = 198; one value gives index 0 for both; an
// empty sample gives zeros.
Percentiles ComputePercentiles(std::vector<double> values) {
    Percentiles p;
    if (values.empty())
        return p;
    std::sort(values.begin(), values.end());
    p.median = values[values.size() / 2];
    p.p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
    return p;
}

}  // namespace halvora::bench
