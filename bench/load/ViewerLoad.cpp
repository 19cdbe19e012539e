// Viewer population load tool.
//
// Drives the real program the way a crowd of viewers does: for each N it starts
// a fresh `halvora --headless --test-pattern --camera 0 --test-tone` (codec
// registered by fennick into a private configuration), opens N audio-video
// streams on loopback from many 127.x source addresses at a chosen admission
// rate, reads every stream for a window, then stops the program with SIGTERM.
//
// Printed per N:
//   admission: time until every viewer had its stream reply header, failures;
//   records and bytes per viewer (min / median / mean) against the records the
//     program produced in the window (every record any viewer received that was
//     stamped in the window, arriving by 3 s after it; a record that reached
//     no viewer at all escapes this count, the "produced" figure then drops
//     below the program's rate of about 14 records a second);
//   server CPU (user+sys seconds per wall second over the window), resident
//     memory (total, and per viewer above the idle program), threads;
//   video packet latency (median, p99): arrival minus the frame's clock stamp,
//     relative to the quickest delivery seen (so the fixed offset between the
//     program's clock and ours cancels);
//   SIGTERM: time until the program exited, and whether contacts.tbl was saved.
//
// With --icecast, each N is run a second time against Icecast (Debian's
// icecast2, started here on a port of its own with one Ogg Vorbis mount fed by
// ffmpeg at about Halvora's bytes a viewer), read by the same client, and the
// two are set side by side: CPU per viewer and per megabyte sent.
//
// Usage: viewer_load [--rate R] [--window S] [--sources K] [--settle S] [--icecast] N...
//        (default rate 200/s, window 20 s, 100 source addresses, N = 1000)
// Loopback only; every run is bounded: admission gives up after N/R + 60 s.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/load/OwnCpu.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::milliseconds;

namespace {

double Seconds(Clock::duration d) { return duration<double>(d).count(); }

struct Options {
    double rate = 200;
    double window = 20;
    int sources = 100;
    double settle = 2;
    bool icecast = false;
    std::vector<int> counts;
};

// What a run measured, for the side-by-side comparison.
struct Outcome {
    int viewers = 0;
    double cores = 0;
    double rss_kib_per_viewer = 0;
    double idle_cores = 0;  // before any viewer
    double mib_sent = 0;    // wire bytes all viewers received in the window
    double seconds = 0;
};

// ---- the program under load ----------------------------------------------

pid_t Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, const fs::path& log) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [k, v] : env) {
            ::setenv(k.c_str(), v.c_str(), 1);
        }
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

struct ProcSample {
    double cpu_seconds = 0;  // user + sys
    long rss_kib = 0;
    int threads = 0;
};

ProcSample Sample(pid_t pid) {
    ProcSample s;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close != std::string::npos) {
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        std::vector<std::string> f;
        while (rest >> field) {
            f.push_back(field);
        }
        // Fields after the name start at 3 (state); utime is 14, stime 15.
        if (f.size() > 12) {
            const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
            s.cpu_seconds = (std::stod(f[11]) + std::stod(f[12])) / tick;
        }
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            s.rss_kib = std::stol(line.substr(6));
        } else if (line.rfind("Threads:", 0) == 0) {
            s.threads = std::stoi(line.substr(8));
        }
    }
    return s;
}

bool PortAccepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// ---- viewers ----------------------------------------------------------------

struct Record {
    std::uint64_t id;     // payload hash with its kind, key flag (and arrival order for short ones)
    std::uint32_t stamp;  // when it was produced, on the program's clock (ms)
    std::uint32_t size;
    std::uint8_t kind;  // low byte of the packet's kind: 1 video, 3 audio
};

// The clock stamp of an audio record: the first packet that starts on its first
// page begins with it. False for a page that continues an earlier packet.
bool AudioStamp(const std::uint8_t* p, std::size_t len, std::uint32_t& stamp) {
    if (len < 27 || std::memcmp(p, "OggS", 4) != 0 || (p[5] & 1) != 0)
        return false;
    const std::size_t body = 27 + p[26];
    if (body + 4 > len)
        return false;
    std::memcpy(&stamp, p + body, 4);
    return true;
}

