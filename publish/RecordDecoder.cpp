/*
 * Turns the records a stream file sends the viewers back into decoded pictures and 16-bit sound
 * for the publisher. A video record is a four-byte little-endian stamp followed by one MPEG-4
 * frame, which goes to a single-threaded decoder whose frames reach the picture sink. Audio
 * records pass through the Ogg unpacker: Vorbis header packets build a header set until a Vorbis
 * decoder can be opened, and the packets after that are decoded and converted. All sound from one
 * record is gathered in pcm_ and handed to the sound sink in one call.
 */
#include "publish/RecordDecoder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/PacketHeader.h"
#include "common/ProcessClock.h"

namespace halvora {

RecordDecoder::RecordDecoder() {
    const AVCodec* mpeg4 = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    mpeg4_.reset(mpeg4 != nullptr ? avcodec_alloc_context3(mpeg4) : nullptr);
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!mpeg4_ || !frame_ || !packet_) {
        throw std::runtime_error("no MPEG-4 decoder in this FFmpeg");
    }
    // With one thread, each frame comes back right after its packet is sent; frame threading would
    // hold frames back by as many frames as it has threads.
    mpeg4_->thread_count = 1;
    const int code = avcodec_open2(mpeg4_.get(), mpeg4, nullptr);
    if (code < 0) {
        throw std::runtime_error("MPEG-4 decoder: " + av::ErrorText(code));
    }
}

RecordDecoder::~RecordDecoder() = default;

void RecordDecoder::Record(int kind, const std::uint8_t* bytes, std::size_t size, const PictureSink& picture,
                           const SoundSink& sound) {
    // More than four bytes, so at least one byte of frame follows the stamp.
    if (kind == pkVideo && size > 4) {
        const std::uint32_t stamp = GetLe32(bytes);
        av::FillPacket(*packet_, bytes + 4, size - 4);
        const int sent = avcodec_send_packet(mpeg4_.get(), packet_.get());
        av_packet_unref(packet_.get());
        if (sent < 0) {
            return;  // a frame the decoder cannot take; the next key frame mends it
        }
        // One packet can give zero or more frames; before the first key frame it gives none.
        while (avcodec_receive_frame(mpeg4_.get(), frame_.get()) == 0) {
            picture(*frame_, stamp);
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
            // The decoder is made once, from the first complete set; later sets are offered but
            // never replace it.
            if (headers_.Complete() && !vorbis_) {
                try {
                    vorbis_ = std::make_unique<VorbisDecoder>(headers_.Extradata());
                } catch (const std::exception&) {
                    // A set that cannot open a decoder is dropped, so the next identification
                    // header starts a fresh one.
                    headers_ = HeaderSet{};  // try the next set
                }
            }
            return;
        }
        if (!vorbis_) {
            return;
        }
        av::FillPacket(*packet_, data, static_cast<std::size_t>(length));
        vorbis_->Decode(packet_.get(), [&](const float* samples, int count, std::int64_t) {
            for (int i = 0; i < count; ++i) {
                // Out-of-range floats are clamped first; 0.5 gives lrint(16383.5) = 16384, and 1.2
                // gives 32767.
                const float s = std::clamp(samples[i], -1.0f, 1.0f);
                pcm_.push_back(static_cast<std::int16_t>(std::lrint(s * 32767.0f)));
            }
        });
        av_packet_unref(packet_.get());
        last_stamp = stamp;
    });
    if (!pcm_.empty()) {
        // Two bytes per sample; the stamp is that of the last packet decoded in this record.
        sound(reinterpret_cast<const std::uint8_t*>(pcm_.data()), static_cast<std::uint32_t>(pcm_.size() * 2),
              last_stamp);
        pcm_.clear();
    }
}

}  // namespace halvora
