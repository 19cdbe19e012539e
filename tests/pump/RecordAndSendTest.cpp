/*
 * Tests RecorderControl and FileSenderControl wired to a MediaPump over a live test server. A
 * recording started by the recorder fills a file, and a viewer's live stream carries the same
 * records. The sender then replays that file to viewers in a loop, holds live picture and sound
 * back, and restores them when it stops. The sender's Timer3Timer runs from a 50 ms main-loop
 * timer that the sender switches through its Timers callbacks. The header timer's switching is
 * only counted in plain fields. Refused starts and files that cannot be created must leave every
 * switch unchanged.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/PacketHeader.h"
#include "media/COggEncoder.h"
#include "media/MediaPump.h"
#include "recording/CVideo.h"
#include "recording/FileSenderControl.h"
#include "recording/RecorderControl.h"
#include "tests/pump/PumpTestSupport.h"
#include "tests/spine/LiveServer.h"
#include "tests/support/OggToneCheck.h"
#include "tests/support/ScopedEnvironmentVariable.h"

namespace halvora::pump_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using spine::Client;
using spine::LiveServer;
using test::Packets;

// The recorder and the file sender over a live server, with the 50 ms file
// timer and the header timer on the server's main loop as the program has them.
class RecordAndSend : public ::testing::Test {
protected:
    RecordAndSend() {
        encoder.Init(1, 8000, COggEncoder::kBroadcastQuality, 16);
        pump.CameraActive = true;
        // The file timer starts disabled; only the sender's first Timers callback turns it on.
        file_timer = server.loop.AddTimer(50ms, [this] { sender.Timer3Timer(); });
        server.loop.SetTimerEnabled(file_timer, false);
    }

    void Sound() {
        const double hz[] = {440.0};
        // 4000 samples at 8 kHz is half a second of tone.
        const auto pcm = test::MakeTonePcm16(4000, 8000, hz, 0.3);
        pump.MyWaveInWorker(pcm.data(), static_cast<std::uint32_t>(pcm.size()), 0);
    }

    std::vector<Packet> WaitForPackets(Client& c, std::size_t count) {
        c.WaitFor(
            server.pump(), [&](const std::string&) { return MediaPackets(c.Body()).size() >= count; }, 20s);
        return MediaPackets(c.Body());
    }

    test::ScopedTempFolder registry_home;
    // Declared before the server and the controls, so XDG_CONFIG_HOME points at the temporary
    // folder for as long as they exist.
    test::ScopedEnvironmentVariable config_home{"XDG_CONFIG_HOME", registry_home.Path().c_str()};
    LiveServer server;
    COggEncoder encoder;
    MediaPump pump{encoder, server.server->Channels()};
    RecorderControl recorder{pump};
    int header_timer_calls = 0;
    bool header_timer_on = true;
    // Assigned in the constructor after sender is built; the callback reads it only when called,
    // so it sees the real timer id.
    MainLoop::TimerId file_timer = 0;
    // The first callback switches the real file timer; the second only counts calls and keeps the
    // last state asked for.
    FileSenderControl sender{pump,
                             FileSenderControl::Timers{[this](bool on) { server.loop.SetTimerEnabled(file_timer, on); },
                                                       [this](bool on) {
                                                           ++header_timer_calls;
                                                           header_timer_on = on;
                                                       }}};
};

TEST_F(RecordAndSend, AFileThatCannotBeCreatedStartsNothingAndSaysWhy) {
    // Two paths that cannot be created: one under a missing folder, and the temporary folder
    // itself.
    for (const std::filesystem::path& file : {server.dir / "missing" / "show.str", server.dir.Path()}) {
        UserMessage why;
        EXPECT_FALSE(recorder.StartRecord(file.string(), why)) << file;
        EXPECT_FALSE(recorder.Recording()) << file;
        EXPECT_FALSE(pump.RecordMedia) << file;
        // The message names the path, then gives a reason after the colon.
        EXPECT_NE(why.Text().find("Cannot create the file " + file.string() + ": "), std::string::npos) << why.Text();
    }
}

TEST_F(RecordAndSend, AViewerGetsTheRecordedRecordsInOrderAndRepeating) {
    const auto file = (server.dir / "show.str").string();
    auto viewer = server.OpenStream("audiovideo", "127.0.5.1");
    ASSERT_NE(server.ChannelOf("127.0.5.1", ChannelKind::AudioVideo), nullptr);

    UserMessage why;
    ASSERT_TRUE(recorder.StartRecord(file, why)) << why.Text();
    EXPECT_TRUE(recorder.Recording());
    const std::string a = Pattern(2500, 1);
    const std::string b = Pattern(900, 2);
    // Recorded between start and stop: a key frame, half a second of sound, then a delta frame.
    pump.VideoPath(VideoPayload{Bytes(a), 1});
    Sound();
    pump.VideoPath(VideoPayload{Bytes(b), 0});
    recorder.StopRecord();
    EXPECT_FALSE(recorder.Recording());
    EXPECT_FALSE(pump.HasRecorder());
    // After the stop nothing more goes into the file.
    pump.VideoPath(VideoPayload{Bytes(Pattern(100, 3)), 1});

    // Live: the header page of the start (viewers only), then what was recorded.
    const auto live = WaitForPackets(*viewer, 5);
    // Five records: the header page, the three recorded ones, and the frame sent after the stop,
    // which reaches viewers but not the file.
    ASSERT_EQ(live.size(), 5u);
    EXPECT_EQ(live[0].key, 1);
    EXPECT_EQ(live[0].kind, pkAudio);

    // The file, read back as the sender reads it.
    std::vector<Packet> recorded;
    {
        CVideo reader(file, CVideo::Mode::Read);
        ASSERT_TRUE(reader.IsOpen());
        // Reads loop, so a fourth read returning the first record shows the file holds three.
        for (int i = 0; i < 4; ++i) {
            const auto r = reader.ReadRecord();
            ASSERT_TRUE(r.has_value());
            recorded.push_back({static_cast<int>(r->bytes.size()), r->key_flag, r->kind,
                                std::string(r->bytes.begin(), r->bytes.end())});
        }
    }
    ASSERT_EQ(recorded[3], recorded[0]) << "the file holds exactly three records, read in a loop";
    recorded.pop_back();
    EXPECT_EQ(recorded[0], (Packet{2500, 1, pkVideo, a}));
    EXPECT_EQ(recorded[1].kind, pkAudio);
    EXPECT_EQ(recorded[1].key, 0);
    EXPECT_EQ(recorded[2], (Packet{900, 0, pkVideo, b}));
    // Live records 1 to 3 are compared with the file; the header page at 0 went to viewers only.
    EXPECT_EQ(std::vector<Packet>(live.begin() + 1, live.begin() + 4), recorded)
        << "the file holds what the viewer got while recording";

    // Send it.
    const std::size_t before = live.size();
    ASSERT_EQ(sender.StartSend(file), FileSenderControl::StartResult::Started);
    EXPECT_TRUE(sender.Sending());
    EXPECT_EQ(pump.LiveVideo.load(), 0);
    EXPECT_FALSE(pump.LiveAudio.load());
    EXPECT_FALSE(header_timer_on) << "the header timer stops while a file is sent";
    // Live frames stay away from the viewers while the file is sent.
    const std::string live_frame = Pattern(333, 4);
    // This frame and sound are fed during the send; the check after the stop shows they never
    // reached the viewer.
    pump.VideoPath(VideoPayload{Bytes(live_frame), 1});
    Sound();

    // First a status record saying a replay follows, then the file's records
    // in a loop, their stamps moved onto this program's clock.
    constexpr std::size_t kSent = 7;
    // Seven records cover the file's three twice plus one more, so the return to the start is
    // seen.
    const auto all = WaitForPackets(*viewer, before + kSent);
    ASSERT_GE(all.size(), before + kSent);
    // No status record came before the send, so index before in this list is the first record
    // after the live ones.
    const auto with_status = Packets(viewer->Body());
    EXPECT_EQ(with_status[before], (Packet{7, 1, pkStatus, "~replay"})) << "the viewer is told a replay follows";
    for (std::size_t i = 0; i < kSent; ++i) {
        const Packet& got = all[before + i];
        // Record i of the sending matches recorded[i % 3]; the seventh, i = 6, is the first frame
        // again.
        const Packet& want = recorded[i % 3];
        EXPECT_EQ(got.kind, want.kind) << "record " << i << " of the sending";
        EXPECT_EQ(got.key, want.key) << "record " << i;
        ASSERT_EQ(got.payload.size(), want.payload.size()) << "record " << i;
        if (got.kind == pkVideo) {
            // Audio records are checked only for kind, key and size.
            EXPECT_EQ(got.payload.substr(4), want.payload.substr(4)) << "only the stamp moves, record " << i;
        }
    }
    sender.StopSend();
    EXPECT_FALSE(sender.Sending());
    EXPECT_EQ(pump.LiveVideo.load(), 1);
    EXPECT_TRUE(pump.LiveAudio.load());
    EXPECT_FALSE(header_timer_on) << "the header timer stays off until a camera is made active";
    server.PumpFor(200ms);
    viewer->Poll();
    const std::size_t after_stop = MediaPackets(viewer->Body()).size();
    // Two reads 300 ms apart must give the same count, which shows the 50 ms file timer stopped
    // delivering.
    server.PumpFor(300ms);
    viewer->Poll();
    EXPECT_EQ(MediaPackets(viewer->Body()).size(), after_stop) << "records kept coming after the stop";
    for (const auto& p : MediaPackets(viewer->Body())) {
        EXPECT_NE(p.payload, live_frame) << "a live frame reached the viewer while the file was sent";
    }
    // The "~live" status is 5 bytes with key 1, and it is the last record sent.
    EXPECT_EQ(Packets(viewer->Body()).back(), (Packet{5, 1, pkStatus, "~live"})) << "the viewer is told";
    // The live picture is back.
    pump.VideoPath(VideoPayload{Bytes(live_frame), 1});
    // after_stop counts media packets only, so the live frame makes the count after_stop + 1.
    const auto back = WaitForPackets(*viewer, after_stop + 1);
    ASSERT_EQ(back.size(), after_stop + 1);
    EXPECT_EQ(back.back(), (Packet{333, 1, pkVideo, live_frame}));
}

struct RefusedSend {
    const char* name;
    const char* file;
    FileSenderControl::StartResult result;
};

class FileSenderRefuses : public RecordAndSend, public ::testing::WithParamInterface<RefusedSend> {};

TEST_P(FileSenderRefuses, AndChangesNothing) {
    // An empty name in the case stays empty instead of becoming the temporary folder's own path.
    const std::string file = GetParam().file[0] == '\0' ? "" : (server.dir / GetParam().file).string();
    auto viewer = server.OpenStream("audiovideo", "127.0.5.2");
    ASSERT_NE(server.ChannelOf("127.0.5.2", ChannelKind::AudioVideo), nullptr);
    EXPECT_EQ(sender.StartSend(file), GetParam().result);
    EXPECT_FALSE(sender.Sending());
    EXPECT_EQ(pump.LiveVideo.load(), 1);
    EXPECT_TRUE(pump.LiveAudio.load());
    // Neither timer was touched: the file timer is still off and the header callback was never
    // called.
    EXPECT_FALSE(server.loop.TimerEnabled(file_timer));
    EXPECT_EQ(header_timer_calls, 0);
    const std::string frame = Pattern(50, 5);
    pump.VideoPath(VideoPayload{Bytes(frame), 1});
    const auto got = WaitForPackets(*viewer, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, frame) << "live video still reaches the viewer";
}

INSTANTIATE_TEST_SUITE_P(Names, FileSenderRefuses,
                         ::testing::Values(RefusedSend{"MissingFile", "absent.str",
                                                       FileSenderControl::StartResult::Missing},
                                           RefusedSend{"EmptyName", "", FileSenderControl::StartResult::EmptyName}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileSenderMessage, NamesTheMissingFile) {
    // The message is built from the name alone, without checking that the file exists.
    EXPECT_EQ(FileSenderControl::MissingFileMessage("a.str").Text(), "The file a.str does not exist.");
}

}  // namespace
}  // namespace halvora::pump_test
