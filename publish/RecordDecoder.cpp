#include "publish/RecordDecoder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/PacketHeader.h"
#include "common/ProcessClock.h"
#include "publish/LiveEncoder.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace halvora {
namespace {

constexpr int kStride = LiveEncoder::kWidth * 3;

}  // namespace

void RecordDecoder::SwsFree::operator()(SwsContext* s) const { sws_freeContext(s); }

RecordDecoder::RecordDecoder() : bgr_(static_cast<std::size_t>(kStride) * LiveEncoder::kHeight) {
    const AVCodec* mpeg4 = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    mpeg4_.reset(mpeg4 != nullptr ? avcodec_alloc_context3(mpeg4) : nullptr);
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!mpeg4_ || !frame_ || !packet_) {
        throw std::runtime_error("no MPEG-4 decoder in this FFmpeg");
    }
    mpeg4_->thread_count = 1;
    const int code = avcodec_open2(mpeg4_.get(), mpeg4, nullptr);
    if (code < 0) {
        throw std::runtime_error("MPEG-4 decoder: " + av::ErrorText(code));
    }
}

RecordDecoder::~RecordDecoder() = default;

void RecordDecoder::Record(int kind, const std::uint8_t* bytes, std::size_t size, const PictureSink& picture,
                           const SoundSink& sound) {
    if (kind == pkVideo && size > 4) {
        const std::uint32_t stamp = GetLe32(bytes);
        if (av_new_packet(packet_.get(), static_cast<int>(size - 4)) < 0) {
            return;
        }
        std::copy(bytes + 4, bytes + size, packet_->data);
        const int sent = avcodec_send_packet(mpeg4_.get(), packet_.get());
        av_packet_unref(packet_.get());
        if (sent < 0) {
            return;  // a frame the decoder cannot take; the next key frame mends it
        }
        while (avcodec_receive_frame(mpeg4_.get(), frame_.get()) == 0) {
            if (frame_->width == LiveEncoder::kWidth && frame_->height == LiveEncoder::kHeight) {
                to_bgr_.reset(sws_getCachedContext(to_bgr_.release(), frame_->width, frame_->height,
                                                   static_cast<AVPixelFormat>(frame_->format), LiveEncoder::kWidth,
                                                   LiveEncoder::kHeight, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr,
                                                   nullptr, nullptr));
                if (to_bgr_) {
                    // Bottom-up, as the compressor takes it: the last row first.
                    std::uint8_t* rows[1] = {bgr_.data() +
                                             static_cast<std::ptrdiff_t>(kStride) * (LiveEncoder::kHeight - 1)};
                    const int strides[1] = {-kStride};
                    sws_scale(to_bgr_.get(), frame_->data, frame_->linesize, 0, frame_->height, rows, strides);
                    picture(bgr_.data(), stamp);
                }
            }
            av_frame_unref(frame_.get());
        }
        return;
    }
    if (kind != pkAudio) {
        return;
    }
    std::uint32_t last_stamp = 0;
    ogg_.Feed(bytes, size, [&](std::uint32_t stamp, const std::uint8_t* data, int length) {
        const int header = VorbisHeaderType(data, length);
        if (header != 0) {
            headers_.Offer(header, data, length);
            if (headers_.Complete() && !vorbis_) {
                try {
                    vorbis_ = std::make_unique<VorbisDecoder>(headers_.Extradata());
                } catch (const std::exception&) {
                    headers_ = HeaderSet{};  // try the next set
                }
            }
            return;
        }
        if (!vorbis_ || av_new_packet(packet_.get(), length) < 0) {
            return;
        }
        std::copy(data, data + length, packet_->data);
        vorbis_->Decode(packet_.get(), [&](const float* samples, int count, std::int64_t) {
            for (int i = 0; i < count; ++i) {
                const float s = std::clamp(samples[i], -1.0f, 1.0f);
                pcm_.push_back(static_cast<std::int16_t>(std::lrint(s * 32767.0f)));
            }
        });
        av_packet_unref(packet_.get());
        last_stamp = stamp;
    });
    if (!pcm_.empty()) {
        sound(reinterpret_cast<const std::uint8_t*>(pcm_.data()), static_cast<std::uint32_t>(pcm_.size() * 2),
              last_stamp);
        pcm_.clear();
    }
}

}  // namespace halvora
