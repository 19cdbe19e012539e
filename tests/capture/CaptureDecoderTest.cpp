extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "platform/capture/CaptureDecoder.h"
#include "tests/capture/CaptureTestSupport.h"

namespace halvora {
namespace {

using capturetest::GradientPicture;
using capturetest::MaxDifference;
using capturetest::Psnr;

// Deleter for unique_ptr. avcodec_parameters_free wants a pointer to the pointer, so the address
// of the by-value parameter is passed, and the nulling it does touches only that copy.
struct ParametersFree {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
// The same pattern for packets: av_packet_free releases the packet together with its payload.
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Parameters = std::unique_ptr<AVCodecParameters, ParametersFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// Describes a video stream as a demuxer would before any packet arrives, and the decoder under
// test is built from this alone. Raw video needs the format and size to read its bytes. The MJPEG
// tests pass AV_PIX_FMT_NONE because each JPEG picture carries its own layout.
Parameters StreamParameters(AVCodecID codec, AVPixelFormat format, int width, int height,
                            AVColorRange range = AVCOL_RANGE_UNSPECIFIED) {
    Parameters par(avcodec_parameters_alloc());
    par->color_range = range;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = codec;
    par->format = format;
    par->width = width;
    par->height = height;
    return par;
}

// Wraps one frame's bytes in a packet as a capture device delivers it. av_new_packet allocates the
// payload plus libavcodec's zeroed padding, so the copy fills exactly bytes.size() bytes. A failed
// allocation is thrown as std::bad_alloc.
Packet MakePacket(const std::vector<std::uint8_t>& bytes) {
    Packet packet(av_packet_alloc());
    if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) {
        throw std::bad_alloc();
    }
    std::memcpy(packet->data, bytes.data(), bytes.size());
    return packet;
}

// Rounds to the nearest level, then clamps into 0..255. For example, 235.4 gives 235, 255.6 rounds
// to 256 and clamps to 255, and -0.4 rounds to 0.
std::uint8_t Clamp(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// BT.601 YUYV: each pair of pixels shares one chroma sample; bytes Y0 U Y1 V.
// Cameras mostly deliver studio range; some say they give full range.
template <bool kFullRange>
std::vector<std::uint8_t> PackYuyvRange(const Bitmap& picture) {
    std::vector<std::uint8_t> out;
    // Two bytes per pixel, so a 64x48 picture gives 6144 bytes.
    out.reserve(static_cast<std::size_t>(picture.width) * picture.height * 2);
    for (int y = 0; y < picture.height; ++y) {
        // Steps two pixels at a time and also reads pixel x+1, so the width must be even.
        for (int x = 0; x < picture.width; x += 2) {
            double lum[2], u = 0, v = 0;
            // Luma is kept per pixel, while each pixel adds half of its chroma, so U and V end up
            // as the average of the pair.
            for (int k = 0; k < 2; ++k) {
                const std::uint8_t* p = &picture.bgr[(static_cast<std::size_t>(y) * picture.width + x + k) * 3];
                const double b = p[0], g = p[1], r = p[2];
                // kFullRange is a template constant, so each instantiation keeps only one branch.
                // White (255,255,255) gives Y 255 here and 235 in the studio branch. U and V are
                // 128 in both branches, because each row of chroma coefficients sums to zero.
                if (kFullRange) {
                    lum[k] = 0.299 * r + 0.587 * g + 0.114 * b;
                    u += (128 - 0.168736 * r - 0.331264 * g + 0.5 * b) / 2;
                    v += (128 + 0.5 * r - 0.418688 * g - 0.081312 * b) / 2;
                } else {
                    lum[k] = 16 + 0.257 * r + 0.504 * g + 0.098 * b;
                    u += (128 - 0.148 * r - 0.291 * g + 0.439 * b) / 2;
                    v += (128 + 0.439 * r - 0.368 * g - 0.071 * b) / 2;
                }
            }
            // Bytes are written in the order Y0 U Y1 V, the layout of AV_PIX_FMT_YUYV422.
            out.insert(out.end(), {Clamp(lum[0]), Clamp(u), Clamp(lum[1]), Clamp(v)});
        }
    }
    return out;
}

// Studio-range packing. The Yuyv case and the range-agnostic tests use it with the range left
// unspecified.
std::vector<std::uint8_t> PackYuyv(const Bitmap& picture) { return PackYuyvRange<false>(picture); }

// A Motion-JPEG frame as a camera sends it: full-range 4:2:2, made by libavcodec's
// encoder from a hand-converted picture.
std::vector<std::uint8_t> EncodeMjpeg(const Bitmap& picture) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    struct ContextFree {
        void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    };
    struct FrameFree {
        void operator()(AVFrame* f) const { av_frame_free(&f); }
    };
    // The context and frame free themselves on every exit, including the throws below.
    std::unique_ptr<AVCodecContext, ContextFree> enc(avcodec_alloc_context3(codec));
    enc->width = picture.width;
    enc->height = picture.height;
    // YUVJ422P is full-range planar 4:2:2.
    enc->pix_fmt = AV_PIX_FMT_YUVJ422P;
    enc->time_base = {1, 30};
    // With QSCALE the encoder uses a fixed quantizer instead of rate control. global_quality is in
    // lambda units, so FF_QP2LAMBDA * 2 asks for quantizer 2.
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = FF_QP2LAMBDA * 2;
    if (avcodec_open2(enc.get(), codec, nullptr) < 0) {
        throw std::runtime_error("mjpeg encoder unavailable");
    }
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    frame->format = enc->pix_fmt;
    frame->width = picture.width;
    frame->height = picture.height;
    // The frame carries the same quality, because with QSCALE the encoder takes the quantizer from
    // each frame.
    frame->quality = enc->global_quality;
    // Allocates the three planes. Rows may be padded, so every write below indexes by linesize
    // rather than by width.
    av_frame_get_buffer(frame.get(), 0);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = &picture.bgr[(static_cast<std::size_t>(y) * picture.width + x) * 3];
            const double b = p[0], g = p[1], r = p[2];
            frame->data[0][y * frame->linesize[0] + x] = Clamp(0.299 * r + 0.587 * g + 0.114 * b);
            // The chroma planes are half width. Each pair of pixels takes the even pixel's chroma
            // without averaging, unlike PackYuyvRange.
            if (x % 2 == 0) {
                frame->data[1][y * frame->linesize[1] + x / 2] = Clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
                frame->data[2][y * frame->linesize[2] + x / 2] = Clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
            }
        }
    }
    Packet packet(av_packet_alloc());
    // One send and one receive: this relies on the encoder returning the packet for this frame
    // straight away, without a flush.
    if (avcodec_send_frame(enc.get(), frame.get()) < 0 || avcodec_receive_packet(enc.get(), packet.get()) < 0) {
        throw std::runtime_error("mjpeg encoding failed");
    }
    // Copies the bytes out before the packet frees them.
    return std::vector<std::uint8_t>(packet->data, packet->data + packet->size);
}

