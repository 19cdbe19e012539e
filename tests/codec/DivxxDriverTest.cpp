// divxx.so through the codec manager: the formats it takes, its output format
// block, and the frames it refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/divxx/Mpeg4OutputFormat.h"
#include "platform/vcm/CodecManager.h"
#include "tests/support/CodecTestEnvironment.h"
#include "tests/support/Mpeg4TestDecoder.h"
#include "tests/support/TestPicture.h"

namespace halvora::vcm {
namespace {

using divxx::Mpeg4OutputFormat;

constexpr std::uint32_t kDvxx = MakeFourCC('D', 'v', 'x', 'x');

BitmapInfoHeader Rgb24(std::int32_t width, std::int32_t height) {
    BitmapInfoHeader h;
    h.width = width;
    h.height = height;
    h.planes = 1;
    h.bit_count = 24;
    // The byte count has no row padding and uses the magnitude of the height, so a top-down
    // picture needs as many bytes as a bottom-up one: 320 by 240 or 320 by -240 gives 320 * 240 *
    // 3 = 230400. Cases that overwrite the height afterwards through With keep the size of their
    // base header.
    h.size_image = static_cast<std::uint32_t>(width * (height < 0 ? -height : height) * 3);
    return h;
}

class DivxxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Running fennick first prepares the registry in the test environment, so that ICOpen can
        // find a driver for kDvxx. A failed ASSERT here stops the test before any body runs.
        ASSERT_EQ(env_.RunFennick().exit_code, 0);
        std::string why;
        // On failure, ICOpen leaves its reason in `why`, and the assertion that follows prints it.
        driver_ = ICOpen(kTypeVideo, kDvxx, kModeCompress, &why);
        ASSERT_NE(driver_, nullptr) << why;
    }

    // Gets the output format for `in` and begins compression with it.
    void Begin(const BitmapInfoHeader& in) {
        // The output format has to be obtained before CompressBegin, because Begin passes the same
        // out_ that CompressGetFormat has just filled.
        ASSERT_EQ(driver_->CompressGetFormat(in, &out_), kIcOk);
        ASSERT_EQ(driver_->CompressBegin(in, &out_), kIcOk);
    }

    // One frame; the driver's result, with the frame in `compressed` on success.
    intptr_t Compress(const BitmapInfoHeader& in, const std::vector<std::uint8_t>& bits, std::uint32_t flags = 0,
                      std::uint32_t capacity = 230400) {
        // The buffer is refilled with zeros at full capacity for every call, so a short or refused
        // frame never shows bytes left over from an earlier one. The default of 230400 is the size
        // of one uncompressed 320 by 240 RGB frame.
        compressed_.assign(capacity, 0);
        DriverCompressParams p;
        p.flags = flags;
        p.output_format = &out_.header;
        p.output = compressed_.data();
        p.output_capacity = capacity;
        p.input_format = &in;
        p.input = bits.data();
        p.frame_flags = &frame_flags_;
        // Quality is fixed at 7500, the same value the compressor itself is shown to pass in
        // VideoCompressorTest.
        p.quality = 7500;
        const intptr_t rc = driver_->Compress(p);
        if (rc == kIcOk) {
            // On success the driver writes the compressed length into out_.header.size_image, and
            // the vector is cut to that length. On failure it keeps its full capacity.
            compressed_.resize(out_.header.size_image);
        }
        return rc;
    }

    test::CodecTestEnvironment env_;
    std::unique_ptr<Compressor> driver_;
    Mpeg4OutputFormat out_;
    std::vector<std::uint8_t> compressed_;
    std::uint32_t frame_flags_ = 0;
};

// One format case: a readable name, the input header offered to the driver, and whether the driver
// should accept it.
struct FormatCase {
    const char* name;
    BitmapInfoHeader in;
    bool accepted;
};

// Makes gtest print a case by its name rather than dumping the raw bytes of the header.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// Takes the header by value, applies one change and returns the copy, so each refused case differs
// from a valid 320 by 240 header in a single field.
BitmapInfoHeader With(BitmapInfoHeader h, void (*change)(BitmapInfoHeader&)) {
    change(h);
    return h;
}

