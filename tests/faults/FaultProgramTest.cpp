// Load and fault tests of the real program (halvora --headless) on loopback.
// Each prints what it held (connections, threads, resident memory, records
// delivered, restarts survived) so the figures can be quoted; the assertions
// use generous bounds and wait for conditions, since the machine may be busy.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/LogText.h"
#include "platform/process/OpenFileLimit.h"
#include "platform/registry/CodecKey.h"
#include "platform/registry/RegistryDocument.h"
#include "platform/registry/RegistryStore.h"
#include "tests/spine/SpineSupport.h"
#include "tests/support/ChildProcess.h"

namespace halvora::faults {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using spine::FileLines;
using spine::FreePort;
using spine::PortAccepts;
using test::ChildCommand;
using test::ChildProcess;
using test::ProcessRssKb;
using test::ProcessThreads;
using test::ReadFileBytes;
using test::ScopedTempFolder;

// ---------------------------------------------------------------- sockets

sockaddr_in Address(const std::string& ip, int port) {
    // Port 0 lets the kernel choose the source port, which Connect relies on when it binds a
    // chosen loopback source address.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// A TCP socket from `from` to the program; -1 when it cannot be made. A small
// receive buffer makes a viewer that stops reading fill up quickly.
int Connect(int port, const std::string& from, bool wait, int receive_buffer = 0) {
    // Binding to a chosen 127.x.y.z source lets each test decide which address the program sees a
    // viewer come from. In non-blocking mode, connect answers EINPROGRESS and that counts as
    // success, so a flood never waits for a handshake. A failed socket, bind or blocking connect
    // gives -1, with the descriptor already closed.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0)
        return -1;
    // The receive buffer is set before connect so that it already applies when the connection's
    // window is agreed.
    if (receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    const sockaddr_in local = Address(from, 0);
    const sockaddr_in remote = Address("127.0.0.1", port);
    // EINPROGRESS is accepted only as the answer to a non-blocking connect; any other connect
    // failure closes the descriptor.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a reset peer into an
// error return instead of SIGPIPE ending the test. On an error or a zero return the rest is
// dropped without telling the caller.
void SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads into got until done(got) holds, the peer closes or the time is up.
bool ReadUntil(int fd, std::string& got, const std::function<bool(const std::string&)>& done,
               std::chrono::milliseconds timeout) {
    // Polls in slices of at most 200 ms, so the deadline is checked again even when nothing
    // arrives. For example, 30 s left still gives a 200 ms poll. A poll that times out or fails
    // just goes round again.
    const auto deadline = Clock::now() + timeout;
    char buffer[16384];
    while (!done(got)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 200))) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative value is an error; either way the answer is
        // whether done already holds on what was gathered.
        if (n <= 0)
            return done(got);
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// Closes with a reset instead of an orderly end.
void CloseWithReset(int fd) {
    // SO_LINGER on with a zero timeout makes close send a reset and drop any unsent data, so the
    // program sees the viewer vanish abruptly.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// The blank line that ends an HTTP reply header.
bool HasHeader(const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }

// HTTP/1.0 request for the combined stream; the tests that stream send it right after connecting.
constexpr std::string_view kStreamRequest = "GET /audiovideo HTTP/1.0\r\n\r\n";

// The stream's packets as a viewer takes them apart: video stamps are kept.
struct PacketCounter {
    // Framing assumed here: a 4-byte header whose first two bytes are the little-endian payload
    // length and whose fourth byte is the kind; the third byte is not read. Bytes of an incomplete
    // packet wait in pending until more arrive. For example, a header of 0x10 0x00 ? 0x01 means 16
    // payload bytes of kind 1, so the packet uses 20 bytes.
    std::string pending;
    bool header_done = false;
    long packets = 0;
    std::vector<std::uint32_t> video_stamps;

    void Add(const char* data, std::size_t size) {
        pending.append(data, size);
        // The HTTP header is skipped only once. Packet bytes that came in the same chunk as the
        // header are parsed straight away.
        if (!header_done) {
            const auto end = pending.find("\r\n\r\n");
            if (end == std::string::npos)
                return;
            pending.erase(0, end + 4);
            header_done = true;
        }
        std::size_t at = 0;
        // Needs a whole 4-byte header to read the length, then stops if the payload is not all
        // here yet.
        while (pending.size() - at >= 4) {
            const auto* b = reinterpret_cast<const unsigned char*>(pending.data() + at);
            const std::size_t length = b[0] | (b[1] << 8);
            if (pending.size() - at - 4 < length)
                break;
            ++packets;
            // Kind 1 is video, and its first four payload bytes are a little-endian stamp. The
            // length check keeps those bytes inside this packet.
            if (b[3] == 1 && length >= 4)
                video_stamps.push_back(b[4] | (b[5] << 8) | (b[6] << 16) | (std::uint32_t(b[7]) << 24));
            at += 4 + length;
        }
        // Consumed bytes are erased once after the loop, not once per packet.
        pending.erase(0, at);
    }
};

// A viewer that reads its stream on its own thread until told to stop.
class HealthyViewer {
public:
    // Uses a blocking connect and sends the request before the reader thread starts. The thread
    // polls in 100 ms slices so that stop_ is seen soon after Stop sets it, and it ends by itself
    // when the program closes the stream.
    HealthyViewer(int port, const std::string& from) : fd_(Connect(port, from, true)) {
        if (fd_ >= 0)
            SendAll(fd_, kStreamRequest);
        thread_ = std::thread([this] {
            char buffer[65536];
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                // The mutex is shared with VideoRecords and VideoStamps, which the test thread
                // calls while this thread appends.
                std::lock_guard guard(mutex_);
                counter_.Add(buffer, static_cast<std::size_t>(n));
            }
        });
    }
    // Joins the reader before closing fd_, so the thread never polls a descriptor number that has
    // already been closed and perhaps reused.
    ~HealthyViewer() {
        Stop();
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Can be called more than once (a test's own call and then the destructor), because a joined
    // thread is no longer joinable.
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::size_t VideoRecords() {
        std::lock_guard guard(mutex_);
        return counter_.video_stamps.size();
    }
    std::vector<std::uint32_t> VideoStamps() {
        std::lock_guard guard(mutex_);
        return counter_.video_stamps;
    }

private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    PacketCounter counter_;
    // Declared last so it is constructed after fd_, stop_, mutex_ and counter_, which the thread
    // body uses as soon as it starts.
    std::thread thread_;
};

// ---------------------------------------------------------------- the program

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    // Checks the condition every 20 ms. It returns true at once if the condition already holds,
    // and it evaluates the condition once more after the last sleep before giving up.
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class FaultProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test needs more descriptors than the default allows. The fennick run in the test
        // folder must exit with 0 within 60 s before any test body runs.
        RaiseOpenFileLimit();
        ChildProcess fennick(Command(HALVORA_FAULTS_FENNICK, {}), dir.Path());
        ASSERT_EQ(fennick.Wait(60s), 0) << fennick.Err();
    }

    // The test's own registry and driver folder; no program folder of ours.
    ChildCommand Command(const char* program, std::vector<std::string> args) const {
        // XDG_CONFIG_HOME points at config, so children use the registry at
        // config/halvora/user.reg, the same file that SetBitrate writes and the registry test
        // reads.
        return {program,
                std::move(args),
                {{"XDG_CONFIG_HOME", config.string()}, {"HALVORA_DRIVER_PATH", HALVORA_FAULTS_DRIVERS}},
                {"HALVORA_HOME"}};
    }

    void SetBitrate(std::uint32_t bits) {
        // Written before Start in the streaming tests, so the value is already in the registry
        // when the program starts.
        RegistryStore(config / "halvora" / "user.reg").WriteDWord(kCodecKeyPath, "Bitrate", bits);
    }

    // Starts the program on a free port and waits until it listens.
    std::unique_ptr<ChildProcess> Start(std::vector<std::string> options, int& port) {
        // The wait also ends if the child exits, so a failed start is reported with its stderr
        // without waiting 60 s. The process is returned either way, and callers assert that it is
        // running.
        port = FreePort();
        std::vector<std::string> args{"--headless", "--home", home.string(), "--port", std::to_string(port)};
        args.insert(args.end(), options.begin(), options.end());
        auto program = std::make_unique<ChildProcess>(Command(HALVORA_FAULTS_HALVORA, args), dir.Path());
        const bool up = WaitFor([&] { return !program->Running() || PortAccepts(port); }, 60s);
        EXPECT_TRUE(up && program->Running()) << program->Err();
        return program;
    }

    // A viewer asking for the page gets it; how long that took.
    static std::optional<std::chrono::milliseconds> ServePage(int port, const std::string& from) {
        // The time starts before connect, so it includes connecting, the request and the whole
        // page.
        const auto start = Clock::now();
        const int fd = Connect(port, from, true);
        if (fd < 0)
            return std::nullopt;
        SendAll(fd, "GET / HTTP/1.0\r\n\r\n");
        std::string got;
        const bool ok = ReadUntil(
            fd, got,
            [](const std::string& r) {
                return r.find("</html>") != std::string::npos || r.find("</HTML>") != std::string::npos;
            },
            30s);
        ::close(fd);
        // rfind at position 0 is a starts-with test on the status line. A connect failure, the 30
        // s timeout or a reply without an HTTP/1.x status all give nullopt.
        if (!ok || got.rfind("HTTP/1.", 0) != 0)
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }

    ScopedTempFolder dir;
    // Initialised after dir because members are built in declaration order, so config and home
    // both lie inside the temp folder.
    std::filesystem::path config = dir / "config";
    std::filesystem::path home = dir / "home";
};

struct Sample {
    long threads = 0;
    long rss_kb = 0;
};

// Thread count and resident memory in KiB of the program's process.
Sample Measure(pid_t pid) { return {ProcessThreads(pid), ProcessRssKb(pid)}; }

void Peak(Sample& peak, const Sample& now) {
    // Each field keeps its own maximum, so the peak threads and the peak RSS may come from
    // different moments.
    peak.threads = std::max(peak.threads, now.threads);
    peak.rss_kb = std::max(peak.rss_kb, now.rss_kb);
}

// ---------------------------------------------------------------- tests

TEST_F(FaultProgram, IdleConnectionFloodLeavesTheServerUpAndBounded) {
    int port = 0;
    auto program = Start({}, port);
    ASSERT_TRUE(program->Running());
    const pid_t pid = program->Pid();
    ASSERT_TRUE(WaitFor([&] { return ServePage(port, "127.0.10.250").has_value(); }, 30s));
    const Sample before = Measure(pid);

    // 20,000 attempts that send nothing, each held (as many at once as this
    // process may open; the oldest is let go when the next would not fit).
    constexpr int kAttempts = 20000;
    // Keeps 300 descriptors spare for the test's other files and sockets. For example, a limit of
    // 4096 holds 3796 sockets at once and then closes the oldest, while a limit of 65536 holds all
    // 20,000.
    const long held_at_once = std::min<long>(kAttempts, RaiseOpenFileLimit() - 300);
    std::deque<int> held;
    int failed = 0;
    Sample peak = before;
    const auto start = Clock::now();
    for (int i = 0; i < kAttempts; ++i) {
        const int fd = Connect(port, "127.0.10." + std::to_string(1 + i % 200), false);
        if (fd < 0) {
            ++failed;
            continue;
        }
        held.push_back(fd);
        if (static_cast<long>(held.size()) > held_at_once) {
            ::close(held.front());
            held.pop_front();
        }
        // One sample every 250 attempts, which is 80 samples over the flood.
        if (i % 250 == 0)
            Peak(peak, Measure(pid));
    }
    const auto flood_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // The idle connections are answered after their request wait; keep sampling meanwhile.
    for (int i = 0; i < 30; ++i) {
        Peak(peak, Measure(pid));
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(program->Running()) << program->Err();
    // A viewer while the flood's connections are still being answered, and
    // one once their threads have ended (the flood's sockets still held here).
    const auto served_in = ServePage(port, "127.0.11.1");
    // Settled means within 2 threads of the baseline. The second page is asked for whether or not
    // that happened in 120 s, and the flood's sockets are still open on this side.
    const bool settled = WaitFor([&] { return ProcessThreads(pid) <= before.threads + 2; }, 120s);
    const auto served_after = ServePage(port, "127.0.11.2");
    for (int fd : held)
        ::close(fd);
    held.clear();
    const Sample after = Measure(pid);

    // At most one refusal line a second.
    std::map<std::string, int> refusals_per_second;
    int refusal_lines = 0;
    // A refusal is a line whose text at column 18 is the thread refusal message. Its first 17
    // characters are used as the key for its second, so lines within one second are counted
    // together.
    for (const auto& line : FileLines(home / "errors.log")) {
        if (line.size() > 18 &&
            line.compare(18, logtext::kLogServerSocketGetThread.size(), logtext::kLogServerSocketGetThread) == 0) {
            ++refusal_lines;
            ++refusals_per_second[line.substr(0, 17)];
        }
    }
    int most_in_a_second = 0;
    for (const auto& [second, n] : refusals_per_second)
        most_in_a_second = std::max(most_in_a_second, n);

    std::printf("idle flood: %d attempts in %lld ms (%d could not be made), up to %ld held at once\n", kAttempts,
                static_cast<long long>(flood_ms), failed, held_at_once);
    std::printf("  threads before %ld, peak %ld, after %ld; RSS before %ld KiB, peak %ld KiB, after %ld KiB\n",
                before.threads, peak.threads, after.threads, before.rss_kb, peak.rss_kb, after.rss_kb);
    std::printf(
        "  page for a viewer 3 s after the flood in %lld ms, once its threads ended in %lld ms; %d refusal "
        "log lines, at most %d in one second\n",
        served_in ? static_cast<long long>(served_in->count()) : -1LL,
        served_after ? static_cast<long long>(served_after->count()) : -1LL, refusal_lines, most_in_a_second);

    // Allows up to 1% of the attempts (200) to fail at connect.
    EXPECT_LE(failed, kAttempts / 100);
    // One thread per connection, never more than the server's limit of 16384.
    EXPECT_LE(peak.threads, before.threads + 16384);
    // Each thread's stack is touched only a little: well under 256 KiB a thread.
    EXPECT_LE(peak.rss_kb, before.rss_kb + (peak.threads - before.threads + 1) * 256 + 64 * 1024);
    ASSERT_TRUE(served_in.has_value()) << "a viewer after the flood got no page";
    EXPECT_LE(served_in->count(), 10000);
    ASSERT_TRUE(served_after.has_value()) << "a viewer after the flood's threads ended got no page";
    EXPECT_LE(served_after->count(), 10000);
    EXPECT_TRUE(settled) << "threads after the flood: " << after.threads;
    // No refusal lines at all also passes.
    EXPECT_LE(most_in_a_second, 1);
    EXPECT_TRUE(program->Running());
    // SIGTERM must end the program with exit status 0 within 120 s.
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(120s), 0) << program->Err();
}

// Stream file records: (kind, stamp for video, size).
struct Recorded {
    // Video stamps in file order, and the largest payload length seen; the 4-byte record header is
    // not included.
    std::vector<std::uint32_t> video_stamps;
    std::size_t largest = 0;
};

// Uses the same framing as PacketCounter but with no HTTP header to skip. A torn record at the end
// stops the scan and is left out.
Recorded ReadRecording(const std::filesystem::path& file) {
    const std::string bytes = ReadFileBytes(file);
    Recorded r;
    std::size_t at = 0;
    while (bytes.size() - at >= 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const std::size_t length = b[0] | (b[1] << 8);
        if (bytes.size() - at - 4 < length)
            break;
        r.largest = std::max(r.largest, length);
        if (b[3] == 1 && length >= 4)
            r.video_stamps.push_back(b[4] | (b[5] << 8) | (b[6] << 16) | (std::uint32_t(b[7]) << 24));
        at += 4 + length;
    }
    return r;
}

TEST_F(FaultProgram, ViewersThatStopReadingDoNotHoldUpTheOthers) {
    // Set before Start so the program streams at this bitrate for the whole test.
    SetBitrate(160000);
    const auto recording = dir / "show.str";
    int port = 0;
    auto program = Start({"--test-pattern", "--test-tone", "--camera", "0", "--record", recording.string()}, port);
    ASSERT_TRUE(program->Running());
    const pid_t pid = program->Pid();

    std::vector<std::unique_ptr<HealthyViewer>> healthy;
    for (int i = 0; i < 3; ++i)
        healthy.push_back(std::make_unique<HealthyViewer>(port, "127.0.20." + std::to_string(i + 1)));
    // Waits until video reaches the first viewer, so the baseline is taken with the stream already
    // flowing.
    ASSERT_TRUE(WaitFor([&] { return healthy[0]->VideoRecords() >= 8; }, 60s)) << "no video reached a viewer";
    const Sample before = Measure(pid);

    constexpr int kStalled = 1000;
    const auto connect_start = Clock::now();
    const std::size_t records_before_connect = healthy[0]->VideoRecords();
    std::vector<int> stalled;
    for (int i = 0; i < kStalled; ++i) {
        const int fd = Connect(port, "127.0.21." + std::to_string(1 + i % 100), true, 2048);
        if (fd >= 0) {
            SendAll(fd, kStreamRequest);
            stalled.push_back(fd);
        }
    }
    int with_header = 0;
    for (int fd : stalled) {
        std::string got;
        // Only the reply header is read; after it, nothing more ever is.
        char c;
        // Reads one byte at a time so that reading stops exactly at the end of the header and no
        // stream byte is taken out. At most 4096 bytes are read, with up to 30 s per byte.
        while (got.size() < 4096 && !HasHeader(got)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0 || ::recv(fd, &c, 1, 0) != 1)
                break;
            got.push_back(c);
        }
        with_header += HasHeader(got);
    }
    // Records reaching the first healthy viewer while the stalled ones were opened and read are
    // reported separately from those in the 20 s stall that follows.
    const std::size_t records_at_stall = healthy[0]->VideoRecords();
    const auto connect_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - connect_start).count();
    std::printf("  %d stalled viewers connected in %lld ms; video records meanwhile %zu\n", kStalled,
                static_cast<long long>(connect_ms), records_at_stall - records_before_connect);
    Sample peak = before;
    const auto stall_start = Clock::now();
    // About 80 samples, one every 250 ms, while the stalled viewers hold their connections.
    while (Clock::now() - stall_start < 20s) {
        Peak(peak, Measure(pid));
        std::this_thread::sleep_for(250ms);
    }
    const std::size_t records_during = healthy[0]->VideoRecords() - records_at_stall;
    // What waits unread in the stalled viewers' receive buffers: they are full.
    long unread = 0;
    // FIONREAD gives the bytes queued unread in each stalled socket's receive buffer.
    for (int fd : stalled) {
        int n = 0;
        if (::ioctl(fd, FIONREAD, &n) == 0)
            unread += n;
    }
    // The healthy readers are stopped first, so their stamps no longer change while the stalled
    // sockets are reset. Their sockets stay open until the viewers are destroyed.
    for (auto& v : healthy)
        v->Stop();
    for (int fd : stalled)
        CloseWithReset(fd);
    ASSERT_TRUE(program->Running()) << program->Err();
    // The baseline was taken with the three healthy connections open, and they still are, so
    // settling means every stalled viewer's thread has ended.
    const bool settled = WaitFor([&] { return ProcessThreads(pid) <= before.threads; }, 120s);
    const Sample after = Measure(pid);
    // The recording is read only after the program has exited, so it is read as the program left
    // it.
    program->Signal(SIGTERM);
    ASSERT_EQ(program->Wait(120s), 0) << program->Err();

    const Recorded rec = ReadRecording(recording);
    std::printf("stalled viewers: %d opened, %d read their header and stopped; video records %zu recorded\n",
                static_cast<int>(stalled.size()), with_header, rec.video_stamps.size());
    std::printf("  unread bytes waiting at the stalled viewers: %ld on average\n",
                unread / std::max<long>(1, static_cast<long>(stalled.size())));
    std::printf(
        "  threads before %ld, peak %ld, after %ld; RSS before %ld KiB, peak %ld KiB, after %ld KiB; "
        "largest record %zu bytes\n",
        before.threads, peak.threads, after.threads, before.rss_kb, peak.rss_kb, after.rss_kb, rec.largest);
    // Producers never waited for a stalled viewer: no long pause between the
    // frames of the stall. A stamp carries the frame number modulo 100 on top
    // of the clock, so it may step back a little when the number wraps; only
    // forward gaps count.
    const auto seen = healthy[0]->VideoStamps();
    // Only stamps delivered during the stall window count, and the count starts with the first gap
    // after it began. A step backwards gives a negative gap that never beats the zero start. For
    // example, stamps 1000, 1040, 1035 give 40.
    long long largest_gap = 0;
    for (std::size_t i = records_at_stall + 1; i < std::min(seen.size(), records_at_stall + records_during); ++i) {
        largest_gap = std::max(largest_gap, static_cast<long long>(seen[i]) - seen[i - 1]);
    }
    std::printf(
        "  video records to the first healthy viewer during the 20 s stall: %zu; longest pause between "
        "frames then %lld ms\n",
        records_during, largest_gap);
    // Every stalled viewer must have got its full reply header.
    EXPECT_EQ(with_header, kStalled);
    for (std::size_t v = 0; v < healthy.size(); ++v) {
        const auto got = healthy[v]->VideoStamps();
        ASSERT_FALSE(got.empty());
        // Everything recorded while this viewer was connected, by clock stamp.
        const auto first = std::find(rec.video_stamps.begin(), rec.video_stamps.end(), got.front());
        const auto last = std::find(rec.video_stamps.begin(), rec.video_stamps.end(), got.back());
        ASSERT_TRUE(first != rec.video_stamps.end() && last != rec.video_stamps.end());
        const auto produced = static_cast<double>(last - first + 1);
        std::printf("  healthy viewer %zu: %zu of %.0f video records (%.2f %%)\n", v + 1, got.size(), produced,
                    100.0 * static_cast<double>(got.size()) / produced);
        // For example, a first stamp at index 100 and a last at index 1099 make 1000 produced, so
        // the viewer must have at least 999.
        EXPECT_GE(static_cast<double>(got.size()), 0.999 * produced);
    }
    // The producers went on: frames kept being recorded during the stall.
    EXPECT_GT(records_during, 0u);
    EXPECT_LT(largest_gap, 5000);
    // Queues hold at most 49 records each.
    EXPECT_LE(peak.rss_kb - before.rss_kb,
              static_cast<long>(kStalled * 49 * (rec.largest + 64) / 1024) + kStalled * 256 + 64 * 1024);
    EXPECT_TRUE(settled);
}

TEST_F(FaultProgram, ViewersThatVanishMidPacketLeaveNothingBehind) {
    SetBitrate(160000);
    int port = 0;
    auto program = Start({"--test-pattern", "--test-tone", "--camera", "0"}, port);
    ASSERT_TRUE(program->Running());
    const pid_t pid = program->Pid();
    HealthyViewer watcher(port, "127.0.30.1");
    ASSERT_TRUE(WaitFor([&] { return watcher.VideoRecords() >= 8; }, 60s)) << "no video reached a viewer";

    constexpr int kVanishing = 1000;
    Sample peak{};
    // Opens kVanishing viewers, lets each receive its header and part of the
    // stream, then resets them all; returns how many were cut mid-stream.
    auto round = [&]() {
        std::vector<int> fds;
        for (int i = 0; i < kVanishing; ++i) {
            const int fd = Connect(port, "127.0.31." + std::to_string(1 + i % 50), true);
            if (fd >= 0) {
                SendAll(fd, kStreamRequest);
                fds.push_back(fd);
            }
        }
        int cut = 0;
        for (int fd : fds) {
            std::string got;
            // The header and some bytes of the packets after it: the server is
            // in the middle of its stream when the reset comes.
            cut += ReadUntil(
                fd, got,
                [](const std::string& r) {
                    // Done once more than 6 bytes follow the header. For example, a header ending
                    // at offset 104 needs at least 111 bytes, so a packet is in flight when the
                    // reset comes.
                    const auto end = r.find("\r\n\r\n");
                    return end != std::string::npos && r.size() > end + 4 + 6;
                },
                30s);
        }
        // Sampled once a round, while all the round's connections are still open and just before
        // they are reset.
        Peak(peak, Measure(pid));
        for (int fd : fds)
            CloseWithReset(fd);
        return cut;
    };
    // A first round brings the allocator to its working size; the second is measured.
    const long threads_idle = ProcessThreads(pid);
    round();
    ASSERT_TRUE(WaitFor([&] { return ProcessThreads(pid) <= threads_idle; }, 120s));
    std::this_thread::sleep_for(1s);
    const Sample before = Measure(pid);
    peak = before;
    const int cut = round();
    const bool threads_back = WaitFor([&] { return ProcessThreads(pid) <= before.threads; }, 120s);
    // Waits up to 30 s for RSS to fall within 10% of the baseline. The result is not used here;
    // the later expectation checks the figure. For example, 50,000 KiB allows up to 55,000.
    WaitFor([&] { return ProcessRssKb(pid) <= before.rss_kb * 11 / 10; }, 30s);
    const Sample after = Measure(pid);
    const std::size_t watched = watcher.VideoRecords();
    // The watcher must receive at least one more video record after all the resets.
    const bool still_served = WaitFor([&] { return watcher.VideoRecords() > watched; }, 30s);

    std::printf("vanishing viewers: %d cut mid-stream with a reset (after a first round of %d)\n", cut, kVanishing);
    std::printf("  threads before %ld, peak %ld, after %ld; RSS before %ld KiB, peak %ld KiB, after %ld KiB\n",
                before.threads, peak.threads, after.threads, before.rss_kb, peak.rss_kb, after.rss_kb);
    EXPECT_EQ(cut, kVanishing);
    EXPECT_TRUE(threads_back) << "threads left: " << after.threads;
    // Allows 10% more threads than the baseline after the wait, apart from the exact check just
    // above.
    EXPECT_LE(after.threads, before.threads + before.threads / 10);
    EXPECT_LE(after.rss_kb, before.rss_kb + before.rss_kb / 10);
    EXPECT_TRUE(still_served);
    // No SIGPIPE or other signal ended it; it closes normally.
    ASSERT_TRUE(program->Running()) << program->Err();
    watcher.Stop();
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(120s), 0) << program->Err();
}

