// A stream file replayed at its own pace: the records leave when their stamps
// say, on this program's clock, and the clock runs forward across the loop.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/PacketHeader.h"
#include "common/ProcessClock.h"
#include "media/COggEncoder.h"
#include "media/MediaPump.h"
#include "recording/CVideo.h"
#include "recording/FileSenderControl.h"
#include "recording/ReplayStamps.h"
#include "tests/spine/LiveServer.h"
#include "tests/support/OggDemuxer.h"
#include "tests/support/OggToneCheck.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/StreamPackets.h"

namespace halvora::pump_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using spine::LiveServer;
using test::MediaPackets;
using test::Packet;

// Builds a payload of `size` bytes of `fill` whose first four bytes are overwritten with `stamp`,
// little-endian, so `size` must be at least 4. For example, stamp 50000, size 300 and fill 'a'
// give four stamp bytes and then 296 'a's, so byte 4 still shows the fill.
std::string VideoPayloadAt(std::uint32_t stamp, std::size_t size, char fill) {
    std::string p(size, fill);
    PutLe32(reinterpret_cast<std::uint8_t*>(p.data()), stamp);
    return p;
}

// Reads back the little-endian stamp that VideoPayloadAt put in the first four bytes; the payload
// must hold at least four bytes.
std::uint32_t StampOf(const std::string& payload) {
    return GetLe32(reinterpret_cast<const std::uint8_t*>(payload.data()));
}

// Audio records from the real encoder: their packets carry this program's
// clock, as a recording's do.
std::vector<std::vector<std::uint8_t>> AudioRecords(int count) {
    COggEncoder encoder;
    encoder.Init(1, 8000, COggEncoder::kBroadcastQuality, 16);
    // The first record holds the header pages written by WriteHeaders. Each later record holds the
    // pages one Encode call yields.
    std::vector<std::vector<std::uint8_t>> records;
    const double hz[] = {440.0};
    std::vector<std::uint8_t> pages;
    encoder.WriteHeaders();
    if (encoder.TakePages(true, pages))
        records.push_back(pages);
    // An Encode call may yield no finished page, so the loop runs until there are count + 1
    // records: the header record plus `count` audio records.
    while (static_cast<int>(records.size()) < count + 1) {
        // Each call encodes 1382 samples at 8000 Hz, which is 172.75 ms of tone.
        const auto pcm = test::MakeTonePcm16(1382, 8000, hz, 0.3);
        encoder.Encode(pcm.data(), static_cast<std::uint32_t>(pcm.size()));
        if (encoder.TakePages(true, pages))
            records.push_back(pages);
    }
    return records;
}

// The header record is checked too, so every record from the encoder must carry a stamp. No
// skipped bytes in the demuxer means the shifted pages still pass their checks. Past the first
// four bytes, each packet must be unchanged.
TEST(ReplayStamps, AnAudioRecordsStampsMoveAndItsPagesStayValid) {
    const auto records = AudioRecords(3);
    for (const auto& bytes : records) {
        StreamRecord r{bytes, 0, pkAudio};
        const auto before = RecordStamp(r);
        ASSERT_TRUE(before.has_value());
        ShiftStamps(r, 100000);
        EXPECT_EQ(RecordStamp(r), *before + 100000);
        // Every page still passes its checksum, and every packet's stamp moved.
        test::OggDemuxer original, moved;
        original.Feed(bytes);
        moved.Feed(r.bytes);
        EXPECT_EQ(moved.SkippedBytes(), 0);
        EXPECT_EQ(moved.Pages().size(), original.Pages().size());
        const auto a = original.TakePackets();
        const auto b = moved.TakePackets();
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(GetLe32(b[i].bytes.data()), GetLe32(a[i].bytes.data()) + 100000);
            EXPECT_TRUE(std::equal(a[i].bytes.begin() + 4, a[i].bytes.end(), b[i].bytes.begin() + 4));
        }
    }
}

TEST(ReplayStamps, AVideoRecordsStampIsItsFirstFourBytesAndOtherRecordsHaveNone) {
    // Bytes 0x10, 0x27, 0, 0 read little-endian are 0x2710, which is 10000. Adding 0xFFFFFFFF
    // wraps to 10000 - 1 = 9999, and byte 4 must stay 9. A status record and a cut-short page have
    // no stamp, and shifting the cut page must leave its bytes as they were.
    StreamRecord video{{0x10, 0x27, 0, 0, 9, 9}, 1, pkVideo};
    EXPECT_EQ(RecordStamp(video), 10000u);
    ShiftStamps(video, 0xFFFFFFFFu);  // the clock wraps
    EXPECT_EQ(RecordStamp(video), 9999u);
    EXPECT_EQ(video.bytes[4], 9);
    StreamRecord status{{'~', 'l', 'i', 'v', 'e'}, 1, pkStatus};
    EXPECT_FALSE(RecordStamp(status).has_value());
    StreamRecord damaged{{'O', 'g', 'g', 'S', 0, 0}, 0, pkAudio};
    EXPECT_FALSE(RecordStamp(damaged).has_value());
    ShiftStamps(damaged, 5);
    EXPECT_EQ(damaged.bytes, (std::vector<std::uint8_t>{'O', 'g', 'g', 'S', 0, 0}));
}