// One camera format for the conversion test: how the stream is described, how the source picture
// is packed, and how accurate the decoded BGR must be.
struct ConversionCase {
    const char* name;
    AVCodecID codec;
    AVPixelFormat format;
    AVColorRange range;
    std::vector<std::uint8_t> (*make)(const Bitmap&);
    // Lower bound in dB on Psnr, taken over all three channels together.
    double min_psnr;
    // Upper bound on the error of any single byte.
    int max_difference;
};

class CaptureDecoderConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(CaptureDecoderConversion, GivesBackTheSourcePicture) {
    const ConversionCase& c = GetParam();
    const Bitmap source = GradientPicture(64, 48);
    // A 64x48 gradient keeps the width even, which both packers need.
    CaptureDecoder decoder(*StreamParameters(c.codec, c.format, source.width, source.height, c.range));
    // Nothing has been decoded yet.
    ASSERT_FALSE(decoder.HasPicture());

    ASSERT_TRUE(decoder.Decode(*MakePacket(c.make(source))));
    Bitmap out;
    decoder.ToBitmap(out);
    ASSERT_EQ(out.width, source.width);
    ASSERT_EQ(out.height, source.height);
    ASSERT_EQ(out.bgr.size(), source.bgr.size());
    // Wrong colour order, swapped chroma or the wrong range lose tens of levels;
    // an honest conversion only rounding and subsampling.
    EXPECT_GE(Psnr(out.bgr, source.bgr), c.min_psnr);
    EXPECT_LE(MaxDifference(out.bgr, source.bgr), c.max_difference);
}