class DivxxFormatTest : public DivxxTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(DivxxFormatTest, GetFormatAcceptsOnlyPacked24BitRgb) {
    // The one return value carries both answers: on acceptance, the byte size of the output format
    // block; on refusal, an error code.
    const intptr_t size = driver_->CompressGetFormatSize(GetParam().in);
    if (GetParam().accepted) {
        EXPECT_EQ(size, static_cast<intptr_t>(sizeof(Mpeg4OutputFormat)));
    } else {
        EXPECT_EQ(size, kIcErrBadFormat);
        // A refused format must also be refused by CompressBegin when no format request came
        // before it; out_ is still default-constructed at this point.
        EXPECT_EQ(driver_->CompressBegin(GetParam().in, &out_), kIcErrBadFormat);
    }
}

// The refused cases cover a header size of 39 instead of 40, odd sizes in either direction (321
// wide, or 241 rows top-down), 8 by 8, 4096 wide, zero height, and INT32_MIN, whose magnitude
// cannot be represented as an int32.
INSTANTIATE_TEST_SUITE_P(
    Formats, DivxxFormatTest,
    ::testing::Values(
        FormatCase{"ProgramFrame", Rgb24(320, 240), true}, FormatCase{"TopDown", Rgb24(320, -240), true},
        FormatCase{"Qcif", Rgb24(176, 144), true},
        FormatCase{"ThirtyTwoBits", With(Rgb24(320, 240), [](BitmapInfoHeader& h) { h.bit_count = 32; }), false},
        FormatCase{"Compressed",
                   With(Rgb24(320, 240), [](BitmapInfoHeader& h) { h.compression = MakeFourCC('M', 'J', 'P', 'G'); }),
                   false},
        FormatCase{"TwoPlanes", With(Rgb24(320, 240), [](BitmapInfoHeader& h) { h.planes = 2; }), false},
        FormatCase{"ShortHeader", With(Rgb24(320, 240), [](BitmapInfoHeader& h) { h.size = 39; }), false},
        FormatCase{"OddWidth", Rgb24(321, 240), false}, FormatCase{"OddHeight", Rgb24(320, -241), false},
        FormatCase{"TooSmall", Rgb24(8, 8), false}, FormatCase{"TooWide", Rgb24(4096, 240), false},
        FormatCase{"ZeroHeight", Rgb24(320, 0), false},
        FormatCase{"MostNegativeHeight", With(Rgb24(320, 240), [](BitmapInfoHeader& h) { h.height = INT32_MIN; }),
                   false}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(DivxxTest, OutputFormatDescribesAnMpeg4StreamAtEightFramesASecond) {
    ASSERT_EQ(driver_->CompressGetFormat(Rgb24(320, 240), &out_), kIcOk);
    EXPECT_EQ(out_.header.size, 40u);
    EXPECT_EQ(out_.header.compression, MakeFourCC('m', 'p', '4', 'v'));
    EXPECT_EQ(out_.header.width, 320);
    EXPECT_EQ(out_.header.height, 240);
    // Together with the 8/1 check below, this fixes the advertised frame rate at eight per second.
    EXPECT_EQ(out_.frame_rate_num, 8u);
    EXPECT_EQ(out_.frame_rate_den, 1u);
}

TEST_F(DivxxTest, RefusesFramesOutsideABegunRunOrInAnotherFormat) {
    const BitmapInfoHeader in = Rgb24(320, 240);
    const auto picture = test::MakeTestPicture(0);
    // out_ is still in its default state here, and no run has begun, so the frame must be refused.
    EXPECT_NE(Compress(in, picture), kIcOk) << "not begun";

    Begin(in);
    // The run was begun for 320 by 240 bottom-up, and any other size, or the same size with the
    // opposite sign of height, is refused with kIcErrBadFormat.
    EXPECT_EQ(Compress(Rgb24(176, 144), picture), kIcErrBadFormat);
    EXPECT_EQ(Compress(Rgb24(320, -240), picture), kIcErrBadFormat) << "begun bottom-up";
    // The flags value 0x100 must be refused with kIcErrBadFlags.
    EXPECT_EQ(Compress(in, picture, 0x100), kIcErrBadFlags);
    // A 16-byte output buffer cannot hold the first frame of the run, so the driver answers
    // kIcErrBadSize.
    EXPECT_EQ(Compress(in, picture, 0, 16), kIcErrBadSize) << "the key frame cannot fit 16 bytes";
    // The run goes on after a frame that did not fit.
    EXPECT_EQ(Compress(in, test::MakeTestPicture(1)), kIcOk);

    // Once CompressEnd has run, compression is refused until Begin is called again.
    ASSERT_EQ(driver_->CompressEnd(), kIcOk);
    EXPECT_NE(Compress(in, picture), kIcOk) << "ended";
    Begin(in);
    EXPECT_EQ(Compress(in, picture), kIcOk) << "begun again";
    EXPECT_EQ(frame_flags_, kFrameFlagKeyFrame) << "a new run starts with a key frame";
}

TEST_F(DivxxTest, ForcedKeyFrameIsHonoured) {
    const BitmapInfoHeader in = Rgb24(320, 240);
    Begin(in);
    std::vector<bool> keys;
    for (int i = 0; i < 5; ++i) {
        // Frame 0 is a key frame because it starts the run, and frame 3 is one because
        // kCompressKeyFrame forces it. The expected pattern also shows that the driver makes no
        // key frame of its own within the first five frames.
        ASSERT_EQ(Compress(in, test::MakeTestPicture(i), i == 3 ? kCompressKeyFrame : 0), kIcOk);
        keys.push_back(frame_flags_ == kFrameFlagKeyFrame);
    }
    EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false}));
}

