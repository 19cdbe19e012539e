/*
 * Finds and rewrites the clock stamps inside stream records. A video record has one at the start
 * of its payload. An audio record has one at the start of each Vorbis packet inside its Ogg pages.
 * PageAt measures one whole page and ForEachPacketStart finds the packet starts on it. The public
 * functions walk the pages in order and stop at the first bytes that are not a whole page.
 */
#include "recording/ReplayStamps.h"

#include <ogg/ogg.h>

#include <cstring>

#include "common/PacketHeader.h"
#include "common/ProcessClock.h"

namespace halvora {
namespace {

constexpr std::size_t kPageHeader = 27;

// One Ogg page of an audio record: where it starts, how long its header is
// and how long the whole page is. Nothing when the bytes there are not a
// whole page.
struct PageSpan {
    std::size_t at = 0;
    std::size_t header = 0;
    std::size_t length = 0;
};

std::optional<PageSpan> PageAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Callers keep at below b.size(), so the unsigned subtraction does not wrap. The page must
    // begin with the capture pattern and have version byte 0.
    if (b.size() - at < kPageHeader || std::memcmp(b.data() + at, "OggS", 4) != 0 || b[at + 4] != 0) {
        return std::nullopt;
    }
    const std::size_t segments = b[at + 26];
    const std::size_t header = kPageHeader + segments;
    if (b.size() - at < header) {
        return std::nullopt;
    }
    std::size_t body = 0;
    // Example: lacing values 255 and 10 give a 29-byte header, a 265-byte body and a page length
    // of 294.
    for (std::size_t i = 0; i < segments; ++i) {
        body += b[at + kPageHeader + i];
    }
    if (b.size() - at - header < body) {
        return std::nullopt;
    }
    return PageSpan{at, header, header + body};
}

// Calls at(offset) with the body offset of every packet that starts on the
// page (a packet's first segment always holds its four stamp bytes).
template <typename F>
void ForEachPacketStart(const std::vector<std::uint8_t>& b, const PageSpan& page, F at) {
    // Bit 0 of the header type byte marks a page whose first segment continues a packet from the
    // page before, so that segment is not a start.
    const bool continued = (b[page.at + 5] & 1) != 0;
    const std::size_t segments = b[page.at + 26];
    std::size_t offset = page.at + page.header;
    bool starts = !continued;
    for (std::size_t i = 0; i < segments; ++i) {
        const std::size_t lacing = b[page.at + kPageHeader + i];
        // A segment starts a new packet when the lacing value before it was below 255. A segment
        // shorter than 4 bytes cannot hold a stamp, so it is skipped.
        if (starts && lacing >= 4) {
            at(offset);
        }
        starts = lacing < 255;
        offset += lacing;
    }
}

}  // namespace

std::optional<std::uint32_t> RecordStamp(const StreamRecord& record) {
    const auto& b = record.bytes;
    if (record.kind == pkVideo) {
        return b.size() >= 4 ? std::optional<std::uint32_t>(GetLe32(b.data())) : std::nullopt;
    }
    if (record.kind != pkAudio) {
        return std::nullopt;
    }
    for (std::size_t at = 0; at < b.size();) {
        const auto page = PageAt(b, at);
        if (!page) {
            return std::nullopt;
        }
        std::optional<std::uint32_t> stamp;
        ForEachPacketStart(b, *page, [&](std::size_t offset) {
            if (!stamp) {
                stamp = GetLe32(b.data() + offset);
            }
        });
        if (stamp) {
            return stamp;
        }
        at += page->length;
    }
    return std::nullopt;
}

void ShiftStamps(StreamRecord& record, std::uint32_t delta) {
    auto& b = record.bytes;
    if (record.kind == pkVideo) {
        if (b.size() >= 4) {
            PutLe32(b.data(), GetLe32(b.data()) + delta);
        }
        return;
    }
    if (record.kind != pkAudio) {
        return;
    }
    for (std::size_t at = 0; at < b.size();) {
        const auto page = PageAt(b, at);
        if (!page) {
            return;
        }
        ForEachPacketStart(b, *page,
                           [&](std::size_t offset) { PutLe32(b.data() + offset, GetLe32(b.data() + offset) + delta); });
        ogg_page og{};
        og.header = b.data() + page->at;
        og.header_len = static_cast<long>(page->header);
        og.body = b.data() + page->at + page->header;
        og.body_len = static_cast<long>(page->length - page->header);
        // New stamps change the page's CRC. libogg computes it again over the header and body and
        // writes it into the header bytes.
        ogg_page_checksum_set(&og);
        at += page->length;
    }
}

}  // namespace halvora