// Raw YUYV loses only rounding and chroma averaging, so it must reach 40 dB (a mean squared error
// of about 6.5) and stay within 8 levels. MJPEG adds JPEG loss and is allowed 35 dB and 16 levels.
// The full-range case marks its stream AVCOL_RANGE_JPEG, so its samples must not be read as studio
// range.
INSTANTIATE_TEST_SUITE_P(CameraFormats, CaptureDecoderConversion,
                         ::testing::Values(ConversionCase{"Yuyv", AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_YUYV422,
                                                          AVCOL_RANGE_UNSPECIFIED, PackYuyv, 40.0, 8},
                                           ConversionCase{"YuyvFullRange", AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_YUYV422,
                                                          AVCOL_RANGE_JPEG, PackYuyvRange<true>, 40.0, 8},
                                           ConversionCase{"Mjpeg", AV_CODEC_ID_MJPEG, AV_PIX_FMT_NONE,
                                                          AVCOL_RANGE_UNSPECIFIED, EncodeMjpeg, 35.0, 16}),
                         [](const ::testing::TestParamInfo<ConversionCase>& info) {
                             // The case name becomes the test-name suffix, for example
                             // CameraFormats/CaptureDecoderConversion.GivesBackTheSourcePicture/Mjpeg.
                             return std::string(info.param.name);
                         });

// The first picture is mostly blue and the second mostly red. They differ by 170 in both the blue
// and red channels, so any trace of the first breaks the limit of 4.
TEST(CaptureDecoder, KeepsOnlyTheLatestPicture) {
    const Bitmap first = capturetest::SolidPicture(32, 16, 200, 30, 30);
    const Bitmap second = capturetest::SolidPicture(32, 16, 30, 30, 200);
    CaptureDecoder decoder(*StreamParameters(AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_YUYV422, 32, 16));
    ASSERT_TRUE(decoder.Decode(*MakePacket(PackYuyv(first))));
    ASSERT_TRUE(decoder.Decode(*MakePacket(PackYuyv(second))));
    Bitmap out;
    decoder.ToBitmap(out);
    EXPECT_LE(MaxDifference(out.bgr, second.bgr), 4);
}

TEST(CaptureDecoder, TornFrameIsSkippedAndTheLastGoodOneKept) {
    const Bitmap good = GradientPicture(64, 48);
    // MJPEG stream without a pixel format, which the encoded picture itself supplies.
    CaptureDecoder decoder(*StreamParameters(AV_CODEC_ID_MJPEG, AV_PIX_FMT_NONE, 64, 48));
    ASSERT_TRUE(decoder.Decode(*MakePacket(EncodeMjpeg(good))));
    // A run of 300 identical bytes is no JPEG picture, so Decode must report failure and leave the
    // previous picture untouched.
    const std::vector<std::uint8_t> garbage(300, 0x5A);
    EXPECT_FALSE(decoder.Decode(*MakePacket(garbage)));
    Bitmap out;
    decoder.ToBitmap(out);
    EXPECT_GE(Psnr(out.bgr, good.bgr), 35.0);
}

// ToBitmap before any successful Decode has nothing to convert and throws.
TEST(CaptureDecoder, NothingToConvertBeforeTheFirstPicture) {
    CaptureDecoder decoder(*StreamParameters(AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_YUYV422, 32, 16));
    Bitmap out;
    EXPECT_THROW(decoder.ToBitmap(out), std::runtime_error);
}

}  // namespace
}  // namespace halvora
