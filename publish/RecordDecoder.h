#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "publish/AvHandles.h"
#include "publish/VorbisPackets.h"

namespace halvora {

// What a stream file sends the viewers, decoded back into pictures and sound
// for the publisher: the MPEG-4 frames of its video records become decoded
// YUV pictures, which the encoder takes as they are, the Vorbis packets of
// its audio records 16-bit 8 kHz samples, each with the record's clock stamp. Pictures before the first key frame and
// sound before the first complete header set give nothing.
//
// One thread uses it (the publisher's encode thread).
class RecordDecoder {
public:
    RecordDecoder();
    ~RecordDecoder();
    RecordDecoder(const RecordDecoder&) = delete;
    RecordDecoder& operator=(const RecordDecoder&) = delete;

    // The picture is the decoder's until the sink returns.
    using PictureSink = std::function<void(AVFrame& picture, std::uint32_t stamp)>;
    // stamp: the clock when the last sample was captured.
    using SoundSink = std::function<void(const std::uint8_t* pcm, std::uint32_t bytes, std::uint32_t stamp)>;

    // kind: the record's (pkVideo, pkAudio; others give nothing).
    void Record(int kind, const std::uint8_t* bytes, std::size_t size, const PictureSink& picture,
                const SoundSink& sound);

private:
    av::CodecContext mpeg4_;
    av::Frame frame_;
    av::Packet packet_;
    OggUnpacker ogg_;
    HeaderSet headers_;
    std::unique_ptr<VorbisDecoder> vorbis_;
    std::vector<std::int16_t> pcm_;
};

}  // namespace halvora
