#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace halvora::av {

// Owners for FFmpeg's objects, each released by the library's own call.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct ParametersFree {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Resampler = std::unique_ptr<SwrContext, SwrFree>;
using Scaler = std::unique_ptr<SwsContext, SwsFree>;
using Parameters = std::unique_ptr<AVCodecParameters, ParametersFree>;

// FFmpeg's words for an error code.
inline std::string ErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Throws std::runtime_error "what: FFmpeg's words" for a negative result.
inline void Check(int code, const char* what) {
    if (code < 0) {
        throw std::runtime_error(std::string(what) + ": " + ErrorText(code));
    }
}

// A copy of `size` bytes in a new packet (emptied first).
inline void FillPacket(AVPacket& packet, const std::uint8_t* data, std::size_t size) {
    Check(av_new_packet(&packet, static_cast<int>(size)), "packet");
    std::memcpy(packet.data, data, size);
}

// A decoder's set-up bytes (extradata), padded as the library reads them.
inline void SetExtradata(std::uint8_t*& extradata, int& extradata_size, const std::uint8_t* data, std::size_t size) {
    extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (extradata == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(extradata, data, size);
    extradata_size = static_cast<int>(size);
}

}  // namespace halvora::av
