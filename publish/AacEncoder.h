#pragma once

#include <cstdint>
#include <functional>

#include "publish/AvHandles.h"

extern "C" {
#include <libavutil/audio_fifo.h>
}

namespace halvora {

// The broadcast's sound as AAC-LC at 48 kHz mono, what RTMP ingests, HLS
// players and MP4 files expect: 8 kHz mono samples in, resampled, cut into the
// encoder's 1024-sample frames, encoded with FFmpeg's own AAC encoder.
//
// Input time is counted in 8 kHz samples, output time in 48 kHz samples. The
// output runs on without gaps from the first input; input that jumps away from
// where the last one ended by more than half a second (capture stalled, a hole
// in a file) moves the output on by the same amount, so the sound stays where
// the picture is.
class AacEncoder {
public:
    static constexpr int kInputRate = 8000;
    static constexpr int kOutputRate = 48000;
    static constexpr int kBitrate = 64000;

    // in_format: AV_SAMPLE_FMT_S16 (captured) or AV_SAMPLE_FMT_FLTP (decoded).
    // Throws std::runtime_error when the encoder cannot be set up.
    explicit AacEncoder(AVSampleFormat in_format);
    ~AacEncoder();
    AacEncoder(const AacEncoder&) = delete;
    AacEncoder& operator=(const AacEncoder&) = delete;

    // What a muxer needs for the stream (codec, rate, the AudioSpecificConfig).
    const AVCodecContext& Context() const { return *codec_; }

    using PacketSink = std::function<void(AVPacket&)>;
    // Encodes `samples` mono samples that begin at `pts` (8 kHz units); every
    // packet made goes to sink with its pts and duration in 1/48000.
    void Push(const std::uint8_t* data, int samples, std::int64_t pts, const PacketSink& sink);
    // Encodes what is left (padded to a whole frame) and drains the encoder.
    void Flush(const PacketSink& sink);

private:
    void EncodeFrames(bool final, const PacketSink& sink);
    void Drain(const PacketSink& sink);

    av::CodecContext codec_;
    av::Resampler resampler_;
    struct FifoFree {
        void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
    };
    std::unique_ptr<AVAudioFifo, FifoFree> fifo_;
    av::Frame frame_;
    av::Packet packet_;
    AVSampleFormat in_format_;
    bool started_ = false;
    std::int64_t next_in_ = 0;   // where the next input should begin (8 kHz)
    std::int64_t next_out_ = 0;  // the pts of the next frame the encoder gets (48 kHz)
};

}  // namespace halvora
