/*
 * Demuxes an Ogg byte stream with libogg. Feed appends bytes to the sync buffer, takes every
 * complete page out of it, records page details for the first serial number seen, pages them into
 * one stream state and drains the finished packets into a queue. TakePackets hands that queue
 * over. Skipped bytes, pages of other serials and packet holes are counted as they occur.
 * SplitStamp separates a 4-byte stamp from the Vorbis packet that follows it.
 */
#include "tests/support/OggDemuxer.h"

#include <cstring>

#include "common/ProcessClock.h"

namespace halvora::test {

OggDemuxer::OggDemuxer() { ogg_sync_init(&sync_); }

// stream_ is initialised only when the first page arrives, so it is cleared only if serial_ was
// set.
OggDemuxer::~OggDemuxer() {
    ogg_sync_clear(&sync_);
    if (serial_)
        ogg_stream_clear(&stream_);
}

void OggDemuxer::Feed(std::span<const std::uint8_t> bytes) {
    // An empty span adds nothing but still scans data already buffered.
    if (!bytes.empty()) {
        char* buffer = ogg_sync_buffer(&sync_, static_cast<long>(bytes.size()));
        std::memcpy(buffer, bytes.data(), bytes.size());
        ogg_sync_wrote(&sync_, static_cast<long>(bytes.size()));
    }
    ogg_page page;
    for (;;) {
        // A positive result is a complete page, a negative one is the number of bytes skipped to
        // find the next page boundary, and zero means more bytes are needed.
        const int r = ogg_sync_pageseek(&sync_, &page);
        if (r == 0)
            break;  // needs more bytes
        if (r < 0) {
            skipped_bytes_ += -r;
            continue;
        }
        const int serial = ogg_page_serialno(&page);
        // The first page's serial number fixes the stream; pages with any other serial are counted
        // and dropped.
        if (!serial_) {
            ogg_stream_init(&stream_, serial);
            serial_ = serial;
        }
        if (serial != *serial_) {
            ++foreign_pages_;
            continue;
        }
        // The page is recorded before pagein, so pages_ also lists pages that the stream then
        // refuses.
        pages_.push_back(OggPageInfo{serial, ogg_page_bos(&page) != 0, ogg_page_continued(&page) != 0,
                                     ogg_page_packets(&page), ogg_page_granulepos(&page),
                                     static_cast<std::size_t>(page.header_len + page.body_len)});
        if (ogg_stream_pagein(&stream_, &page) != 0) {
            skipped_bytes_ += page.header_len + page.body_len;
            continue;
        }
        DrainPackets();
    }
}

void OggDemuxer::DrainPackets() {
    ogg_packet packet;
    for (;;) {
        const int r = ogg_stream_packetout(&stream_, &packet);
        if (r == 0)
            break;
        if (r < 0) {
            // A negative result marks a gap in the packet sequence, such as a lost page; it is
            // counted and draining goes on.
            ++holes_;
            continue;
        }
        OggPacketData out;
        // The bytes are copied because packet.packet points into libogg's buffers, which are
        // reused by later calls.
        out.bytes.assign(packet.packet, packet.packet + packet.bytes);
        out.bos = packet.b_o_s != 0;
        out.eos = packet.e_o_s != 0;
        out.granulepos = packet.granulepos;
        out.packetno = packet.packetno;
        packets_.push_back(std::move(out));
    }
}

std::vector<OggPacketData> OggDemuxer::TakePackets() {
    std::vector<OggPacketData> out;
    // Swapping hands over the queued packets in order and leaves the queue empty, so each packet
    // is returned once.
    out.swap(packets_);
    return out;
}

std::optional<StampedPacket> SplitStamp(std::span<const std::uint8_t> packet) {
    // Exactly 4 bytes gives a stamp with an empty vorbis part.
    if (packet.size() < 4)
        return std::nullopt;
    StampedPacket out;
    out.stamp = GetLe32(packet.data());
    out.vorbis.assign(packet.begin() + 4, packet.end());
    return out;
}

}  // namespace halvora::test
