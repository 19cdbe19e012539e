// The halvora program run as a process: without a display, and shut down by
// SIGTERM (headless, and with its window) while viewers pour in.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/OpenFileLimit.h"
#include "tests/spine/SpineSupport.h"
#include "tests/support/CodecTestEnvironment.h"
#include "viewers/CContactList.h"
#include "viewers/ContactsFile.h"

extern char** environ;

namespace halvora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Process {
    Process() = default;
    Process(Process&& other) noexcept : pid(other.pid) { other.pid = -1; }
    Process& operator=(Process&&) = delete;
    pid_t pid = -1;
    // Waits up to timeout; the exit status, or -1 when it did not exit (then it
    // is killed).
    int Wait(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (Clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                pid = -1;
                return -1;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    ~Process() {
        if (pid > 0) {
            Wait(0ms);
        }
    }
};

// Starts halvora with args; env entries ("NAME=value") are added to the
// environment, names in unset are left out; output goes to out_file.
Process Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::vector<std::string>& unset, const std::string& out_file) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool skip = false;
        for (const std::string& name : unset) {
            skip = skip || entry.rfind(name + "=", 0) == 0;
        }
        if (!skip) {
            env_text.push_back(entry);
        }
    }
    env_text.insert(env_text.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{HALVORA_WINDOW_HALVORA};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    Process p;
    EXPECT_EQ(posix_spawn(&p.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return p;
}

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Program, WithoutADisplayItSaysSoInOneLineAndExits2) {
    test::ScopedTempFolder folder;
    const auto out = (folder.Path() / "out.txt").string();
    Process p = Start({"--home", folder.Path().string()}, {}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, out);
    EXPECT_EQ(p.Wait(20s), 2);
    const std::string text = ReadAll(out);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("--headless"), std::string::npos) << text;
    EXPECT_NE(text.find("DISPLAY"), std::string::npos) << text;
}

#ifdef HALVORA_WINDOW_LOAD_TESTS

// A viewer connection that only sends its request and keeps the socket open.
int ConnectViewer(int port, const std::string& from, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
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
    RaiseOpenFileLimit();
    test::CodecTestEnvironment env;
    ASSERT_EQ(env.RunFennick().exit_code, 0);
    const auto no_cameras = env.Root() / "no-cameras";
    std::filesystem::create_directories(no_cameras);
    const int port = spine::FreePort();
    std::vector<std::string> args{"--home",         env.Root().string(), "--port", std::to_string(port),
                                  "--test-pattern", "--camera",          "0",      "--test-tone"};
    std::vector<std::string> extra_env{"HALVORA_VIDEO_DEVICE_DIR=" + no_cameras.string()};
    if (GetParam().window) {
        extra_env.push_back("QT_QPA_PLATFORM=offscreen");
    } else {
        args.insert(args.begin(), "--headless");
    }
    Process program = Start(args, extra_env, {}, (env.Root() / "out.txt").string());
    const auto up_by = Clock::now() + 30s;
    while (!spine::PortAccepts(port) && Clock::now() < up_by) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(spine::PortAccepts(port)) << ReadAll(env.Root() / "out.txt");

    std::atomic<bool> stop{false};
    std::atomic<int> connected{0};
    std::vector<int> sockets;
    std::thread viewers([&] {
        const auto start = Clock::now();
        for (int i = 0; i < kViewers && !stop; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000) * i);
            const std::string from = "127.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
            const int fd = ConnectViewer(port, from, i % 3 == 0 ? "chat" : "audiovideo");
            if (fd >= 0) {
                sockets.push_back(fd);
                ++connected;
            }
        }
    });
    std::this_thread::sleep_for(3s);
    const auto signalled = Clock::now();
    ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
    const int status = program.Wait(60s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
    stop = true;
    viewers.join();
    for (int fd : sockets) {
        ::close(fd);
    }
    std::printf("[ figure ] %s: %d viewers connected, exit %lld ms after SIGTERM\n", GetParam().name,
                connected.load(), static_cast<long long>(took.count()));
    RecordProperty("exit_ms", static_cast<int>(took.count()));
    ASSERT_EQ(status, 0) << "the program did not end by itself (-1) or failed\n" << ReadAll(env.Root() / "out.txt");

    CContactList saved;
    LoadContacts(saved, env.Root() / "contacts.tbl");
    EXPECT_GT(saved.Count(), 100) << "contacts.tbl missing or nearly empty";
    saved.DestroyAll();
}

INSTANTIATE_TEST_SUITE_P(Program, ShutdownUnderLoad,
                         ::testing::Values(LoadCase{"Headless", false}, LoadCase{"Window", true}),
                         [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace
}  // namespace halvora