// Any stored bitrate, however high, begins, and every frame fits one stream
// record (a 4-byte stamp and at most 65,531 bytes), even of pure noise.
TEST_F(DivxxTest, AnyStoredBitrateBeginsAndEveryFrameFitsARecord) {
    const BitmapInfoHeader in = Rgb24(320, 240);
    // Each value is written to the codec key before Begin, so every run starts with it. The list
    // includes 3,840,000, which EncoderSettingsTest shows as the top of the accepted range, and
    // values far above it.
    for (const std::uint32_t bitrate : {3'800'000u, 3'840'000u, 4'000'000u, 100'000'000u, 2'147'483'000u}) {
        env_.SetCodecValue("Bitrate", bitrate);
        Begin(in);
        // Each bitrate seeds its own noise, so the frames differ from run to run yet repeat
        // exactly. The update is a linear congruential step that wraps modulo 2^32 in uint32
        // arithmetic, and only the top byte is kept.
        std::uint32_t seed = bitrate;
        for (int i = 0; i < 12; ++i) {
            std::vector<std::uint8_t> noise(in.size_image);
            for (auto& b : noise) {
                seed = seed * 1664525u + 1013904223u;
                b = static_cast<std::uint8_t>(seed >> 24);
            }
            ASSERT_EQ(Compress(in, noise), kIcOk) << bitrate << " bit/s, frame " << i;
            // 65531 is 65535 minus the 4-byte stamp, matching LargestThatFits in
            // VideoCompressorTest.
            EXPECT_LE(compressed_.size(), 65531u) << bitrate << " bit/s, frame " << i;
        }
        // The run is ended before the next bitrate is stored and begun.
        ASSERT_EQ(driver_->CompressEnd(), kIcOk);
    }
}

// A top-down input (negative height) is read as it lies; a bottom-up one is
// turned the right way up. Both must decode to the picture that went in.
class DivxxOrientationTest : public DivxxTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DivxxOrientationTest, DecodesTheRightWayUp) {
    const bool top_down = GetParam();
    // A fixed bitrate is stored in the codec key so that both orientations encode under the same
    // settings.
    env_.SetCodecValue("Bitrate", 100000);
    const BitmapInfoHeader in = Rgb24(320, top_down ? -240 : 240);
    Begin(in);
    test::Mpeg4TestDecoder decoder;
    for (int i = 0; i < 3; ++i) {
        // MakeTestPicture gives bottom-up rows of 960 bytes each (320 pixels * 3).
        const auto bottom_up = test::MakeTestPicture(i);
        std::vector<std::uint8_t> bits = bottom_up;
        if (top_down) {
            for (int row = 0; row < 240; ++row) {
                // Reverses the row order to build the top-down input: row 0 receives source row
                // 239, row 1 receives row 238, and so on.
                std::copy_n(bottom_up.begin() + (239 - row) * 960, 960, bits.begin() + row * 960);
            }
        }
        ASSERT_EQ(Compress(in, bits), kIcOk);
        test::DecodedPicture picture;
        ASSERT_TRUE(decoder.Decode(compressed_.data(), compressed_.size(), picture)) << decoder.LastError();
        // Both orientations are compared with the luma of the original bottom-up picture, so a
        // decoded image that came out upside down would fall below the 40 dB floor.
        EXPECT_GE(test::Psnr(picture.y, test::LumaOfBottomUpBgr(bottom_up.data(), 320, 240)), 40.0) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DivxxOrientationTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "TopDown" : "BottomUp");
                         });

}  // namespace
}  // namespace halvora::vcm