// contacts.tbl read strictly: the count, then exactly that many whole records
// and nothing after them. Returns the names, or nothing when the file is torn.
std::optional<std::vector<std::string>> ReadWholeTable(const std::string& bytes) {
    // Reads little-endian int32 values. The size check comes before the read, and at never passes
    // the end, so the subtraction cannot wrap.
    std::size_t at = 0;
    auto int32 = [&](std::int32_t& v) {
        if (bytes.size() - at < 4)
            return false;
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        v = static_cast<std::int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24));
        at += 4;
        return true;
    };
    std::int32_t count = 0;
    // A missing or negative count means a torn table.
    if (!int32(count) || count < 0)
        return std::nullopt;
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < count; ++i) {
        // Each record is eight length-prefixed fields. Field 0 is the name returned; a negative or
        // overlong length means a torn table.
        std::string fields[8];
        for (auto& f : fields) {
            std::int32_t length = 0;
            if (!int32(length) || length < 0 || bytes.size() - at < static_cast<std::size_t>(length))
                return std::nullopt;
            f = bytes.substr(at, static_cast<std::size_t>(length));
            at += static_cast<std::size_t>(length);
        }
        // The eighth field must be exactly "0" or "1", which catches records that are out of line.
        if (fields[7] != "0" && fields[7] != "1")
            return std::nullopt;
        names.push_back(fields[0]);
    }
    // Bytes left after the last counted record also mean a torn table.
    if (at != bytes.size())
        return std::nullopt;
    return names;
}

