#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "app/BroadcastHost.h"
#include "platform/mainloop/MainLoop.h"
#include "tests/spine/SpineSupport.h"
#include "tests/support/CodecTestEnvironment.h"
#include "tests/support/OggToneCheck.h"
#include "tests/support/StreamFileCheck.h"

namespace halvora::pump_test {
namespace {

using namespace std::chrono_literals;

// A recording must play from its first audio record, whenever it was started:
// a player starts at a complete set of Vorbis headers, so every audio packet
// in front of the first set is lost sound.
struct RecordingStart {
    const char* name;
    bool camera;
    // Broadcast time before "Start record"; 0 records from start-up, as
    // --record does.
    std::chrono::milliseconds before;
};
void PrintTo(const RecordingStart& c, std::ostream* os) { *os << c.name; }

class RecordingHeaders : public ::testing::TestWithParam<RecordingStart> {};

TEST_P(RecordingHeaders, TheFileHoldsACompleteHeaderSetBeforeItsFirstAudioPacketAndPlays) {
    const RecordingStart& c = GetParam();
    test::CodecTestEnvironment env;
    ASSERT_EQ(env.RunFennick().exit_code, 0);
    const auto file = env.Root() / "show.str";

    HostOptions options;
    options.port = spine::FreePort();
    options.test_tone = true;
    options.test_pattern = true;
    if (c.camera)
        options.camera = 0;
    if (c.before == 0ms)
        options.record_file = file.string();

    MainLoop loop;
    loop.AdoptCurrentThread();
    {
        BroadcastHost host(loop, loop, options);
        ASSERT_EQ(host.FormShow(), BroadcastHost::StartState::Started);
        if (c.before > 0ms) {
            loop.RunUntil([] { return false; }, c.before);
            UserMessage why;
            ASSERT_TRUE(host.StartRecord(file.string(), why)) << why.Text();
        }
        ASSERT_TRUE(host.Recording());
        loop.RunUntil([] { return false; }, 3s);
        host.FormClose();
    }

    const auto rec = test::ReadRecording(file);
    EXPECT_GE(rec.audio_records, 10) << "about 5.8 audio records a second";
    ASSERT_TRUE(rec.header_set_found) << rec.audio_records << " audio records, no header set";
    EXPECT_EQ(rec.audio_packets_before_headers, 0);
    EXPECT_EQ(rec.sound.refused, 0);
    EXPECT_EQ(rec.sound.rate, 8000);
    // Each audio record holds the packets of one 1382-sample buffer; all but the
    // encoder's look-ahead must come back.
    EXPECT_GE(rec.sound.pcm.size(), static_cast<std::size_t>((rec.audio_records - 2) * 1382))
        << rec.audio_packets << " audio packets";
    const auto tone = test::MeasureTone(rec.sound.pcm, 1, 0, 8000, 440.0, 1000);
    EXPECT_NEAR(tone.zero_crossing_hz, 440.0, 15.0);

    if (c.camera) {
        EXPECT_GE(rec.video_records, 10);
        EXPECT_GT(rec.video_decoded, 0);
        EXPECT_EQ(rec.video_failed, 0);
    } else {
        EXPECT_EQ(rec.video_records, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, RecordingHeaders,
                         ::testing::Values(RecordingStart{"AtStartUpWithACamera", true, 0ms},
                                           RecordingStart{"AtStartUpWithNoCamera", false, 0ms},
                                           RecordingStart{"MidStreamWithACamera", true, 2500ms},
                                           RecordingStart{"MidStreamWithNoCamera", false, 2500ms}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvora::pump_test
