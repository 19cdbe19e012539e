#include "publish/LiveEncoder.h"

#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace halvora {
LiveEncoder::LiveEncoder(int video_kbit_per_second) : aac_(AV_SAMPLE_FMT_S16) {
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (h264 == nullptr) {
        throw std::runtime_error("this FFmpeg has no libx264 encoder");
    }
    video_.reset(avcodec_alloc_context3(h264));
    picture_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!video_ || !picture_ || !packet_) {
        throw std::bad_alloc();
    }
    AVCodecContext& c = *video_;
    c.width = kWidth;
    c.height = kHeight;
    c.pix_fmt = AV_PIX_FMT_YUV420P;
    c.time_base = VideoTimeBase();
    c.framerate = AVRational{kFramesPerSecond, 1};
    c.gop_size = kFramesPerSecond * kKeyFrameSeconds;
    c.keyint_min = c.gop_size;
    c.max_b_frames = 0;
    c.bit_rate = static_cast<std::int64_t>(video_kbit_per_second) * 1000;
    c.rc_max_rate = c.bit_rate;
    c.rc_buffer_size = static_cast<int>(c.bit_rate);  // one second's worth
    c.thread_count = 1;
    // FLV and MP4-style muxers carry the decoder set-up in their header.
    c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(c.priv_data, "preset", "veryfast", 0);
    av_opt_set(c.priv_data, "tune", "zerolatency", 0);
    av_opt_set(c.priv_data, "profile", "main", 0);
    // A requested key frame is an IDR, where a newly connected ingest can start.
    av_opt_set_int(c.priv_data, "forced-idr", 1, 0);
    // Key frames exactly every 2 s, never on a scene cut, so HLS segments and
    // ingests' key frame checks see a steady interval.
    av_opt_set(c.priv_data, "x264-params", "scenecut=0", 0);
    av::Check(avcodec_open2(&c, h264, nullptr), "H.264 encoder");

    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = kWidth;
    picture_->height = kHeight;
    av::Check(av_frame_get_buffer(picture_.get(), 0), "picture");
    scaler_.reset(sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                 nullptr, nullptr, nullptr));
    if (!scaler_) {
        throw std::runtime_error("no BGR to YUV conversion");
    }
    video_params_.reset(avcodec_parameters_alloc());
    audio_params_.reset(avcodec_parameters_alloc());
    if (!video_params_ || !audio_params_) {
        throw std::bad_alloc();
    }
    av::Check(avcodec_parameters_from_context(video_params_.get(), video_.get()), "H.264 parameters");
    av::Check(avcodec_parameters_from_context(audio_params_.get(), &aac_.Context()), "AAC parameters");
}

LiveEncoder::~LiveEncoder() = default;

std::int64_t LiveEncoder::Since(std::uint32_t stamp) {
    if (!have_origin_) {
        have_origin_ = true;
        origin_ = stamp;
    }
    // The clock wraps after 49 days; the difference does not care.
    return static_cast<std::int32_t>(stamp - origin_);
}

void LiveEncoder::Picture(const std::uint8_t* bits, std::uint32_t stamp, bool key, const PacketSink& sink) {
    av::Check(av_frame_make_writable(picture_.get()), "picture");
    // Bottom-up rows: start at the last row and step backwards.
    constexpr int kStride = kWidth * 3;
    const std::uint8_t* rows[1] = {bits + static_cast<std::ptrdiff_t>(kStride) * (kHeight - 1)};
    const int strides[1] = {-kStride};
    sws_scale(scaler_.get(), rows, strides, 0, kHeight, picture_->data, picture_->linesize);
    Encode(*picture_, stamp, key, sink);
}

void LiveEncoder::Picture(AVFrame& yuv, std::uint32_t stamp, bool key, const PacketSink& sink) {
    if (yuv.format != AV_PIX_FMT_YUV420P || yuv.width != kWidth || yuv.height != kHeight) {
        return;  // not a picture of this broadcast
    }
    Encode(yuv, stamp, key, sink);
}

void LiveEncoder::Encode(AVFrame& picture, std::uint32_t stamp, bool key, const PacketSink& sink) {
    // Strictly rising, however the stamps fall.
    const std::int64_t pts = std::max(Since(stamp), last_video_pts_ + 1);
    last_video_pts_ = pts;
    picture.pts = pts;
    picture.pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    av::Check(avcodec_send_frame(video_.get(), &picture), "H.264 encode");
    for (;;) {
        const int got = avcodec_receive_packet(video_.get(), packet_.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
            return;
        }
        av::Check(got, "H.264 encode");
        sink(kVideoStream, *packet_);
        av_packet_unref(packet_.get());
    }
}

void LiveEncoder::Sound(const std::uint8_t* pcm, std::uint32_t bytes, std::uint32_t stamp, const PacketSink& sink) {
    const int samples = static_cast<int>(bytes / 2);
    // The buffer ends at its stamp.
    const std::int64_t start = Since(stamp) * AacEncoder::kInputRate / 1000 - samples;
    aac_.Push(pcm, samples, start, [&](AVPacket& packet) { sink(kAudioStream, packet); });
}

}  // namespace halvora
