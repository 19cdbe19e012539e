/*
 * Starts the real program with --headless as a child process and checks what it does from outside:
 * which port it listens on, what it prints, its exit status, and what it leaves in the home
 * folder. Each test gets its own temporary folder, with config and home inside it. A typical test
 * calls RunFennick, optionally SetRegistryPort, then Start and Listening, and ends with a signal
 * and Wait. Env points XDG_CONFIG_HOME at config, so the user.reg that SetRegistryPort writes and
 * fennick prepares is the one the program reads. Tests that skip RunFennick expect the program to
 * stop at start-up and ask for fennick.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/LogText.h"
#include "common/PacketHeader.h"
#include "platform/registry/CodecKey.h"
#include "platform/registry/RegistryStore.h"
#include "tests/spine/ReplyExpectations.h"
#include "tests/spine/SpineSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StreamPackets.h"
#include "viewers/CContact.h"
#include "viewers/CContactList.h"
#include "viewers/ContactsFile.h"

namespace halvora::spine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::ChildCommand;
using test::ChildProcess;

// The programs start in the test's own world: none of ours leaks through.
const std::vector<std::string> kOwnVariables{"HALVORA_HOME", "XDG_CONFIG_HOME", "HALVORA_DRIVER_PATH", "TZ"};

// The HTTP header ends at the first blank line. As a WaitFor predicate, this lets a stream test go
// on once the server has answered, even though a stream body never ends.
bool HeaderDone(const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }

class HeadlessProgram : public ::testing::Test {
protected:
    // Runs the fennick helper to completion in the same environment and folder the program will
    // use. A nonzero status, or no exit within 30 s, fails the test and prints fennick's stderr.
    void RunFennick() {
        ChildProcess fennick({HALVORA_SPINE_FENNICK, {}, Env(), kOwnVariables}, dir.Path());
        ASSERT_EQ(fennick.Wait(30s), 0) << fennick.Err();
    }

    // Only these two variables are set. The names in kOwnVariables travel with every ChildCommand,
    // so HALVORA_HOME, TZ and the rest come from this map or from a test's extra_env, never from
    // the shell running the tests.
    std::map<std::string, std::string> Env() const {
        return {{"XDG_CONFIG_HOME", config.string()}, {"HALVORA_DRIVER_PATH", HALVORA_SPINE_DRIVERS}};
    }

    // Stores PortNumber under the codec key in config/halvora/user.reg, the registry the program
    // finds through XDG_CONFIG_HOME. It is used when no --port is given.
    void SetRegistryPort(int port) {
        RegistryStore store(config / "halvora" / "user.reg");
        store.WriteDWord(kCodecKeyPath, "PortNumber", static_cast<std::uint32_t>(port));
    }

    // Every run gets --headless and --home ahead of the caller's options. std::map::insert does
    // not replace existing keys, so extra_env can add names such as TZ or HALVORA_VIDEO_DEVICE_DIR
    // but cannot change the two that Env sets.
    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& options,
                                        std::map<std::string, std::string> extra_env = {}) {
        std::vector<std::string> args{"--headless", "--home", home.string()};
        args.insert(args.end(), options.begin(), options.end());
        auto env = Env();
        env.insert(extra_env.begin(), extra_env.end());
        return std::make_unique<ChildProcess>(ChildCommand{HALVORA_SPINE_HALVORA, args, env, kOwnVariables},
                                              dir.Path());
    }

    // Waits until the port accepts a connection while the program runs.
    static bool Listening(ChildProcess& program, int port, std::chrono::milliseconds timeout = 30s) {
        // The port is tried before Running is checked. A program that exits without ever listening
        // therefore returns false at once, instead of after the whole timeout.
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (PortAccepts(port)) {
                return true;
            }
            if (!program.Running()) {
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The folder must stay declared first: members are initialised in declaration order, and
    // config and home are built from it.
    test::ScopedTempFolder dir;
    std::filesystem::path config = dir / "config";
    std::filesystem::path home = dir / "home";  // made by the program itself
};

TEST_F(HeadlessProgram, ThePortOptionOverridesThePortInTheRegistry) {
    RunFennick();
    // FreePort may hand out the same free number twice, since nothing holds it. The loop keeps the
    // two ports distinct so that the check on the registry port means something.
    const int registry_port = FreePort();
    int option_port = FreePort();
    while (option_port == registry_port) {
        option_port = FreePort();
    }
    SetRegistryPort(registry_port);
    auto program = Start({"--port", std::to_string(option_port)});
    ASSERT_TRUE(Listening(*program, option_port)) << program->Err();
    // The registry's port must stay closed when --port is given.
    EXPECT_FALSE(PortAccepts(registry_port));
    // The program names the address viewers open once its start-up is over.
    const std::string announced = "127.0.0.1:" + std::to_string(option_port) + "/";
    // The announcement comes after the port is already accepting, so Out is polled until it shows
    // the address or 20 s pass.
    const auto deadline = Clock::now() + 20s;
    while (program->Out().find(announced) == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(program->Out().find(announced), std::string::npos) << program->Out();
    // SIGTERM must give a clean exit with status 0, not a status for a killed process.
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(20s), 0);
}

TEST_F(HeadlessProgram, WithoutThePortOptionItListensOnTheRegistryPort) {
    RunFennick();
    const int port = FreePort();
    SetRegistryPort(port);
    auto program = Start({});
    ASSERT_TRUE(Listening(*program, port)) << program->Err();
    Client viewer(port);
    // With HTTP/1.0 the server closes after one reply, so EOF marks the end of the page. The page
    // must embed the loopback address and the registry port.
    viewer.Send("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(viewer.WaitForEof(SleepPump, 10s));
    EXPECT_EQ(viewer.Body(), ExpectedAppletPage("127.0.0.1", port));
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(20s), 0);
}

// Without a window nobody can mend a failed start-up, so the program says why
// and ends with status 1 instead of sitting there serving nothing.
TEST_F(HeadlessProgram, WithoutARegisteredCodecItSaysSoAndEnds) {
    // No RunFennick here, so no codec is registered. Wait is compared against an optional holding
    // 1, which a run that never exits does not match.
    const int port = FreePort();
    auto program = Start({"--port", std::to_string(port)});
    EXPECT_EQ(program->Wait(30s), std::optional<int>(1)) << program->Err();
    EXPECT_NE(program->Err().find("Run fennick"), std::string::npos) << program->Err();
    EXPECT_EQ(program->Out().find("broadcasting"), std::string::npos) << program->Out();
    EXPECT_FALSE(PortAccepts(port));
}

// Asked to record into a folder that cannot take the file, the program says
// so in one line and ends with status 1 rather than broadcast as if recording.
TEST_F(HeadlessProgram, ARecordingThatCannotBeCreatedIsOneLineAndStatus1) {
    RunFennick();
    const int port = FreePort();
    // home does not exist before Start and is made by the program, so a folder under it that
    // nobody creates makes the recording file impossible to open.
    const std::string file = (home / "no such folder" / "show.str").string();
    auto program = Start({"--port", std::to_string(port), "--record", file});
    EXPECT_EQ(program->Wait(30s), std::optional<int>(1)) << program->Err();
    // The whole of stderr must be this single line, including the system's error text for the
    // missing folder.
    EXPECT_EQ(program->Err(),
              "halvora: Cannot create the file " + file + ": No such file or directory. Nothing is recorded.\n");
    EXPECT_EQ(program->Out().find("broadcasting"), std::string::npos) << program->Out();
    EXPECT_FALSE(std::filesystem::exists(file));
}

// With only a port given, on a machine without a camera, the program still
// broadcasts a picture: the test pattern stands in and is live at once.
TEST_F(HeadlessProgram, WithOnlyAPortAMachineWithoutACameraBroadcastsTheTestPattern) {
    RunFennick();
    const int port = FreePort();
    // An empty device folder passed through HALVORA_VIDEO_DEVICE_DIR gives the program no cameras
    // to find.
    const std::filesystem::path no_devices = dir / "no-devices";
    std::filesystem::create_directories(no_devices);
    auto program = Start({"--port", std::to_string(port)}, {{"HALVORA_VIDEO_DEVICE_DIR", no_devices.string()}});
    ASSERT_TRUE(Listening(*program, port)) << program->Err();
    Client viewer(port);
    viewer.Send("GET /audiovideo HTTP/1.0\r\n\r\n");
    // Returns false until the header is complete. After that it skips the four bytes of the blank
    // line, parses the body as packets and succeeds on the first video packet.
    const auto a_picture = [](const std::string& r) {
        const auto body = r.find("\r\n\r\n");
        if (body == std::string::npos) {
            return false;
        }
        for (const auto& p : test::Packets(r.substr(body + 4))) {
            if (p.kind == pkVideo) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(viewer.WaitFor(SleepPump, a_picture, 15s));
    EXPECT_NE(program->Out().find("No camera"), std::string::npos) << program->Out();
    EXPECT_NE(program->Out().find("broadcasting the test pattern"), std::string::npos) << program->Out();
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(20s), 0);
}

// The parameter is the signal number sent to stop the program.
class HeadlessSignal : public HeadlessProgram, public ::testing::WithParamInterface<int> {};

TEST_P(HeadlessSignal, SavesTheContactsAndExitsCleanlyWithStreamsOpen) {
    RunFennick();
    const int port = FreePort();
    auto program = Start({"--port", std::to_string(port)});
    ASSERT_TRUE(Listening(*program, port)) << program->Err();
    // The chat and media streams stay open through shutdown. Their headers are awaited first so
    // both streams are live when the signal arrives.
    Client chat(port);
    chat.Send("GET /chat HTTP/1.0\r\n\r\n");
    Client media(port);
    media.Send("GET /audiovideo HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(chat.WaitFor(SleepPump, HeaderDone, 10s));
    ASSERT_TRUE(media.WaitFor(SleepPump, HeaderDone, 10s));
    Client reg(port);
    // A registration from the viewer gives the program a contact it must save when it stops.
    reg.Send("GET /message?message=registration&name=ann&company=acme&email=a@b&phone=1&interest=tv HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(reg.WaitForEof(SleepPump, 10s));
    ASSERT_EQ(reg.Received(), kAcknowledgement);

    // Wait allows 20 s, but shutdown must take under 10 s. Open streams must not hold the program
    // up.
    const auto start = Clock::now();
    program->Signal(GetParam());
    EXPECT_EQ(program->Wait(20s), 0) << program->Err();
    EXPECT_LT(Clock::now() - start, 10s);
    // Shutdown must close every stream, so both viewers see EOF.
    EXPECT_TRUE(chat.WaitForEof(SleepPump, 5s));
    EXPECT_TRUE(media.WaitForEof(SleepPump, 5s));

    CContactList saved;
    LoadContacts(saved, home / "contacts.tbl");
    ASSERT_EQ(saved.Count(), 1);
    // The list is held locked while Items is read.
    std::lock_guard guard(saved);
    EXPECT_EQ(saved.Items(0)->Address, "127.0.0.1");
    EXPECT_EQ(saved.Items(0)->Name, "ann");
    EXPECT_EQ(saved.Items(0)->Interest, "tv");
    // A clean shutdown leaves no errors.log. If one exists, its contents are printed.
    EXPECT_FALSE(std::filesystem::exists(home / "errors.log")) << ReadFileBytes(home / "errors.log");
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Only SIGTERM and SIGINT are instantiated, so any value other than
                             // SIGTERM is named SIGINT.
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST_F(HeadlessProgram, LoadsTheContactsAtStartRefusesABlockedViewerAndKeepsEveryContact) {
    RunFennick();
    // The program normally creates home. It is made here first so the contact table can be written
    // before start.
    std::filesystem::create_directories(home);
    {
        CContactList table;
        auto blocked = std::make_unique<CContact>(CContact::kGuestRegistration, "127.0.0.1");
        blocked->Blocked = true;
        table.Adopt(std::move(blocked));
        auto ann =
            std::make_unique<CContact>("registration&name=ann&company=&email=x&phone=&interest=music", "10.1.1.1");
        // Chat history is included so the byte comparison at the end also covers it.
        ann->ChatHistory = "\nann: hi\nServer: yo\n";
        table.Adopt(std::move(ann));
        SaveContacts(table, home / "contacts.tbl");
    }
    const std::string before = ReadFileBytes(home / "contacts.tbl");
    const int port = FreePort();
    auto program = Start({"--port", std::to_string(port)});
    // Probe from an address no contact blocks.
    const auto deadline = Clock::now() + 30s;
    bool up = false;
    while (!up && program->Running() && Clock::now() < deadline) {
        try {
            Client probe(port, "127.0.0.2");
            up = true;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(50ms);
        }
    }
    ASSERT_TRUE(up) << program->Err();

    Client refused(port, "127.0.0.1");
    refused.Send("GET /chat HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(refused.WaitForEof(SleepPump, 10s));
    // A blocked viewer gets no reply at all, only the close.
    EXPECT_EQ(refused.Received(), "");
    Client welcome(port, "127.0.0.2");
    welcome.Send("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(welcome.WaitForEof(SleepPump, 10s));
    EXPECT_EQ(welcome.Body(), ExpectedAppletPage("127.0.0.1", port));

    program->Signal(SIGTERM);
    ASSERT_EQ(program->Wait(20s), 0);
    // Loading and saving back must keep the file byte for byte, including the blocked flag and the
    // chat history.
    EXPECT_EQ(ReadFileBytes(home / "contacts.tbl"), before);
}

TEST_F(HeadlessProgram, ErrorLogEntriesCarryTheUtcStampAndTheirPrefix) {
    RunFennick();
    const int port = FreePort();
    // A local time far from UTC, so a local stamp would show.
    auto program = Start({"--port", std::to_string(port)}, {{"TZ", "XYZ-14"}});
    ASSERT_TRUE(Listening(*program, port)) << program->Err();
    const auto log = home / "errors.log";
    // A viewer that resets its connection before the request makes the read fail.
    const auto deadline = Clock::now() + 20s;
    // Clients keep connecting and resetting until the log has a line or 20 s pass.
    while (FileLines(log).empty() && Clock::now() < deadline) {
        Client gone(port);
        std::this_thread::sleep_for(20ms);
        gone.Close(/*abortive=*/true);
        std::this_thread::sleep_for(100ms);
    }
    // Taken before shutdown, so every entry should lie within two minutes of it.
    const std::time_t now = std::time(nullptr);
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(20s), 0);
    const auto lines = FileLines(log);
    ASSERT_FALSE(lines.empty());
    // MM/DD/YY HH:MM:SS plus a trailing space is 8 + 1 + 8 + 1 = 18 characters, which is why the
    // prefix is compared from column 18.
    const std::regex stamp(R"((\d\d)/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d) )");
    for (const auto& line : lines) {
        std::smatch m;
        const std::string head = line.substr(0, 18);
        ASSERT_TRUE(std::regex_match(head, m, stamp)) << line;
        std::tm t{};
        t.tm_mon = std::stoi(m[1]) - 1;
        t.tm_mday = std::stoi(m[2]);
        // tm_year counts from 1900, so YY = 25 gives 125, the year 2025. timegm then reads the
        // fields as UTC.
        t.tm_year = 100 + std::stoi(m[3]);
        t.tm_hour = std::stoi(m[4]);
        t.tm_min = std::stoi(m[5]);
        t.tm_sec = std::stoi(m[6]);
        const std::time_t written = ::timegm(&t);
        EXPECT_LE(std::abs(static_cast<long>(written - now)), 120L) << "not a UTC stamp: " << head;
        EXPECT_EQ(line.compare(18, logtext::kLogGetCommand.size(), logtext::kLogGetCommand), 0) << line;
    }
}