// Members are built in declaration order. The pump needs the encoder and the server's channels,
// and the sender needs the pump. The config home points into a temporary folder for the whole
// test. The sender's timer switch looks up `file_timer` when it is called, so the test must add
// the timer before StartSend turns it on.
class Replay : public ::testing::Test {
protected:
    Replay() { encoder.Init(1, 8000, COggEncoder::kBroadcastQuality, 16); }

    test::ScopedTempFolder registry_home;
    test::ScopedEnvironmentVariable config_home{"XDG_CONFIG_HOME", registry_home.Path().c_str()};
    LiveServer server;
    COggEncoder encoder;
    MediaPump pump{encoder, server.server->Channels()};
    MainLoop::TimerId file_timer = 0;
    FileSenderControl sender{
        pump, FileSenderControl::Timers{[this](bool on) { server.loop.SetTimerEnabled(file_timer, on); }, nullptr}};
};

TEST_F(Replay, RecordsLeaveAtThePaceOfTheirStampsAndTheClockRunsOnAcrossTheLoop) {
    // The timer fires Timer3Timer every kFileStep. It is added here, before StartSend, so the id
    // the sender switches on is the real one.
    file_timer = server.loop.AddTimer(FileSenderControl::kFileStep, [this] { sender.Timer3Timer(); });
    // Sixteen frames 125 ms apart: two seconds of picture, stamped on another
    // program's clock long ago.
    const auto file = (server.dir / "frames.str").string();
    // Stamps run 50000, 50125, ..., 51875. Frames 0 and 8 carry the key flag. Frame i is filled
    // with 'a' + i, so byte 4 names the frame.
    constexpr int kFrames = 16;
    {
        // The writer goes out of its scope, and so closes the file, before the sender opens it.
        CVideo writer(file, CVideo::Mode::Write);
        for (int i = 0; i < kFrames; ++i) {
            const std::string p = VideoPayloadAt(50000 + 125 * i, 300, static_cast<char>('a' + i));
            writer.WriteRecord(static_cast<std::uint32_t>(p.size()), reinterpret_cast<const std::uint8_t*>(p.data()),
                               i % 8 == 0 ? 1 : 0, pkVideo);
        }
    }
    auto viewer = server.OpenStream("audiovideo", "127.0.5.20");
    // The viewer's address is also how its channel is found; without a channel the sender would
    // have no one to send to.
    ASSERT_NE(server.ChannelOf("127.0.5.20", ChannelKind::AudioVideo), nullptr);
    // Taken just before StartSend, so the first replayed stamp should fall at or shortly after
    // this value.
    const std::uint32_t clock_at_start = ProcessClockMs();
    const auto started = Clock::now();
    ASSERT_EQ(sender.StartSend(file), FileSenderControl::StartResult::Started);

    // Two passes and the start of a third.
    const auto enough = [&](const std::string&) { return test::Packets(viewer->Body()).size() >= 1 + 2 * kFrames + 1; };
    // Waits for the status packet, two passes of 16 frames and the first frame of a third pass,
    // which is 34 packets, for at most 20 s.
    ASSERT_TRUE(viewer->WaitFor(server.pump(), enough, 20s));
    const auto took = Clock::now() - started;
    sender.StopSend();
    const auto packets = test::Packets(viewer->Body());
    ASSERT_EQ(packets[0].kind, pkStatus);
    // Two passes are 2 x 15 x 125 ms plus the loop's gap; a burst would take
    // a few milliseconds.
    EXPECT_GE(took, 3500ms) << "the records were not paced by their stamps";
    std::uint32_t previous = 0;
    // 33 video packets follow the status packet. Byte 4 must cycle 'a' to 'p' and then 'a' again,
    // so the file loops back to its first frame.
    for (int i = 0; i < 2 * kFrames + 1; ++i) {
        const Packet& p = packets[static_cast<std::size_t>(1 + i)];
        ASSERT_EQ(p.kind, pkVideo);
        EXPECT_EQ(p.payload[4], static_cast<char>('a' + i % kFrames)) << "frame " << i;
        const std::uint32_t stamp = StampOf(p.payload);
        if (i == 0) {
            // On this program's clock, from when the sending began.
            EXPECT_LE(static_cast<std::int32_t>(stamp - clock_at_start), 200);
            EXPECT_GE(static_cast<std::int32_t>(stamp - clock_at_start), 0);
        } else {
            // From frame 15 to frame 16 the file itself jumps back from 51875 to 50000. The sent
            // stamps must still rise by exactly 125, so each pass's stamps are shifted onto a
            // clock that keeps running.
            EXPECT_EQ(stamp - previous, 125u) << "frame " << i << ": the clock runs on, across the loop too";
        }
        previous = stamp;
    }
}

}  // namespace
}  // namespace halvora::pump_test