struct Viewer {
    int fd = -1;
    enum State { Idle, Connecting, Header, Packets, Closed, Failed } state = Idle;
    Clock::time_point connect_start{};
    std::string buf;
    std::vector<Record> records;        // every record since it was admitted
    std::map<std::uint64_t, int> seen;  // occurrences of identical short payloads after seen_after
    std::uint32_t seen_after = 0;
    std::uint32_t last_stamp = 0;  // of the last stamped record in this stream
    std::uint64_t bytes = 0;       // wire bytes that arrived inside the window
};

std::uint64_t Hash(const std::uint8_t* p, std::size_t n, std::uint64_t h = 1469598103934665603ull) {
    for (std::size_t i = 0; i < n; ++i) {
        h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

struct Run {
    const Options& opt;
    int n;
    int port;
    std::string request = "GET /audiovideo HTTP/1.0\r\n\r\n";
    bool raw = false;  // count the bytes only (a stream of another server)
    std::vector<Viewer> viewers;
    int epoll = -1;
    int in_flight = 0;
    int streaming = 0;
    int failures = 0;
    std::map<std::string, int> failure_reasons;
    bool in_window = false;
    // Audio records inside the window: arrival (ms on our clock) minus the stamp
    // (the program's clock when the sound was encoded and queued).
    std::vector<double> audio_offsets;

    Run(const Options& o, int count, int p) : opt(o), n(count), port(p), viewers(static_cast<std::size_t>(count)) {
        epoll = ::epoll_create1(EPOLL_CLOEXEC);
    }
    ~Run() {
        for (auto& v : viewers) {
            if (v.fd >= 0)
                ::close(v.fd);
        }
        ::close(epoll);
    }

    void Fail(int i, const char* why) {
        Viewer& v = viewers[static_cast<std::size_t>(i)];
        if (v.state == Viewer::Connecting || v.state == Viewer::Header) {
            --in_flight;
        }
        if (v.state == Viewer::Packets) {
            --streaming;
        }
        v.state = Viewer::Failed;
        ++failures;
        ++failure_reasons[why];
        if (v.fd >= 0) {
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, v.fd, nullptr);
            ::close(v.fd);
            v.fd = -1;
        }
    }

    void Open(int i) {
        Viewer& v = viewers[static_cast<std::size_t>(i)];
        v.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (v.fd < 0) {
            v.state = Viewer::Failed;
            ++failures;
            ++failure_reasons["socket"];
            return;
        }
        // Source 127.1.(k / 250).(k % 250 + 1): many addresses, so many contacts.
        const int k = i % opt.sources;
        sockaddr_in src{};
        src.sin_family = AF_INET;
        src.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | (static_cast<unsigned>(k / 250) << 8) |
                                    static_cast<unsigned>(k % 250 + 1));
        ::bind(v.fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(static_cast<std::uint16_t>(port));
        dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v.connect_start = Clock::now();
        v.state = Viewer::Connecting;
        ++in_flight;
        const int rc = ::connect(v.fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
        if (rc != 0 && errno != EINPROGRESS) {
            Fail(i, "connect");
            return;
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
        ev.data.u32 = static_cast<std::uint32_t>(i);
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, v.fd, &ev);
    }

    void OnPacket(Viewer& v, const std::uint8_t* p, std::size_t len, std::uint8_t key, std::uint8_t kind,
                  Clock::time_point now, Clock::time_point origin) {
        std::uint64_t h = Hash(p, len, Hash(&kind, 1, Hash(&key, 1)));
        if (len < 8) {
            // Identical short records (empty header records) are told apart by
            // the stamped record before them and their order after it.
            if (v.seen_after != v.last_stamp) {
                v.seen.clear();
                v.seen_after = v.last_stamp;
            }
            const std::uint32_t mark[2] = {v.last_stamp, static_cast<std::uint32_t>(v.seen[h]++)};
            h = Hash(reinterpret_cast<const std::uint8_t*>(mark), sizeof mark, h);
        }
        std::uint32_t stamp = v.last_stamp;
        if (kind == 1 && len >= 4) {
            std::memcpy(&stamp, p, 4);  // clock + frame number mod 100: close enough for windowing
        } else if (kind == 3 && AudioStamp(p, len, stamp)) {
            if (in_window && key == 0) {
                audio_offsets.push_back(std::chrono::duration<double, std::milli>(now - origin).count() - stamp);
            }
        }
        v.last_stamp = stamp;
        v.records.push_back({h, stamp, static_cast<std::uint32_t>(len), static_cast<std::uint8_t>(kind)});
    }

    void OnReadable(int i, Clock::time_point now, Clock::time_point origin) {
        Viewer& v = viewers[static_cast<std::size_t>(i)];
        char tmp[65536];
        for (;;) {
            const ssize_t r = ::recv(v.fd, tmp, sizeof tmp, 0);
            if (r > 0) {
                v.buf.append(tmp, static_cast<std::size_t>(r));
                if (in_window) {
                    v.bytes += static_cast<std::uint64_t>(r);
                }
                continue;
            }
            if (r == 0) {
                if (v.state == Viewer::Packets) {
                    --streaming;
                    v.state = Viewer::Closed;
                    ::epoll_ctl(epoll, EPOLL_CTL_DEL, v.fd, nullptr);
                    ::close(v.fd);
                    v.fd = -1;
                } else {
                    Fail(i, "closed before the stream header");
                }
                return;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if (errno == EINTR)
                continue;
            if (v.state == Viewer::Packets) {
                --streaming;
                v.state = Viewer::Closed;
                ::close(v.fd);
                v.fd = -1;
            } else {
                Fail(i, "reset");
            }
            return;
        }
        if (v.state == Viewer::Header) {
            const auto end = v.buf.find("\r\n\r\n");
            if (end == std::string::npos) {
                return;
            }
            v.buf.erase(0, end + 4);
            v.state = Viewer::Packets;
            --in_flight;
            ++streaming;
        }
        if (raw) {
            v.buf.clear();
            return;
        }
        std::size_t pos = 0;
        const auto* b = reinterpret_cast<const std::uint8_t*>(v.buf.data());
        while (v.buf.size() - pos >= 4) {
            const std::size_t len = static_cast<std::size_t>(b[pos]) | (static_cast<std::size_t>(b[pos + 1]) << 8);
            if (v.buf.size() - pos < 4 + len)
                break;
            OnPacket(v, b + pos + 4, len, b[pos + 2], b[pos + 3], now, origin);
            pos += 4 + len;
        }
        v.buf.erase(0, pos);
    }

    void OnWritable(int i) {
        Viewer& v = viewers[static_cast<std::size_t>(i)];
        if (v.state != Viewer::Connecting)
            return;
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(v.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            Fail(i, "connect refused");
            return;
        }
        if (::send(v.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            Fail(i, "request send");
            return;
        }
        v.state = Viewer::Header;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u32 = static_cast<std::uint32_t>(i);
        ::epoll_ctl(epoll, EPOLL_CTL_MOD, v.fd, &ev);
    }

    void Poll(int timeout_ms, Clock::time_point origin) {
        epoll_event events[1024];
        const int k = ::epoll_wait(epoll, events, 1024, timeout_ms);
        const auto now = Clock::now();
        for (int e = 0; e < k; ++e) {
            const int i = static_cast<int>(events[e].data.u32);
            Viewer& v = viewers[static_cast<std::size_t>(i)];
            if (v.fd < 0)
                continue;
            if (v.state == Viewer::Connecting && (events[e].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
                OnWritable(i);
                continue;
            }
            if (events[e].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                OnReadable(i, now, origin);
            }
        }
    }
};

template <typename T>
T Median(std::vector<T> v) {
    if (v.empty())
        return T{};
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A server under load: its process, where it listens, and what else was
// started for it (stopped after it).
struct ServerProcess {
    pid_t pid = -1;
    int port = 0;
    std::vector<pid_t> helpers;
    fs::path contacts;  // Halvora's contacts.tbl; empty for another server
};

bool WaitForPort(int port, pid_t pid) {
    const auto started = Clock::now();
    while (!PortAccepts(port)) {
        if (Clock::now() - started > std::chrono::seconds(30) || ::waitpid(pid, nullptr, WNOHANG) == pid) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    return true;
}

std::optional<ServerProcess> StartHalvora(const fs::path& work, int n) {
    fs::create_directories(work / "home");
    fs::create_directories(work / "config");
    const std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", (work / "config").string()},
                                                 {"HALVORA_DRIVER_PATH", HALVORA_LOAD_DRIVERS}};
    {
        const pid_t f = Spawn({HALVORA_LOAD_FENNICK}, env, work / "fennick.log");
        int status = 0;
        ::waitpid(f, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("N=%d: fennick failed (see %s)\n", n, (work / "fennick.log").c_str());
            return std::nullopt;
        }
    }
    // A free port may be taken by someone else before the program binds it: a
    // few tries.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ServerProcess server;
        server.port = FreePort();
        server.contacts = work / "home" / "contacts.tbl";
        server.pid = Spawn({HALVORA_LOAD_PROGRAM, "--headless", "--home", (work / "home").string(), "--port",
                            std::to_string(server.port), "--test-pattern", "--camera", "0", "--test-tone"},
                           env, work / "halvora.log");
        if (WaitForPort(server.port, server.pid)) {
            return server;
        }
        ::kill(server.pid, SIGKILL);
        ::waitpid(server.pid, nullptr, 0);
    }
    std::printf("N=%d: the program did not start listening (see %s)\n", n, (work / "halvora.log").c_str());
    return std::nullopt;
}

// Icecast with one Ogg Vorbis mount, /halvora.ogg, fed by ffmpeg with pink
// noise at 64 kbit/s (about what a Halvora viewer gets, picture and sound;
// noise, so that the encoder cannot make it much smaller).
std::optional<ServerProcess> StartIcecast(const fs::path& work, int n) {
    fs::create_directories(work / "icecast");
    fs::permissions(work / "icecast", fs::perms::all);
    ServerProcess server;
    server.port = FreePort();
    const fs::path xml = work / "icecast" / "icecast.xml";
    {
        std::ofstream out(xml);
        out << "<icecast><location>loopback</location><admin>load@localhost</admin>\n"
            << "<limits><clients>" << n + 100 << "</clients><sources>2</sources>"
            << "<queue-size>524288</queue-size><client-timeout>30</client-timeout>"
            << "<header-timeout>15</header-timeout><source-timeout>10</source-timeout>"
            << "<burst-on-connect>1</burst-on-connect><burst-size>65535</burst-size></limits>\n"
            << "<authentication><source-password>load</source-password><admin-user>admin</admin-user>"
            << "<admin-password>load</admin-password></authentication>\n"
            << "<hostname>127.0.0.1</hostname><listen-socket><port>" << server.port
            << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
            << "<fileserve>0</fileserve><paths><basedir>" << (work / "icecast").string() << "</basedir><logdir>"
            << (work / "icecast").string() << "</logdir><webroot>/usr/share/icecast2/web</webroot>"
            << "<adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
            << "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel>"
            << "</logging>\n";
        if (::geteuid() == 0) {
            // Icecast will not run as root.
            out << "<security><chroot>0</chroot><changeowner><user>icecast2</user><group>icecast</group>"
                << "</changeowner></security>\n";
        }
        out << "</icecast>\n";
    }
    server.pid = Spawn({"/usr/bin/icecast2", "-c", xml.string()}, {}, work / "icecast.log");
    if (!WaitForPort(server.port, server.pid)) {
        std::printf("N=%d: icecast2 did not start listening (see %s)\n", n, (work / "icecast.log").c_str());
        ::kill(server.pid, SIGKILL);
        ::waitpid(server.pid, nullptr, 0);
        return std::nullopt;
    }
    const std::string url = "icecast://source:load@127.0.0.1:" + std::to_string(server.port) + "/halvora.ogg";
    server.helpers.push_back(Spawn({"/usr/bin/ffmpeg",
                                    "-nostdin",
                                    "-loglevel",
                                    "error",
                                    "-re",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "anoisesrc=color=pink:sample_rate=44100:amplitude=0.2",
                                    "-ac",
                                    "1",
                                    "-c:a",
                                    "libvorbis",
                                    "-b:a",
                                    "64k",
                                    "-content_type",
                                    "application/ogg",
                                    "-f",
                                    "ogg",
                                    url},
                                   {}, work / "ffmpeg.log"));
    // The mount exists once the source has connected.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return server;
}

std::optional<Outcome> Measure(const Options& opt, int n, ServerProcess& server, const char* name,
                               const std::string& request, bool raw) {
    const pid_t pid = server.pid;
    const int port = server.port;
    // The server alone, before any viewer: what the viewers' CPU is added to.
    std::this_thread::sleep_for(std::chrono::duration<double>(opt.settle));
    const ProcSample idle_start = Sample(pid);
    const auto idle_t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const ProcSample idle = Sample(pid);
    const double idle_cores = (idle.cpu_seconds - idle_start.cpu_seconds) / Seconds(Clock::now() - idle_t0);

    Run run(opt, n, port);
    run.request = request;
    run.raw = raw;
    const auto origin = Clock::now();
    // Admission at the chosen rate, at most 64 handshakes in flight.
    const auto admit_start = Clock::now();
    const auto admit_limit =
        admit_start + std::chrono::duration_cast<Clock::duration>(duration<double>(n / opt.rate + 60));
    int next = 0;
    while (run.streaming + run.failures < n && Clock::now() < admit_limit) {
        const double elapsed = Seconds(Clock::now() - admit_start);
        const int due = std::min(n, static_cast<int>(elapsed * opt.rate) + 1);
        while (next < due && run.in_flight < 64) {
            run.Open(next++);
        }
        run.Poll(2, origin);
    }
    const double admit_seconds = Seconds(Clock::now() - admit_start);
    const int admitted = run.streaming;
    for (int i = next; i < n; ++i) {
        ++run.failures;
        ++run.failure_reasons["never started (admission time limit)"];
    }
    for (auto& v : run.viewers) {
        if (v.state == Viewer::Connecting || v.state == Viewer::Header) {
            v.state = Viewer::Failed;
            ++run.failures;
            ++run.failure_reasons["no stream header within the admission time limit"];
        }
    }

    // Settle, then the measuring window.
    const auto settle_end = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration<double>(opt.settle));
    while (Clock::now() < settle_end)
        run.Poll(20, origin);
    run.in_window = true;
    const ProcSample before = Sample(pid);
    const double own_before = halvora::bench::OwnCpuSeconds();
    const auto w0 = Clock::now();
    const auto w1 = w0 + std::chrono::duration_cast<Clock::duration>(duration<double>(opt.window));
    ProcSample peak = before;
    auto next_sample = w0;
    while (Clock::now() < w1) {
        run.Poll(20, origin);
        if (Clock::now() >= next_sample) {
            const ProcSample s = Sample(pid);
            peak.rss_kib = std::max(peak.rss_kib, s.rss_kib);
            peak.threads = std::max(peak.threads, s.threads);
            next_sample += milliseconds(500);
        }
    }
    run.in_window = false;
    const ProcSample after = Sample(pid);
    const double wall = Seconds(Clock::now() - w0);
    const double own_cpu = halvora::bench::OwnCpuSeconds() - own_before;
    char loadavg[64] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fgets(loadavg, sizeof loadavg, f) == nullptr)
            loadavg[0] = 0;
        std::fclose(f);
    }

    // Records produced near the end of the window are still on their way: with
    // thousands of viewers the program lets them wait up to a second for the
    // wake-up that sends them, and waking every connection takes a while more.
    // Read on for a few seconds (not measured) before the SIGTERM.
    const auto drain_end = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < drain_end)
        run.Poll(20, origin);

    // SIGTERM: keep reading while the program shuts down.
    const fs::path contacts = server.contacts;
    std::error_code ec;
    const auto contacts_before =
        !contacts.empty() && fs::exists(contacts) ? fs::last_write_time(contacts, ec) : fs::file_time_type{};
    const auto term_start = Clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    bool exited = false;
    while (Clock::now() - term_start < std::chrono::seconds(60)) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        run.Poll(5, origin);
    }
    const double term_seconds = Seconds(Clock::now() - term_start);
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    const bool saved = !contacts.empty() && fs::exists(contacts) && fs::last_write_time(contacts, ec) > contacts_before;
    for (const pid_t helper : server.helpers) {
        ::kill(helper, SIGTERM);
        ::waitpid(helper, nullptr, 0);
    }

    // Our clock against the program's: the quickest audio delivery seen.
    std::sort(run.audio_offsets.begin(), run.audio_offsets.end());
    const double base = run.audio_offsets.empty() ? 0 : run.audio_offsets.front();
    for (auto& o : run.audio_offsets)
        o -= base;
    const double lat_median = run.audio_offsets.empty() ? 0 : run.audio_offsets[run.audio_offsets.size() / 2];
    const double lat_p99 = run.audio_offsets.empty() ? 0 : run.audio_offsets[run.audio_offsets.size() * 99 / 100];
    // Produced in the window: every record that any viewer received and that was
    // stamped between the window's start and half a second before its end (it
    // then had the rest of the window and the drain to arrive everywhere).
    const auto ms = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - origin).count(); };
    const double t0 = ms(w0) - base;
    const double t1 = ms(w1) - base - 500;
    std::vector<std::tuple<std::uint64_t, std::uint32_t, std::uint8_t>> produced;
    for (const auto& v : run.viewers) {
        for (const auto& r : v.records) {
            if (r.stamp >= t0 && r.stamp < t1)
                produced.emplace_back(r.id, r.size, r.kind);
        }
    }
    std::sort(produced.begin(), produced.end());
    produced.erase(std::unique(produced.begin(), produced.end(),
                               [](const auto& a, const auto& b) { return std::get<0>(a) == std::get<0>(b); }),
                   produced.end());
    std::uint64_t produced_bytes = 0;
    std::size_t produced_video = 0;
    std::size_t produced_audio = 0;
    for (const auto& [id, size, kind] : produced) {
        produced_bytes += 4 + size;
        produced_video += kind == 1 ? 1 : 0;
        produced_audio += kind == 3 ? 1 : 0;
    }
    std::vector<double> got_records;
    std::vector<double> got_bytes;
    std::vector<double> wire_bytes;
    int below = 0;
    for (auto& v : run.viewers) {
        if (v.state != Viewer::Packets && v.state != Viewer::Closed)
            continue;
        std::vector<std::uint64_t> ids;
        ids.reserve(v.records.size());
        for (const auto& r : v.records)
            ids.push_back(r.id);
        std::sort(ids.begin(), ids.end());
        std::size_t count = 0;
        std::uint64_t bytes = 0;
        for (const auto& [id, size, kind] : produced) {
            if (std::binary_search(ids.begin(), ids.end(), id)) {
                ++count;
                bytes += 4 + size;
            }
        }
        got_records.push_back(static_cast<double>(count));
        got_bytes.push_back(static_cast<double>(bytes));
        wire_bytes.push_back(static_cast<double>(v.bytes));
        if (static_cast<double>(count) < 0.999 * static_cast<double>(produced.size()))
            ++below;
    }

    auto stats = [](std::vector<double> v, double scale) {
        char out[128];
        if (v.empty())
            return std::string("-");
        std::sort(v.begin(), v.end());
        const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
        std::snprintf(out, sizeof out, "min %.0f / median %.0f / mean %.1f", v.front() / scale, v[v.size() / 2] / scale,
                      mean / scale);
        return std::string(out);
    };

    std::printf("== %s, N=%d viewers, admission %.0f/s, window %.0f s, %d source addresses\n", name, n, opt.rate, wall,
                opt.sources);
    std::printf("admission        %.1f s for %d viewers, %d failures", admit_seconds, admitted, run.failures);
    for (const auto& [why, count] : run.failure_reasons)
        std::printf(" [%s: %d]", why.c_str(), count);
    std::printf("\n");
    if (raw) {
        std::printf("KiB/viewer       wire bytes in the window %s\n", stats(wire_bytes, 1024).c_str());
    } else {
        std::printf(
            "produced         %zu records (%zu video, %zu audio), %.1f KiB in the window (every record any viewer "
            "got)\n",
            produced.size(), produced_video, produced_audio, static_cast<double>(produced_bytes) / 1024.0);
        std::printf("records/viewer   %s  (%d viewers below 99.9%%)\n", stats(got_records, 1).c_str(), below);
        std::printf("KiB/viewer       %s  of the produced records; wire bytes in the window %s\n",
                    stats(got_bytes, 1024).c_str(), stats(wire_bytes, 1024).c_str());
    }
    std::printf(
        "server CPU       %.3f cores (user+sys over the window; %.3f before any viewer); load tool %.3f cores\n",
        (after.cpu_seconds - before.cpu_seconds) / wall, idle_cores, own_cpu / wall);
    std::printf("server RSS       idle %.1f MiB, loaded %.1f MiB (peak %.1f), %.1f KiB a viewer above idle\n",
                idle.rss_kib / 1024.0, after.rss_kib / 1024.0, peak.rss_kib / 1024.0,
                admitted > 0 ? static_cast<double>(after.rss_kib - idle.rss_kib) / admitted : 0.0);
    std::printf("server threads   idle %d, loaded %d\n", idle.threads, after.threads);
    if (!raw) {
        std::printf("audio latency    median %.1f ms, p99 %.1f ms from stamp to arrival (relative to the quickest)\n",
                    lat_median, lat_p99);
    }
    std::printf("SIGTERM          %s in %.2f s%s\n", exited ? "exited" : "KILLED (no exit in 60 s)", term_seconds,
                contacts.empty() ? ""
                : saved          ? ", contacts.tbl saved"
                                 : ", contacts.tbl NOT saved");
    std::printf("load average     %s", loadavg);
    std::fflush(stdout);
    Outcome outcome;
    outcome.viewers = admitted;
    outcome.cores = (after.cpu_seconds - before.cpu_seconds) / wall;
    outcome.idle_cores = idle_cores;
    outcome.rss_kib_per_viewer = admitted > 0 ? static_cast<double>(after.rss_kib - idle.rss_kib) / admitted : 0.0;
    for (const double b : wire_bytes)
        outcome.mib_sent += b / (1024.0 * 1024.0);
    outcome.seconds = wall;
    return outcome;
}