std::string Registration(const std::string& name) {
    // Percent-encodes every byte except digits, including letters, '&' and '='. The whole form
    // therefore arrives as one value of the message parameter; for example, "ab1" becomes
    // "%61%621". hex holds '%', two hex digits and the terminator.
    std::string encoded;
    const std::string text = "registration&name=" + name + "&company=Acme&email=a@example.org&phone=1&interest=video";
    for (unsigned char c : text) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encoded += (c >= '0' && c <= '9') ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return "GET /message?message=" + encoded + " HTTP/1.0\r\n\r\n";
}

TEST_F(FaultProgram, KilledDuringRegistrationsLeavesAWholeContactsTable) {
    constexpr int kRuns = 50;
    constexpr int kViewers = 4;
    // A fixed seed, so the kill delays are the same on every run of the test.
    std::mt19937 random(20261212);
    long acknowledged = 0;
    std::size_t largest_table = 0;
    int whole_tables = 0;
    for (int run = 0; run < kRuns; ++run) {
        int port = 0;
        auto program = Start({}, port);
        ASSERT_TRUE(program->Running()) << "run " << run;
        // Each viewer's chat stream makes its contact; then its registrations
        // rewrite the table, one after another, on several connections at once.
        std::vector<int> chats;
        // Each viewer opens a chat stream from its own address and keeps it open for the run. Its
        // registrations then come from the same address.
        for (int v = 0; v < kViewers; ++v) {
            const int fd = Connect(port, "127.0.40." + std::to_string(v + 1), true);
            ASSERT_GE(fd, 0);
            SendAll(fd, "GET /chat HTTP/1.0\r\n\r\n");
            std::string got;
            ASSERT_TRUE(ReadUntil(fd, got, HasHeader, 30s)) << "run " << run;
            chats.push_back(fd);
        }
        std::atomic<bool> killed{false};
        std::atomic<long> acks{0};
        std::vector<std::thread> registrants;
        for (int v = 0; v < kViewers; ++v) {
            // Each registrant sends registration after registration on new connections until
            // killed is set. A reply holding "200 OK" within 10 s counts as acknowledged. A
            // connect that fails once the program is gone ends the thread.
            registrants.emplace_back([&, v] {
                for (int k = 0; !killed; ++k) {
                    const int fd = Connect(port, "127.0.40." + std::to_string(v + 1), true);
                    if (fd < 0)
                        return;
                    SendAll(fd, Registration("viewer" + std::to_string(v) + "-" + std::to_string(run) + "-" +
                                             std::to_string(k)));
                    std::string got;
                    if (ReadUntil(
                            fd, got, [](const std::string& r) { return r.find("200 OK") != std::string::npos; }, 10s))
                        ++acks;
                    ::close(fd);
                }
            });
        }
        // The kill comes 20 to 400 ms after the registrants start, so it lands at varying points
        // in the table rewrites.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(random)));
        program->Signal(SIGKILL);
        // Set after the signal. Registrants waiting on a reply see the connection close when the
        // process dies, so the joins below return.
        killed = true;
        // Wait reports death by a signal as the negated signal number.
        EXPECT_EQ(program->Wait(30s), -SIGKILL);
        for (auto& t : registrants)
            t.join();
        for (int fd : chats)
            ::close(fd);
        acknowledged += acks;

        // Killed before the first save of all: no table yet, the old state.
        if (!std::filesystem::exists(home / "contacts.tbl"))
            continue;
        // home is shared by all runs, so each table includes the contacts left by earlier runs.
        const std::string table = ReadFileBytes(home / "contacts.tbl");
        largest_table = std::max(largest_table, table.size());
        const auto names = ReadWholeTable(table);
        // A torn table stops the whole test at the failing run.
        ASSERT_TRUE(names.has_value()) << "run " << run << ": contacts.tbl torn, " << table.size() << " bytes";
        // Counts tables with exactly kViewers names.
        whole_tables += names->size() == static_cast<std::size_t>(kViewers) ? 1 : 0;
    }
    // The last table loads whole at the next start: no load error is logged.
    int port = 0;
    // One more start and stop loads the table the last killed run left behind.
    auto program = Start({}, port);
    ASSERT_TRUE(program->Running());
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(120s), 0) << program->Err();
    int load_errors = 0;
    // Counts lines holding the contacts load message anywhere in errors.log as it stands after the
    // final start.
    for (const auto& line : FileLines(home / "errors.log")) {
        load_errors += line.find(logtext::kLogLoadContacts) != std::string::npos;
    }
    std::printf(
        "killed during registrations: %d runs, %ld registrations acknowledged, every table whole "
        "(%d with all %d viewers), largest %zu bytes, %d load errors after restarts\n",
        kRuns, acknowledged, whole_tables, kViewers, largest_table, load_errors);
    EXPECT_GT(acknowledged, 0);
    EXPECT_EQ(load_errors, 0);
}

