#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "publish/AacEncoder.h"
#include "publish/AvHandles.h"

namespace halvora {

// The broadcast encoded once more for ingests and HLS: H.264 (libx264, tuned
// for low delay, a key frame every 2 s) from the raw camera pictures, and AAC
// at 48 kHz from the captured sound. Time stamps are the broadcast's clock
// stamps, counted from the first input, in milliseconds for the picture and
// 48 kHz samples for the sound.
//
// One thread uses it at a time (the publisher's encode thread).
class LiveEncoder {
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr int kFramesPerSecond = 8;
    static constexpr int kKeyFrameSeconds = 2;
    static constexpr int kDefaultKbitPerSecond = 400;
    static constexpr int kVideoStream = 0;
    static constexpr int kAudioStream = 1;

    // Throws std::runtime_error when an encoder is missing or refuses its set-up.
    explicit LiveEncoder(int video_kbit_per_second = kDefaultKbitPerSecond);
    ~LiveEncoder();
    LiveEncoder(const LiveEncoder&) = delete;
    LiveEncoder& operator=(const LiveEncoder&) = delete;

    // What a muxer needs for each stream, taken once the encoders were set
    // up: outputs made while the encode thread runs read these, never the
    // encoders themselves.
    const AVCodecParameters& VideoParameters() const { return *video_params_; }
    const AVCodecParameters& AudioParameters() const { return *audio_params_; }
    static AVRational VideoTimeBase() { return AVRational{1, 1000}; }
    static AVRational AudioTimeBase() { return AVRational{1, AacEncoder::kOutputRate}; }

    // stream is kVideoStream or kAudioStream; the packet's times are in that
    // stream's time base.
    using PacketSink = std::function<void(int stream, AVPacket& packet)>;

    // One 320x240 picture, bottom-up BGR24 (the compressor's input), and its
    // clock stamp (ms). The next one is made a key frame when `key` is set.
    void Picture(const std::uint8_t* bits, std::uint32_t stamp, bool key, const PacketSink& sink);
    // A decoded 320x240 YUV 4:2:0 picture (a stream file's, as it is sent),
    // encoded as it is; its pts and picture type are set here.
    void Picture(AVFrame& yuv, std::uint32_t stamp, bool key, const PacketSink& sink);
    // Captured 16-bit mono 8 kHz samples; stamp is the clock when the buffer
    // was handed over, that is, just after its last sample.
    void Sound(const std::uint8_t* pcm, std::uint32_t bytes, std::uint32_t stamp, const PacketSink& sink);

private:
    std::int64_t Since(std::uint32_t stamp);
    void Encode(AVFrame& picture, std::uint32_t stamp, bool key, const PacketSink& sink);

    av::CodecContext video_;
    av::Frame picture_;
    av::Packet packet_;
    av::Scaler scaler_;
    AacEncoder aac_;
    bool have_origin_ = false;
    std::uint32_t origin_ = 0;
    std::int64_t last_video_pts_ = -1;
    av::Parameters video_params_;
    av::Parameters audio_params_;
};

}  // namespace halvora
