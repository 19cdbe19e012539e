/*
 * Starts the broadcast program through StartTestBroadcast on a free port and connects one viewer
 * asking for /audiovideo. The viewer keeps about six seconds of media packets after the first
 * video packet. The program is then stopped with SIGTERM and must exit with 0. Video payloads are
 * checked for frame rate, using the little-endian 32-bit stamp each one begins with, and are then
 * decoded as MPEG-4 from the first key frame. Audio payloads are joined and decoded as one stamped
 * Ogg Vorbis stream whose 440 Hz tone is measured.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/PacketHeader.h"
#include "common/ProcessClock.h"
#include "tests/pump/PumpTestSupport.h"
#include "tests/pump/TestBroadcast.h"
#include "tests/spine/SpineSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CodecTestEnvironment.h"
#include "tests/support/Mpeg4TestDecoder.h"
#include "tests/support/OggToneCheck.h"
#include "tests/support/OggVorbisDecoder.h"

namespace halvora::pump_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(BroadcastProgram, AViewerGetsDecodablePictureAtEightFramesASecondAndTheTestTone) {
    test::CodecTestEnvironment env;
    const auto fennick = env.RunFennick();
    // The environment's setup run must succeed before a broadcast starts; its error output is
    // shown if it does not.
    ASSERT_EQ(fennick.exit_code, 0) << fennick.err;
    const int port = spine::FreePort();
    const auto program = StartTestBroadcast(env, port);
    // The viewer connects only once the port accepts, so a failed start shows the program's error
    // output instead of a refused connection.
    ASSERT_TRUE(spine::PortAccepts(port)) << program->Err();

    spine::Client viewer(port);
    viewer.Send("GET /audiovideo HTTP/1.0\r\n\r\n");
    // Wait for the first video packet, then watch for six seconds more.
    ASSERT_TRUE(viewer.WaitFor(
        spine::SleepPump,
        [](const std::string& r) {
            // The media body begins after the blank line that ends the HTTP header, so until that
            // line arrives there is nothing to parse.
            const auto at = r.find("\r\n\r\n");
            if (at == std::string::npos)
                return false;
            for (const auto& p : MediaPackets(r.substr(at + 4))) {
                if (p.kind == pkVideo)
                    return true;
            }
            return false;
        },
        30s))
        << program->Err();
    // A predicate that never holds turns WaitFor into a fixed six-second read that keeps
    // everything arriving.
    viewer.WaitFor(
        spine::SleepPump, [](const std::string&) { return false; }, 6s);
    const auto packets = MediaPackets(viewer.Body());

    // The packets were copied out before the stop, so nothing sent during shutdown is counted.
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(20s), std::optional<int>(0)) << program->Err();

    std::vector<const Packet*> video;
    std::string sound;
    for (const auto& p : packets) {
        if (p.kind == pkVideo)
            video.push_back(&p);
        if (p.kind == pkAudio)
            sound += p.payload;
    }
    ASSERT_GE(video.size(), 20u) << "video packets in about six seconds";

    // The rate, from the clock stamps the frames carry.
    const auto stamp = [](const Packet& p) { return GetLe32(reinterpret_cast<const std::uint8_t*>(p.payload.data())); };
    // With stamps in milliseconds, 49 frames whose stamps span 6000 ms give 48 * 1000 / 6000 = 8
    // frames a second, inside the allowed 6 to 9.
    const double span_ms = static_cast<double>(stamp(*video.back()) - stamp(*video.front()));
    ASSERT_GT(span_ms, 0);
    const double rate = (static_cast<double>(video.size()) - 1) * 1000.0 / span_ms;
    EXPECT_GE(rate, 6.0);
    EXPECT_LE(rate, 9.0);

    // A decoder starts at the first key frame; from there every frame decodes,
    // and key frames come at least every ten frames.
    std::size_t first_key = 0;
    // Leading delta frames are skipped, because a decoder cannot start on them.
    while (first_key < video.size() && video[first_key]->key == 0)
        ++first_key;
    ASSERT_LT(first_key, video.size()) << "no key frame";
    EXPECT_LE(first_key, 10u);
    test::Mpeg4TestDecoder decoder;
    int since_key = 0;
    int longest_run = 0;
    for (std::size_t i = first_key; i < video.size(); ++i) {
        test::DecodedPicture picture;
        const auto payload = Bytes(video[i]->payload);
        EXPECT_TRUE(decoder.DecodePayload(payload, picture)) << "frame " << i << ": " << decoder.LastError();
        EXPECT_EQ(picture.width, 320);
        EXPECT_EQ(picture.height, 240);
        EXPECT_EQ(picture.key_frame, video[i]->key == 1) << "frame " << i;
        // since_key counts the packets of the current run including its key frame, so key, delta,
        // delta gives 1, 2, 3; a key frame on every tenth packet keeps the longest run at 10.
        since_key = video[i]->key == 1 ? 1 : since_key + 1;
        longest_run = std::max(longest_run, since_key);
    }
    EXPECT_LE(longest_run, 10) << "packets from one key frame to the next";

    // The sound: one stamped Ogg Vorbis stream of the 440 Hz tone.
    const auto decoded =
        test::DecodeStampedOgg(std::span(reinterpret_cast<const std::uint8_t*>(sound.data()), sound.size()));
    EXPECT_EQ(decoded.rate, 8000);
    EXPECT_EQ(decoded.channels, 1);
    EXPECT_EQ(decoded.refused, 0);
    // At 8 kHz mono, 8000 samples is one second of sound.
    ASSERT_GE(decoded.pcm.size(), 8000u) << "less than a second of sound decoded";
    const auto tone = test::MeasureTone(decoded.pcm, 1, 0, 8000, 440.0, 1000);
    EXPECT_NEAR(tone.zero_crossing_hz, 440.0, 15.0);
    EXPECT_GT(tone.snr_db, 10.0);
}

}  // namespace
}  // namespace halvora::pump_test
