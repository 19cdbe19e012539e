// The compressor's side of the codec contract: opening, the call it makes per
// frame, packaging of payloads and frame numbers, restart and close. Most cases
// run against fakecodec.so, whose answers the test chooses.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "common/ProcessClock.h"
#include "media/VideoCompressor.h"
#include "platform/vcm/CodecManager.h"
#include "tests/codec/FakeCodecProtocol.h"
#include "tests/support/CodecTestEnvironment.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/ScopedTempFolder.h"
#include "tests/support/TestPicture.h"

namespace halvora {
namespace {

using test::CodecTestEnvironment;
namespace fake = test::fake;

// The fake driver is installed under this FourCC, the same one fennick registers for divxx.so.
constexpr std::uint32_t kDvxx = vcm::MakeFourCC('D', 'v', 'x', 'x');

// Compresses one picture; the payload when one was delivered.
std::optional<VideoPayload> CompressOne(VideoCompressor& compressor, const std::vector<std::uint8_t>& picture) {
    std::optional<VideoPayload> delivered;
    // The lambda records the payload and flags any second delivery for the same frame.
    const bool result = compressor.CompressFrame(picture.data(), [&](const VideoPayload& p) {
        EXPECT_FALSE(delivered) << "deliver called twice for one frame";
        delivered = p;
    });
    // A true result must always come with a delivered payload, and a false result with none.
    EXPECT_EQ(result, delivered.has_value());
    return delivered;
}

TEST(VideoCompressorOpen, FailsWhileTheCodecIsNotRegistered) {
    CodecTestEnvironment env;
    VideoCompressor compressor;
    EXPECT_FALSE(compressor.OpenVideoCodec());
    EXPECT_FALSE(compressor.IsOpen());
    const auto picture = test::MakeTestPicture(0);
    // Frames given to a compressor that never opened are dropped, and the frame number does not
    // advance.
    EXPECT_FALSE(CompressOne(compressor, picture));
    EXPECT_EQ(compressor.FrameNumber(), 0);
}

TEST(VideoCompressorOpen, FailsWhenTheRegisteredDriverIsNotInTheDriverFolder) {
    CodecTestEnvironment env;
    ASSERT_EQ(env.RunFennick().exit_code, 0);
    const test::ScopedTempFolder empty;
    // HALVORA_DRIVER_PATH points at an empty folder, so the registered driver file cannot be
    // loaded.
    const test::ScopedEnvironmentVariable drivers("HALVORA_DRIVER_PATH", empty.Path().c_str());
    VideoCompressor compressor;
    EXPECT_FALSE(compressor.OpenVideoCodec());
    EXPECT_FALSE(compressor.IsOpen());
}

TEST(VideoCompressorOpen, OpensOnceFennickHasRun) {
    CodecTestEnvironment env;
    ASSERT_EQ(env.RunFennick().exit_code, 0);
    VideoCompressor compressor;
    ASSERT_TRUE(compressor.OpenVideoCodec());
    EXPECT_TRUE(compressor.IsOpen());
    const vcm::BitmapInfoHeader& in = compressor.InputFormat();
    EXPECT_EQ(in.size, 40u);
    EXPECT_EQ(in.width, 320);
    EXPECT_EQ(in.height, 240);  // positive: bottom-up
    EXPECT_EQ(in.planes, 1);
    EXPECT_EQ(in.bit_count, 24);
    EXPECT_EQ(in.compression, 0u);
    // 320 * 240 * 3 = 230400, with no row padding.
    EXPECT_EQ(in.size_image, 230400u);
    EXPECT_EQ(in.x_pels_per_meter, 0);
    EXPECT_EQ(in.clr_used, 0u);
}

// The compressor on fakecodec.so, registered as vidc/Dvxx.
class VideoCompressorFakeTest : public ::testing::Test {
protected:
    // env_ and drivers_ are members, so they are built before SetUp runs. The registry and the
    // driver path are therefore in place when the fake is installed and opened.
    void SetUp() override {
        ASSERT_TRUE(vcm::ICInstall(vcm::kTypeVideo, kDvxx, "fakecodec.so"));
        ASSERT_TRUE(compressor_.OpenVideoCodec());
    }

