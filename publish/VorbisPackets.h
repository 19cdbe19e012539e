#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <ogg/ogg.h>

#include "common/ProcessClock.h"
#include "publish/AvHandles.h"

namespace halvora {

// The broadcast's sound as it travels: Ogg pages whose Vorbis packets each
// begin with a 4-byte clock stamp. These take it apart again.

// The stamped Vorbis packets inside a run of Ogg pages (records of a stream
// file, or of the viewers' stream), each handed on with its stamp and
// without it. Pages may be split across calls.
class OggUnpacker {
public:
    OggUnpacker();
    ~OggUnpacker();
    OggUnpacker(const OggUnpacker&) = delete;
    OggUnpacker& operator=(const OggUnpacker&) = delete;

    using Sink = std::function<void(std::uint32_t stamp, const std::uint8_t* data, int size)>;
    void Feed(const std::uint8_t* bytes, std::size_t size, const Sink& sink);

private:
    ogg_sync_state sync_{};
    ogg_stream_state stream_{};
    bool have_stream_ = false;
    int serial_ = 0;
};

// 1, 3 or 5 for the identification, comment and set-up headers, 0 for sound.
int VorbisHeaderType(const std::uint8_t* data, int size);

// Collects the first complete header set, in order.
struct HeaderSet {
    std::array<std::vector<std::uint8_t>, 3> packets;
    int have = 0;  // how many of them, in order

    bool Complete() const { return have == 3; }
    void Offer(int type, const std::uint8_t* data, int size);
    // Xiph lacing: the count less one, the first two sizes in 255-steps, then
    // the three packets; how Matroska and FFmpeg carry Vorbis headers.
    std::vector<std::uint8_t> Extradata() const;
};

// libavcodec's Vorbis decoder for the broadcast's 8 kHz mono sound.
class VorbisDecoder {
public:
    // extradata: HeaderSet::Extradata(). Throws std::runtime_error when the
    // decoder is missing or refuses the headers.
    explicit VorbisDecoder(const std::vector<std::uint8_t>& extradata);

    using Sink = std::function<void(const float* samples, int count, std::int64_t pts)>;
    // A packet (its pts in 8 kHz samples), or nullptr to drain. A packet the
    // decoder refuses is passed over, as a player would.
    void Decode(AVPacket* packet, const Sink& sink);

private:
    av::CodecContext decoder_;
    av::Frame frame_;
};

}  // namespace halvora
