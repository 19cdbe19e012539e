/*
 * Unpacks the Ogg pages carried in audio records into Vorbis packets, each with a four-byte stamp
 * in front, recognizes Vorbis header packets, gathers the three headers into the codec set-up, and
 * decodes packets into mono float samples at 8 kHz. The unpacker keeps its Ogg sync state across
 * calls, so a page split between two records is completed by the next one.
 */
#include "publish/VorbisPackets.h"

#include <stdexcept>
#include <string>

namespace halvora {

OggUnpacker::OggUnpacker() { ogg_sync_init(&sync_); }

OggUnpacker::~OggUnpacker() {
    if (have_stream_) {
        ogg_stream_clear(&stream_);
    }
    ogg_sync_clear(&sync_);
}

void OggUnpacker::Feed(const std::uint8_t* bytes, std::size_t size, const Sink& sink) {
    if (size == 0) {
        return;
    }
    // The bytes are copied into libogg's own buffer and marked written before any page is taken
    // out.
    char* buffer = ogg_sync_buffer(&sync_, static_cast<long>(size));
    std::memcpy(buffer, bytes, size);
    ogg_sync_wrote(&sync_, static_cast<long>(size));
    ogg_page page;
    while (ogg_sync_pageout(&sync_, &page) == 1) {
        const int serial = ogg_page_serialno(&page);
        // A page with a new serial number starts a new logical stream, and the old stream's state
        // is cleared first.
        if (!have_stream_ || serial != serial_) {
            if (have_stream_) {
                ogg_stream_clear(&stream_);
            }
            ogg_stream_init(&stream_, serial);
            have_stream_ = true;
            serial_ = serial;
        }
        // A page the stream rejects is skipped, along with any packets it held.
        if (ogg_stream_pagein(&stream_, &page) != 0) {
            continue;
        }
        ogg_packet packet;
        int got = 0;
        while ((got = ogg_stream_packetout(&stream_, &packet)) != 0) {
            if (got < 0 || packet.bytes < 5) {
                continue;  // a hole in the stream, or a packet without its stamp
            }
            // The first four bytes are the little-endian stamp; the sink gets the rest of the
            // packet.
            sink(GetLe32(packet.packet), packet.packet + 4, static_cast<int>(packet.bytes - 4));
        }
    }
}

int VorbisHeaderType(const std::uint8_t* data, int size) {
    // Vorbis header packets have an odd type byte followed by "vorbis"; audio packets have the low
    // bit clear, so they give 0.
    if (size >= 7 && (data[0] & 1) != 0 && std::memcmp(data + 1, "vorbis", 6) == 0) {
        return data[0];
    }
    return 0;
}

void HeaderSet::Offer(int type, const std::uint8_t* data, int size) {
    if (Complete()) {
        return;
    }
    const int index = type / 2;  // 1, 3, 5 -> 0, 1, 2
    if (index == 0) {
        // An identification header always restarts the set, dropping any partial one.
        have = 0;  // a new set starts here
    }
    // A header out of order, such as a set-up header before the comment, is ignored.
    if (index != have) {
        return;
    }
    packets[static_cast<std::size_t>(index)].assign(data, data + size);
    ++have;
}

std::vector<std::uint8_t> HeaderSet::Extradata() const {
    // Xiph lacing: the leading 2 is the packet count minus one, then the sizes of the first two
    // packets in 255-byte steps (300 becomes 255, 45); the third's size is what remains.
    std::vector<std::uint8_t> out{2};
    for (std::size_t i = 0; i < 2; ++i) {
        std::size_t size = packets[i].size();
        for (; size >= 255; size -= 255) {
            out.push_back(255);
        }
        out.push_back(static_cast<std::uint8_t>(size));
    }
    for (const auto& p : packets) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

VorbisDecoder::VorbisDecoder(const std::vector<std::uint8_t>& extradata) {
    constexpr int kRate = 8000;
    const AVCodec* vorbis = avcodec_find_decoder(AV_CODEC_ID_VORBIS);
    decoder_.reset(vorbis != nullptr ? avcodec_alloc_context3(vorbis) : nullptr);
    frame_.reset(av_frame_alloc());
    if (!decoder_ || !frame_) {
        throw std::runtime_error("no Vorbis decoder in this FFmpeg");
    }
    // Rate, mono layout and set-up are fixed before opening; headers the decoder cannot read make
    // the open fail and throw.
    decoder_->sample_rate = kRate;
    av_channel_layout_default(&decoder_->ch_layout, 1);
    decoder_->time_base = AVRational{1, kRate};
    decoder_->pkt_timebase = AVRational{1, kRate};
    av::SetExtradata(decoder_->extradata, decoder_->extradata_size, extradata.data(), extradata.size());
    const int code = avcodec_open2(decoder_.get(), vorbis, nullptr);
    if (code < 0) {
        throw std::runtime_error("Vorbis decoder: " + av::ErrorText(code));
    }
}

void VorbisDecoder::Decode(AVPacket* packet, const Sink& sink) {
    // A packet the decoder refuses gives no samples.
    if (avcodec_send_packet(decoder_.get(), packet) < 0) {
        return;
    }
    while (avcodec_receive_frame(decoder_.get(), frame_.get()) == 0) {
        const std::int64_t pts =
            frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : frame_->pts;
        // Only planar float mono is passed on; frames in any other form are dropped.
        if (frame_->format == AV_SAMPLE_FMT_FLTP && frame_->ch_layout.nb_channels == 1) {
            sink(reinterpret_cast<const float*>(frame_->data[0]), frame_->nb_samples, pts);
        }
        av_frame_unref(frame_.get());
    }
}

}  // namespace halvora