    CodecTestEnvironment env_;
    test::ScopedEnvironmentVariable drivers_{"HALVORA_DRIVER_PATH", HALVORA_TEST_FAKE_DRIVER_DIR};
    // Declared last, so it is destroyed first, while the registry environment and the driver path
    // are still set.
    VideoCompressor compressor_;
};

// compressed_size is the size the fake is told to produce. codec_key is whether it reports a key
// frame, and delivered is whether a payload should come out.
struct FrameCase {
    const char* name;
    std::uint32_t compressed_size;  // or fake::kRefuse
    bool codec_key;
    bool delivered;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class VideoCompressorFrameTest : public VideoCompressorFakeTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(VideoCompressorFrameTest, DeliversOnlyWhatFitsAPacket) {
    const FrameCase& c = GetParam();
    const std::int32_t before = compressor_.FrameNumber();
    const auto payload = CompressOne(compressor_, fake::Instruction(c.compressed_size, c.codec_key));
    ASSERT_EQ(payload.has_value(), c.delivered);
    if (!c.delivered) {
        // A dropped frame does not advance the frame number.
        EXPECT_EQ(compressor_.FrameNumber(), before);
        return;
    }
    EXPECT_EQ(compressor_.FrameNumber(), before + 1);
    EXPECT_EQ(compressor_.CompressedSize(), c.compressed_size);
    // The payload is the 4-byte stamp followed by the codec's bytes, hence the + 4.
    ASSERT_EQ(payload->bytes.size(), c.compressed_size + 4);
    EXPECT_EQ(payload->key_flag, c.codec_key ? 1 : 0);
    // Behind the stamp, the codec's bytes exactly.
    for (std::size_t i = fake::kReportBytes; i < c.compressed_size; ++i) {
        ASSERT_EQ(payload->bytes[4 + i], static_cast<std::uint8_t>(i & 0xFF)) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, VideoCompressorFrameTest,
                         ::testing::Values(FrameCase{"Key", 1000, true, true}, FrameCase{"Delta", 300, false, true},
                                           FrameCase{"LargestThatFits", 65531, true, true},  // payload 65535
                                           FrameCase{"OneByteTooMany", 65532, true, false},  // payload 65536
                                           FrameCase{"LargerThanAPacket", 200000, false, false},
                                           FrameCase{"Refused", fake::kRefuse, true, false}),
                         [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST_F(VideoCompressorFakeTest, PassesTheFrameNumberAndLeavesKeyFramesToTheCodec) {
    for (int i = 0; i < 3; ++i) {
        const auto payload = CompressOne(compressor_, fake::Instruction(100, i == 0));
        ASSERT_TRUE(payload);
        const std::uint8_t* compressed = payload->bytes.data() + 4;
        // Word k of the report (read by Reported) holds, in order: frame number, quality, flags,
        // desired size, format requests and begin calls.
        EXPECT_EQ(fake::Reported(compressed, 0), static_cast<std::uint32_t>(i));  // frame number
        EXPECT_EQ(fake::Reported(compressed, 1), 7500u);                          // quality
        // Frame 0 comes back as a key frame only because the fake reports one. The compressor
        // never passes a forcing flag.
        EXPECT_EQ(fake::Reported(compressed, 2), 0u);                             // no forced key frame
        EXPECT_EQ(fake::Reported(compressed, 3), 0u);                             // no size target
    }
}

// Stamp = clock + FrameNumber % 100, so frame 99 adds 99 and frame 100 adds 0.
TEST_F(VideoCompressorFakeTest, StampIsClockPlusFrameNumberModuloHundred) {
    const auto picture = fake::Instruction(50, false);
    for (int n = 0; n <= 101; ++n) {
        // The stamp comes from the clock between before and after. Adding n % 100 brackets it, so
        // at n = 100 the added part drops back to 0.
        const std::uint32_t before = ProcessClockMs();
        const auto payload = CompressOne(compressor_, picture);
        const std::uint32_t after = ProcessClockMs();
        ASSERT_TRUE(payload);
        const std::uint32_t stamp = GetLe32(payload->bytes.data());
        const std::uint32_t added = static_cast<std::uint32_t>(n % 100);
        ASSERT_GE(stamp, before + added) << "frame " << n;
        ASSERT_LE(stamp, after + added) << "frame " << n;
    }
    // 102 delivered frames, numbered 0 through 101.
    EXPECT_EQ(compressor_.FrameNumber(), 102);
}

TEST_F(VideoCompressorFakeTest, RestartReusesTheFormatsAndKeepsCounting) {
    const auto picture = fake::Instruction(100, false);
    ASSERT_TRUE(CompressOne(compressor_, picture));
    const auto before = CompressOne(compressor_, picture);
    ASSERT_TRUE(before);
    // The fake stays loaded for the whole test program: count from here.
    const std::uint32_t get_format_requests = fake::Reported(before->bytes.data() + 4, 4);

    compressor_.RestartVideoCodecClose();
    EXPECT_FALSE(compressor_.IsOpen());
    EXPECT_FALSE(CompressOne(compressor_, picture)) << "a closed compressor drops frames";
    // Only the two delivered frames were counted. The drop after closing did not advance the
    // number.
    EXPECT_EQ(compressor_.FrameNumber(), 2);

    ASSERT_TRUE(compressor_.RestartVideoCodecOpen());
    const auto payload = CompressOne(compressor_, picture);
    ASSERT_TRUE(payload);
    const std::uint8_t* compressed = payload->bytes.data() + 4;
    EXPECT_EQ(fake::Reported(compressed, 0), 2u) << "frame numbers continue";
    // The count is unchanged, so the reopen reused the output format kept from the first open.
    EXPECT_EQ(fake::Reported(compressed, 4), get_format_requests) << "the output format is not asked for again";
    // Each open creates a fresh fake instance, so one begin on it means the reopen began it
    // exactly once.
    EXPECT_EQ(fake::Reported(compressed, 5), 1u) << "the new instance was begun";
    EXPECT_EQ(compressor_.FrameNumber(), 3);
}

TEST_F(VideoCompressorFakeTest, FailedReopenDropsFramesUntilALaterRestartSucceeds) {
    const auto picture = fake::Instruction(100, true);
    compressor_.RestartVideoCodecClose();
    // With the registration removed, the reopen cannot find a driver.
    ASSERT_TRUE(vcm::ICRemove(vcm::kTypeVideo, kDvxx));
    EXPECT_FALSE(compressor_.RestartVideoCodecOpen());
    EXPECT_FALSE(CompressOne(compressor_, picture));
    // No frame was ever delivered in this test, so the number stays at 0.
    EXPECT_EQ(compressor_.FrameNumber(), 0);

    ASSERT_TRUE(vcm::ICInstall(vcm::kTypeVideo, kDvxx, "fakecodec.so"));
    // The close after the failed reopen finds nothing open and must not disturb the later reopen.
    compressor_.RestartVideoCodecClose();  // nothing open: harmless
    ASSERT_TRUE(compressor_.RestartVideoCodecOpen());
    EXPECT_TRUE(CompressOne(compressor_, picture));
    EXPECT_EQ(compressor_.FrameNumber(), 1);
}

// A codec that opens but will not begin (settings it cannot hold) is closed
// and reported, at the start as on a restart, instead of failing every frame.
TEST_F(VideoCompressorFakeTest, ACodecThatWillNotBeginIsReportedAndClosed) {
    const auto picture = fake::Instruction(100, true);
    {
        // The variable is set only within this block. Once it goes out of scope, the fake begins
        // again.
        test::ScopedEnvironmentVariable refuse("FAKECODEC_REFUSE_BEGIN", "1");
        compressor_.RestartVideoCodecClose();
        EXPECT_FALSE(compressor_.RestartVideoCodecOpen());
        EXPECT_FALSE(compressor_.IsOpen());
        EXPECT_FALSE(CompressOne(compressor_, picture));
        // A new compressor over the same registry must also fail to open, which shows that a
        // refused begin is treated as a failed open.
        VideoCompressor fresh;
        EXPECT_FALSE(fresh.OpenVideoCodec());
        EXPECT_FALSE(fresh.IsOpen());
    }
    // The restart succeeds once begin is allowed, so a failed begin kept the formats that a
    // restart needs.
    ASSERT_TRUE(compressor_.RestartVideoCodecOpen());
    EXPECT_TRUE(CompressOne(compressor_, picture));
}

TEST_F(VideoCompressorFakeTest, CloseReleasesEverything) {
    compressor_.CloseVideoCodec();
    EXPECT_FALSE(compressor_.IsOpen());
    // Closing resets the size of the last compressed frame to zero.
    EXPECT_EQ(compressor_.CompressedSize(), 0u);
    EXPECT_FALSE(CompressOne(compressor_, fake::Instruction(100, true)));
    // Without the formats there is nothing to begin a reopened codec with.
    EXPECT_FALSE(compressor_.RestartVideoCodecOpen());
    EXPECT_FALSE(compressor_.IsOpen());
}

}  // namespace
}  // namespace halvora
