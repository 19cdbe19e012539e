/*
 * Drives BroadcastHost::ApplyOptions on a live broadcast and checks four things: what it stores,
 * which connections survive, where the server listens and what it logs. The fixture starts a host
 * on a free port, with the test's thread running the main loop. It connects HTTP viewers through
 * Viewer and runs the loop through pump so that their bytes arrive. StillServed makes the host
 * emit a record and waits for it. Refused values are table-driven through RefusedOptions.
 * MissingCodecValue builds its own environment and a host that it never starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "app/BroadcastHost.h"
#include "common/CLog.h"
#include "common/LogText.h"
#include "common/PacketHeader.h"
#include "platform/mainloop/MainLoop.h"
#include "platform/paths/ProgramFolder.h"
#include "platform/registry/CodecKey.h"
#include "platform/settings/SettingsFile.h"
#include "platform/vcm/CodecManager.h"
#include "platform/vcm/DriverInterface.h"
#include "tests/spine/SpineSupport.h"
#include "tests/support/CodecTestEnvironment.h"
#include "tests/support/StreamPackets.h"

namespace halvora {
namespace {

using namespace std::chrono_literals;
using spine::Client;

// A running broadcast (no camera, no sound) listening on a port of its own,
// stored as PortNumber, with the test's thread as the main thread.
class ApplyOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Setup goes no further unless this run exits with 0.
        ASSERT_EQ(env.RunFennick().exit_code, 0);
        port = spine::FreePort();
        // The free port is stored before the host is made, so the host listens there, as the check
        // after FormShow asserts.
        env.SetCodecValue("PortNumber", static_cast<std::uint32_t>(port));
        CLog::Instance().SetFolder(ProgramFolder());
        loop.AdoptCurrentThread();
        host = std::make_unique<BroadcastHost>(loop, loop, HostOptions{});
        ASSERT_EQ(host->FormShow(), BroadcastHost::StartState::Started);
        ASSERT_EQ(host->ListeningPort(), port);
    }
    void TearDown() override {
        // host is still null when an assertion before make_unique ended SetUp.
        if (host)
            host->FormClose();
    }

    // Bitrate in kbit/s, as the operator types it.
    BroadcastHost::ApplyResult Apply(std::int32_t kbps, int to_port, std::int32_t interval = 10) {
        // Apply(64, p) passes 64000 bit/s, interval 10 by default, and the language file
        // english.lng.
        return host->ApplyOptions({"english.lng", kbps * 1000, interval, to_port});
    }
    std::int32_t Stored(const char* name) { return CodecKey().ReadInteger(name); }

    // A viewer's stream, once its reply header has arrived.
    std::unique_ptr<Client> Viewer(int at, const char* target = "audiovideo") {
        auto c = std::make_unique<Client>(at);
        // An HTTP/1.0 request for the stream named by target. The wait ends once the blank line
        // closing the reply header has arrived.
        c->Send(std::string("GET /") + target + " HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(c->WaitFor(
            pump, [](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }, 10s));
        return c;
    }
    // True when the audio-video viewer receives a header step's record sent now.
    bool StillServed(Client& viewer) {
        const std::size_t before = viewer.Received().size();
        // Timer1Timer makes the host send a record. At least four new bytes within 10 s, with the
        // connection still open, count as served.
        host->Timer1Timer();
        return viewer.WaitFor(
                   pump, [&](const std::string& r) { return r.size() >= before + 4; }, 10s) &&
               !viewer.Eof();
    }
    std::vector<std::string> OptionsLogLines() {
        std::vector<std::string> out;
        // The whole log file is read on each call, so the count covers every matching line since
        // the log folder was set.
        for (const auto& line : spine::FileLines(CLog::Instance().Path())) {
            if (line.find(logtext::kLogOptionsApply) != std::string::npos)
                out.push_back(line);
        }
        return out;
    }

    test::CodecTestEnvironment env;
    MainLoop loop;
    std::unique_ptr<BroadcastHost> host;
    int port = 0;
    // The stop condition never holds, so each call runs the loop for the full d.
    spine::Pump pump = [this](std::chrono::milliseconds d) { loop.RunUntil([] { return false; }, d); };
};

TEST_F(ApplyOptionsTest, APortChangeDropsViewersOnTheOldPortAndServesNewOnesOnTheNew) {
    auto viewer = Viewer(port);
    auto chat = Viewer(port, "chat");
    const int new_port = spine::FreePort();

    // A port change must close both the audio-video stream and the chat stream. It must move the
    // listener and still store bitrate and interval, and it must write no options log line.
    const auto result = Apply(64, new_port);

    EXPECT_EQ(result.outcome, BroadcastHost::ApplyOutcome::Applied) << result.message.Text();
    EXPECT_TRUE(viewer->WaitForEof(pump, 10s));
    EXPECT_TRUE(chat->WaitForEof(pump, 10s));
    // Each was told, before its stream ended, where the server went.
    const test::Packet moved{static_cast<int>(BroadcastHost::MovedStatus(new_port).size()), 1, pkStatus,
                             BroadcastHost::MovedStatus(new_port)};
    for (Client* stream : {viewer.get(), chat.get()}) {
        // Skips the reply header; the packets start after its blank line.
        const auto body = stream->Received().substr(stream->Received().find("\r\n\r\n") + 4);
        const auto packets = test::Packets(body);
        EXPECT_NE(std::find(packets.begin(), packets.end(), moved), packets.end());
    }
    // The old listener is closed, not kept open beside the new one.
    EXPECT_FALSE(spine::PortAccepts(port));
    EXPECT_EQ(host->ListeningPort(), new_port);
    auto newcomer = Viewer(new_port);
    EXPECT_TRUE(StillServed(*newcomer));
    EXPECT_EQ(Stored("PortNumber"), new_port);
    EXPECT_EQ(Stored("Bitrate"), 64000);
    EXPECT_EQ(Stored("Max Keyframe Interval"), 10);
    EXPECT_TRUE(host->CodecOpen());
    EXPECT_TRUE(host->CaptureTimerRunning());
    EXPECT_TRUE(OptionsLogLines().empty());
}

TEST_F(ApplyOptionsTest, AnUnchangedPortKeepsEveryConnection) {
    auto viewer = Viewer(port);
    auto chat = Viewer(port, "chat");

    // Same port with a new bitrate: nothing is reconnected, yet the language file name is written
    // to setup's SETTINGS section.
    const auto result = Apply(300, port);

    EXPECT_EQ(result.outcome, BroadcastHost::ApplyOutcome::Applied) << result.message.Text();
    EXPECT_TRUE(StillServed(*viewer));
    // Gives the loop 300 ms to close the chat stream, in case ApplyOptions does, before Poll reads
    // its state.
    pump(300ms);
    chat->Poll();
    EXPECT_FALSE(chat->Eof());
    EXPECT_EQ(Stored("Bitrate"), 300000);
    EXPECT_EQ(Stored("PortNumber"), port);
    EXPECT_EQ(SettingsFile::Setup().ReadString("SETTINGS", "LanguageFileName", "(none)"), "english.lng");
    EXPECT_TRUE(host->CodecOpen());
    EXPECT_TRUE(host->CaptureTimerRunning());
}

TEST_F(ApplyOptionsTest, APortInUseKeepsTheServerOnItsOldPortWithItsViewers) {
    // Another program holds the new port.
    std::optional<spine::ListeningSocket> taken(std::in_place);
    // The socket holds this port open through the Apply call and is released right after it by
    // reset.
    const int busy = taken->Port();
    auto viewer = Viewer(port);

    const auto result = Apply(48, busy);
    taken.reset();

    // All or nothing: the port is refused before anything is stored.
    EXPECT_EQ(result.outcome, BroadcastHost::ApplyOutcome::RefusedPort);
    EXPECT_NE(result.message.Text().find("still listens on port " + std::to_string(port)), std::string::npos)
        << result.message.Text();
    EXPECT_TRUE(StillServed(*viewer));
    EXPECT_EQ(host->ListeningPort(), port);
    EXPECT_EQ(Stored("PortNumber"), port);
    EXPECT_EQ(Stored("Bitrate"), 20000);
    EXPECT_TRUE(OptionsLogLines().empty());
}

struct Refused {
    std::int32_t bitrate;  // bit/s
    std::int32_t interval;
    // With 0, the field under test is the only out-of-range value in the row.
    int port;  // 0: the stored port
    BroadcastHost::ApplyOutcome outcome;
};
void PrintTo(const Refused& c, std::ostream* os) {
    *os << "bitrate " << c.bitrate << " interval " << c.interval << " port " << c.port;
}

class RefusedOptions : public ApplyOptionsTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedOptions, StoreAndStopNothing) {
    const auto& c = GetParam();
    auto viewer = Viewer(port);
    const bool timer_before = host->CaptureTimerRunning();

    // A port of 0 is replaced by the listening port here.
    const auto result = host->ApplyOptions({"english.lng", c.bitrate, c.interval, c.port != 0 ? c.port : port});

    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_FALSE(result.message.empty());
    EXPECT_EQ(Stored("Bitrate"), 20000);
    EXPECT_EQ(Stored("Max Keyframe Interval"), 10);
    EXPECT_EQ(Stored("PortNumber"), port);
    // "(none)" is ReadString's fallback, so getting it shows that LanguageFileName was never
    // written.
    EXPECT_EQ(SettingsFile::Setup().ReadString("SETTINGS", "LanguageFileName", "(none)"), "(none)");
    EXPECT_EQ(host->CaptureTimerRunning(), timer_before);
    EXPECT_TRUE(StillServed(*viewer));
    EXPECT_TRUE(OptionsLogLines().empty());
}

using Outcome = BroadcastHost::ApplyOutcome;
// Each row breaks one field and keeps the others valid, and each kind of bad field has its own
// outcome. The rows are a bitrate of 0, below zero or 999 bit/s, an interval of 0 or 1001, and a
// port of -1 or 65536.
INSTANTIATE_TEST_SUITE_P(Values, RefusedOptions,
                         ::testing::Values(Refused{0, 10, 0, Outcome::RefusedBitrate},
                                           Refused{-300000, 10, 0, Outcome::RefusedBitrate},
                                           Refused{999, 10, 0, Outcome::RefusedBitrate},
                                           Refused{64000, 0, 0, Outcome::RefusedKeyFrameInterval},
                                           Refused{64000, 1001, 0, Outcome::RefusedKeyFrameInterval},
                                           Refused{64000, 10, -1, Outcome::RefusedPort},
                                           Refused{64000, 10, 65536, Outcome::RefusedPort}));

TEST_F(ApplyOptionsTest, TheKeyFrameIntervalIsStoredAndReachesTheCodec) {
    auto viewer = Viewer(port);
    const auto result = Apply(64, port, 30);
    EXPECT_EQ(result.outcome, BroadcastHost::ApplyOutcome::Applied) << result.message.Text();
    EXPECT_EQ(Stored("Max Keyframe Interval"), 30);
    EXPECT_TRUE(host->CodecOpen());
}

TEST_F(ApplyOptionsTest, ACodecThatWillNotStartIsReportedAndTheOldValuesAreStoredBack) {
    // The driver's registration is gone: the codec opens with no values at all.
    ASSERT_TRUE(vcm::ICRemove(vcm::kTypeVideo, vcm::MakeFourCC('D', 'v', 'x', 'x')));
    // Without this registration, reopening the codec after storing fails. The test then sees the
    // old values stored back and exactly one options log line.
    const auto result = Apply(300, port, 20);
    EXPECT_EQ(result.outcome, BroadcastHost::ApplyOutcome::CodecNotReopened);
    EXPECT_FALSE(result.message.empty());
    EXPECT_EQ(Stored("Bitrate"), 20000);
    EXPECT_EQ(Stored("Max Keyframe Interval"), 10);
    EXPECT_EQ(OptionsLogLines().size(), 1u);
    EXPECT_TRUE(host->CaptureTimerRunning()) << "the capture timer runs again whatever failed";
}

TEST_F(ApplyOptionsTest, NoLanguageListedIsLoggedAndStoresNothing) {
    // An empty language file name fails the whole apply, stores nothing and logs one line.
    const auto result = host->ApplyOptions({"", 64000, 10, port});
    EXPECT_EQ(result.outcome, BroadcastHost::ApplyOutcome::Failed);
    EXPECT_EQ(Stored("Bitrate"), 20000);
    EXPECT_EQ(OptionsLogLines().size(), 1u);
}

// Opening the dialog needs all three codec values; a missing one is reported,
// never thrown.
class MissingCodecValue : public ::testing::TestWithParam<const char*> {};

TEST_P(MissingCodecValue, IsReportedByName) {
    test::CodecTestEnvironment env;
    // Each run leaves out one of the three names and gives the other two the value 100.
    for (const char* name : {"Bitrate", "Max Keyframe Interval", "PortNumber"}) {
        if (std::string(name) != GetParam())
            env.SetCodecValue(name, 100);
    }
    MainLoop loop;
    loop.AdoptCurrentThread();
    BroadcastHost host(loop, loop, HostOptions{});
    std::string error;
    // ReadCodecValues works without FormShow. On a missing value it returns no value and fills
    // error.
    EXPECT_FALSE(host.ReadCodecValues(error).has_value());
    EXPECT_NE(error.find(GetParam()), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Values, MissingCodecValue, ::testing::Values("Bitrate", "Max Keyframe Interval", "PortNumber"),
                         [](const auto& info) {
                             std::string n = info.param;
                             // gtest parameter names may hold only letters, digits and
                             // underscores, so "Max Keyframe Interval" becomes
                             // "MaxKeyframeInterval".
                             std::erase(n, ' ');
                             return n;
                         });

}  // namespace
}  // namespace halvora
