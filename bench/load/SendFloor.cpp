// Loopback send floor: what one write to a viewer's socket costs on this
// machine, with nothing of the program around it.
//
// N loopback TCP connections; a reader process drains them all (epoll), and
// this process writes R records a second of S bytes to each, every record its
// own write, as the sender threads do when records come one at a time.
// Printed: writes a second, this process's CPU (user+sys per wall second,
// which on loopback includes the kernel's delivery to the reader) and CPU
// microseconds per write. viewers x records a second x this figure is the
// least CPU any server that writes each record when it is made can cost here;
// the load tool's figures sit above it.
//
// Usage: send_floor [--viewers N] [--rate R] [--size S] [--seconds T]
//        (default 1000 viewers, 14 records a second, 600 bytes, 8 s)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/load/OwnCpu.h"

namespace {

void Drain(const std::vector<int>& fds) {
    const int ep = ::epoll_create1(0);
    for (std::size_t i = 0; i < fds.size(); ++i) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = static_cast<std::uint32_t>(i);
        ::epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &e);
    }
    epoll_event events[1024];
    char sink[65536];
    for (;;) {
        const int n = ::epoll_wait(ep, events, 1024, -1);
        for (int k = 0; k < n; ++k) {
            if (::recv(fds[events[k].data.u32], sink, sizeof sink, 0) <= 0) {
                ::_exit(0);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int viewers = 1000;
    double rate = 14;
    int size = 600;
    int seconds = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&] { return i + 1 < argc ? std::atof(argv[++i]) : 0.0; };
        if (a == "--viewers")
            viewers = static_cast<int>(value());
        else if (a == "--rate")
            rate = value();
        else if (a == "--size")
            size = static_cast<int>(value());
        else if (a == "--seconds")
            seconds = static_cast<int>(value());
        else {
            std::fprintf(stderr, "usage: send_floor [--viewers N] [--rate R] [--size S] [--seconds T]\n");
            return 2;
        }
    }
    if (viewers < 1 || rate <= 0 || size < 1 || seconds < 1) {
        std::fprintf(stderr, "send_floor: every figure must be above 0\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 4096);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> readers;
    std::vector<int> writers;
    for (int i = 0; i < viewers; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        if (c < 0 || ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::fprintf(stderr, "send_floor: connection %d failed (descriptor limit?)\n", i);
            return 1;
        }
        readers.push_back(c);
        writers.push_back(::accept(listener, nullptr, nullptr));
    }
    const pid_t reader = ::fork();
    if (reader == 0) {
        for (const int fd : writers)
            ::close(fd);  // the other ends are the writer's alone
        Drain(readers);
    }
    for (const int fd : readers)
        ::close(fd);

    const std::vector<char> record(static_cast<std::size_t>(size), 'x');
    const auto period = std::chrono::duration<double>(1.0 / rate);
    const double cpu0 = halvora::bench::OwnCpuSeconds();
    long writes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto next = t0;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds)) {
        for (const int fd : writers) {
            writes += ::send(fd, record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
        }
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = halvora::bench::OwnCpuSeconds() - cpu0;
    std::printf("viewers %d, %.1f records a second of %d bytes, %d s\n", viewers, rate, size, seconds);
    std::printf("writes           %.0f a second\n", static_cast<double>(writes) / wall);
    std::printf("process CPU      %.3f cores\n", cpu / wall);
    std::printf("per write        %.2f us of CPU\n", writes > 0 ? cpu * 1e6 / static_cast<double>(writes) : 0.0);
    std::fflush(stdout);
    for (const int fd : writers)
        ::close(fd);
    ::waitpid(reader, nullptr, 0);
    return 0;
}