void RunOne(const Options& opt, int n) {
    const fs::path work =
        fs::temp_directory_path() / ("viewer_load." + std::to_string(::getpid()) + "." + std::to_string(n));
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work);
    std::optional<Outcome> halvora;
    if (auto server = StartHalvora(work, n)) {
        halvora = Measure(opt, n, *server, "Halvora", "GET /audiovideo HTTP/1.0\r\n\r\n", false);
    }
    if (opt.icecast) {
        std::optional<Outcome> icecast;
        if (auto server = StartIcecast(work, n)) {
            icecast = Measure(opt, n, *server, "Icecast", "GET /halvora.ogg HTTP/1.0\r\n\r\n", true);
        }
        if (halvora && icecast && icecast->viewers > 0 && halvora->viewers > 0 && icecast->mib_sent > 0 &&
            halvora->mib_sent > 0) {
            const double h_viewer = halvora->cores / halvora->viewers * 1e6;
            const double i_viewer = icecast->cores / icecast->viewers * 1e6;
            const double h_mib = halvora->cores * halvora->seconds / halvora->mib_sent * 1e3;
            const double i_mib = icecast->cores * icecast->seconds / icecast->mib_sent * 1e3;
            const double h_serving = (halvora->cores - halvora->idle_cores) / halvora->viewers * 1e6;
            const double i_serving = (icecast->cores - icecast->idle_cores) / icecast->viewers * 1e6;
            std::printf("== side by side, N=%d\n", n);
            std::printf(
                "serving a viewer Halvora %.1f, Icecast %.1f micro-cores (ratio %.2f; CPU above each one's idle)\n",
                h_serving, i_serving, h_serving / i_serving);
            std::printf("CPU a viewer     Halvora %.1f, Icecast %.1f micro-cores (ratio %.2f)\n", h_viewer, i_viewer,
                        h_viewer / i_viewer);
            std::printf("CPU a MiB sent   Halvora %.2f, Icecast %.2f ms (ratio %.2f)\n", h_mib, i_mib, h_mib / i_mib);
            std::printf("RSS a viewer     Halvora %.1f, Icecast %.1f KiB\n", halvora->rss_kib_per_viewer,
                        icecast->rss_kib_per_viewer);
            std::fflush(stdout);
        }
    }
    fs::remove_all(work, ec);
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> double {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return std::atof(argv[++i]);
        };
        if (a == "--rate")
            opt.rate = value();
        else if (a == "--window")
            opt.window = value();
        else if (a == "--sources")
            opt.sources = std::max(1, static_cast<int>(value()));
        else if (a == "--settle")
            opt.settle = value();
        else if (a == "--icecast")
            opt.icecast = true;
        else if (std::atoi(a.c_str()) > 0)
            opt.counts.push_back(std::atoi(a.c_str()));
        else {
            std::fprintf(stderr,
                         "usage: viewer_load [--rate R] [--window S] [--sources K] [--settle S] [--icecast] N...\n");
            return 2;
        }
    }
    if (opt.counts.empty())
        opt.counts.push_back(1000);
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    ::signal(SIGPIPE, SIG_IGN);
    for (int n : opt.counts) {
        if (static_cast<rlim_t>(n) + 64 > lim.rlim_cur) {
            std::printf("N=%d: needs %d descriptors, the limit is %lu\n", n, n + 64,
                        static_cast<unsigned long>(lim.rlim_cur));
            continue;
        }
        RunOne(opt, n);
    }
    return 0;
}