TEST_F(HeadlessProgram, APortInUseIsLoggedOnceAndEndsTheProgramWithTheContactsKept) {
    RunFennick();
    // Stored contacts that this run never loads must survive its shutdown.
    std::filesystem::create_directories(home);
    {
        CContactList table;
        table.Adopt(std::make_unique<CContact>(CContact::kGuestRegistration, "10.2.3.4"));
        SaveContacts(table, home / "contacts.tbl");
    }
    const std::string stored = ReadFileBytes(home / "contacts.tbl");
    // Something else holds the port.
    const int port = FreePort();
    // The holder keeps the port bound on all interfaces for the whole test, so the program's own
    // bind fails.
    const ListeningSocket holder(port, "0.0.0.0");

    auto program = Start({"--port", std::to_string(port)});
    EXPECT_EQ(program->Wait(30s), std::optional<int>(1)) << program->Err();
    EXPECT_NE(program->Err().find("halvora: The broadcast is not running: port " + std::to_string(port) + " is in use"),
              std::string::npos)
        << program->Err();
    // Exactly one stamped entry with the kLogFormShow prefix. A failed bind must not be logged
    // repeatedly.
    const auto lines = FileLines(home / "errors.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(HasLogStamp(lines[0]));
    EXPECT_EQ(lines[0].compare(18, logtext::kLogFormShow.size(), logtext::kLogFormShow), 0) << lines[0];
    EXPECT_EQ(ReadFileBytes(home / "contacts.tbl"), stored);
}

// name becomes the test's name, args is the whole argument list, and status is the expected exit
// code.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int status;
};

class HeadlessUsage : public HeadlessProgram, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(HeadlessUsage, EndsWithItsStatus) {
    // The program is run directly rather than through Start, so no --headless or --home is added,
    // and no fennick run comes first.
    ChildProcess program({HALVORA_SPINE_HALVORA, GetParam().args, Env(), kOwnVariables}, dir.Path());
    EXPECT_EQ(program.Wait(20s), GetParam().status) << program.Err();
}

// No arguments, a non-numeric port and an unknown option each end with 2. --help ends with 0.
INSTANTIATE_TEST_SUITE_P(Options, HeadlessUsage,
                         ::testing::Values(UsageCase{"NoWindowYet", {}, 2},
                                           UsageCase{"BadPort", {"--headless", "--port", "x"}, 2},
                                           UsageCase{"UnknownOption", {"--headless", "--bogus"}, 2},
                                           UsageCase{"Help", {"--help"}, 0}),
                         [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvora::spine