TEST_F(FaultProgram, KilledRegistryWritersLeaveAWholeRegistry) {
    constexpr int kRuns = 50;
    constexpr int kWriters = 3;
    int port = 0;
    // One program stays running for every run, while fennick children rewrite the registry beside
    // it.
    auto program = Start({}, port);
    ASSERT_TRUE(program->Running());
    const auto registry = config / "halvora" / "user.reg";
    std::mt19937 random(7);
    int killed_writers = 0;
    for (int run = 0; run < kRuns; ++run) {
        std::vector<std::unique_ptr<ChildProcess>> writers;
        for (int w = 0; w < kWriters; ++w) {
            // Three fennick children start together on the same registry under config.
            writers.push_back(std::make_unique<ChildProcess>(Command(HALVORA_FAULTS_FENNICK, {}), dir.Path()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 30)(random)));
        const int victim = std::uniform_int_distribution<int>(0, kWriters - 1)(random);
        // The victim is killed only if it is still running; one that already finished counts as a
        // normal run.
        if (writers[victim]->Running()) {
            writers[victim]->Signal(SIGKILL);
            ++killed_writers;
        }
        for (int w = 0; w < kWriters; ++w) {
            // Every child, the victim included, must be reaped within 60 s. Only the others must
            // have exited with 0.
            const auto status = writers[w]->Wait(60s);
            ASSERT_TRUE(status.has_value()) << "run " << run;
            if (w != victim) {
                EXPECT_EQ(*status, 0) << "run " << run << ": " << writers[w]->Err();
            }
        }
        // After each run the file must parse as a whole document, must not be marked damaged, and
        // must still hold Bitrate 20000 and a PortNumber.
        const auto doc = RegistryDocument::Parse(ReadFileBytes(registry));
        ASSERT_TRUE(doc.has_value()) << "run " << run << ": the registry file is torn";
        const RegistryStore store(registry);
        EXPECT_FALSE(store.IsDamaged());
        EXPECT_EQ(store.ReadDWord(kCodecKeyPath, "Bitrate"), 20000u) << "run " << run;
        EXPECT_TRUE(store.ReadDWord(kCodecKeyPath, "PortNumber").has_value()) << "run " << run;
    }
    EXPECT_TRUE(program->Running()) << program->Err();
    // The program reads the registry whole at its next start too.
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(120s), 0) << program->Err();
    // Start picks a new free port. The restart proves the program starts with the registry as the
    // writers left it.
    auto again = Start({}, port);
    EXPECT_TRUE(again->Running());
    again->Signal(SIGTERM);
    EXPECT_EQ(again->Wait(120s), 0);
    std::printf(
        "registry writers: %d runs of %d concurrent fennick runs, %d killed midway, the file whole every time\n", kRuns,
        kWriters, killed_writers);
}

}  // namespace
}  // namespace halvora::faults
