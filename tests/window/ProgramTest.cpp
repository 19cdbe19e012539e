// The halvora program run as a process: without a display, and shut down by
// SIGTERM (headless, and with its window) while viewers pour in.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/OpenFileLimit.h"
#include "tests/spine/SpineSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CodecTestEnvironment.h"
#include "viewers/CContactList.h"
#include "viewers/ContactsFile.h"

namespace halvora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// halvora with args, its environment ours with env set and the names in unset
// left out; standard output and error go to one file in out_dir.
std::unique_ptr<test::ChildProcess> Start(const std::vector<std::string>& args,
                                          const std::map<std::string, std::string>& env,
                                          const std::vector<std::string>& unset, const std::filesystem::path& out_dir) {
    return std::make_unique<test::ChildProcess>(
        test::ChildCommand{HALVORA_WINDOW_HALVORA, args, env, unset, /*one_output=*/true}, out_dir);
}

TEST(Program, WithoutADisplayItSaysSoInOneLineAndExits2) {
    test::ScopedTempFolder folder;
    auto p =
        Start({"--home", folder.Path().string()}, {}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, folder.Path());
    EXPECT_EQ(p->Wait(20s), 2);
    const std::string text = p->Out();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("--headless"), std::string::npos) << text;
    EXPECT_NE(text.find("DISPLAY"), std::string::npos) << text;
}

#ifdef HALVORA_WINDOW_LOAD_TESTS

// A viewer connection that only sends its request and keeps the socket open.
int ConnectViewer(int port, const std::string& from, const std::string& target) {
    // Returns -1 after any failed socket, connect or send, closing what was opened; otherwise the
    // open descriptor, which the caller must close.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    // Binding to a separate loopback address makes each viewer come from its own address; the port
    // stays 0, so the kernel picks the source port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string request = "GET /" + target + " HTTP/1.0\r\n\r\n";
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct LoadCase {
    const char* name;
    bool window;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class ShutdownUnderLoad : public ::testing::TestWithParam<LoadCase> {};

// 1,500 viewers connecting at about 1,000 a second; SIGTERM 3 s after the first.
// The program must end by itself and leave contacts.tbl written.
TEST_P(ShutdownUnderLoad, EndsWithTheContactsSaved) {
    constexpr int kViewers = 1500;
    // The test holds up to 1,500 viewer sockets open at once.
    RaiseOpenFileLimit();
    test::CodecTestEnvironment env;
    // The codec must be registered in the temporary registry before the program starts.
    ASSERT_EQ(env.RunFennick().exit_code, 0);
    const auto no_cameras = env.Root() / "no-cameras";
    std::filesystem::create_directories(no_cameras);
    const int port = spine::FreePort();
    std::vector<std::string> args{"--home",         env.Root().string(), "--port", std::to_string(port),
                                  "--test-pattern", "--camera",          "0",      "--test-tone"};
    std::map<std::string, std::string> extra_env{{"HALVORA_VIDEO_DEVICE_DIR", no_cameras.string()}};
    // The window case draws with Qt's offscreen platform; the headless case puts --headless first.
    if (GetParam().window) {
        extra_env.emplace("QT_QPA_PLATFORM", "offscreen");
    } else {
        args.insert(args.begin(), "--headless");
    }
    auto program = Start(args, extra_env, {}, env.Root());
    // Polls every 20 ms for up to 30 s; the assertion after the loop checks again so a timeout
    // fails with the program's output.
    const auto up_by = Clock::now() + 30s;
    while (!spine::PortAccepts(port) && Clock::now() < up_by) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(spine::PortAccepts(port)) << program->Out();

    std::atomic<bool> stop{false};
    std::atomic<int> connected{0};
    std::vector<int> sockets;
    std::thread viewers([&] {
        const auto start = Clock::now();
        for (int i = 0; i < kViewers && !stop; ++i) {
            // Absolute times 1 ms apart give about 1,000 a second, and a slow connect does not
            // push later ones back; the last is due 1.499 s after the first.
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000) * i);
            const std::string from = "127.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
            // Every third viewer (i = 0, 3, 6, …) opens chat, the other two audiovideo: 500 chat,
            // 1,000 audiovideo.
            const int fd = ConnectViewer(port, from, i % 3 == 0 ? "chat" : "audiovideo");
            if (fd >= 0) {
                // Only the viewers thread writes sockets until it is joined.
                sockets.push_back(fd);
                ++connected;
            }
        }
    });
    std::this_thread::sleep_for(3s);
    const auto signalled = Clock::now();
    ASSERT_TRUE(program->Running());
    program->Signal(SIGTERM);
    // An empty result means the program had not ended after 60 s; took is measured from just
    // before the signal.
    const std::optional<int> status = program->Wait(60s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
    // stop and join come before closing the sockets, so no viewer is still being added when they
    // are closed.
    stop = true;
    viewers.join();
    for (int fd : sockets) {
        ::close(fd);
    }
    std::printf("[ figure ] %s: %d viewers connected, exit %lld ms after SIGTERM\n", GetParam().name, connected.load(),
                static_cast<long long>(took.count()));
    // RecordProperty stores exit_ms in Google Test's XML output.
    RecordProperty("exit_ms", static_cast<int>(took.count()));
    // These assertions come after the cleanup, so the sockets are closed and the thread joined
    // even on failure.
    ASSERT_TRUE(status.has_value()) << "the program did not end by itself\n" << program->Out();
    ASSERT_EQ(*status, 0) << "the program failed\n" << program->Out();

    CContactList saved;
    LoadContacts(saved, env.Root() / "contacts.tbl");
    // More than 100 entries is required; a missing or nearly empty file fails here.
    EXPECT_GT(saved.Count(), 100) << "contacts.tbl missing or nearly empty";
    saved.DestroyAll();
}

// The name generator makes the cases Headless and Window, and PrintTo prints a case by the same
// name.
INSTANTIATE_TEST_SUITE_P(Program, ShutdownUnderLoad,
                         ::testing::Values(LoadCase{"Headless", false}, LoadCase{"Window", true}),
                         [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace
}  // namespace halvora
