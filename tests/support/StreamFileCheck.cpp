/*
 * Reads a stream file's records straight from its bytes and works out what a player would get from
 * a recording. Video is decoded from the first key record on. Every audio record is joined into
 * one Ogg stream for the Vorbis decoder, whose packet kinds are then scanned for the first
 * complete header set.
 */
#include "tests/support/StreamFileCheck.h"

#include <fstream>
#include <iterator>

#include "tests/support/Mpeg4TestDecoder.h"

namespace halvora::test {

std::vector<FileRecord> ReadStreamFileRecords(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<FileRecord> records;
    std::size_t at = 0;
    // Each record is a 2-byte little-endian length, a key byte, a kind byte and the payload: 05 00
    // 01 03 starts a record with key 1, kind 3 and 5 payload bytes.
    while (bytes.size() - at >= 4) {
        const std::size_t length = bytes[at] | (bytes[at + 1] << 8);
        // A record cut short at the end stops the read; a file that cannot be opened yields no
        // bytes and so no records.
        if (bytes.size() - at - 4 < length)
            break;
        FileRecord r;
        r.key = bytes[at + 2];
        r.kind = bytes[at + 3];
        r.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
        records.push_back(std::move(r));
        at += 4 + length;
    }
    return records;
}

RecordingContents ReadRecording(const std::filesystem::path& file) {
    RecordingContents out;
    std::vector<std::uint8_t> sound;
    Mpeg4TestDecoder video;
    bool keyed = false;
    for (const FileRecord& r : ReadStreamFileRecords(file)) {
        if (r.kind == 1) {
            ++out.video_records;
            keyed = keyed || r.key == 1;
            // Video before the first key record is counted but not decoded.
            if (keyed) {
                DecodedPicture picture;
                if (video.DecodePayload(r.payload, picture)) {
                    ++out.video_decoded;
                } else {
                    ++out.video_failed;
                }
            }
        } else if (r.kind == 3) {
            ++(r.key == 1 ? out.header_records : out.audio_records);
            // Header and audio records alike are appended, in file order, to one Ogg byte stream.
            sound.insert(sound.end(), r.payload.begin(), r.payload.end());
        }
    }
    out.sound = DecodeStampedOgg(sound);
    const auto& types = out.sound.types;
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (types[i] == VorbisPacketType::Audio)
            ++out.audio_packets;
        if (!out.header_set_found) {
            // Kinds [Audio, Audio, Identification, Comment, Setup, Audio] give 3 audio packets, 2
            // of them before the header set.
            if (i + 2 < types.size() && types[i] == VorbisPacketType::Identification &&
                types[i + 1] == VorbisPacketType::Comment && types[i + 2] == VorbisPacketType::Setup) {
                out.header_set_found = true;
            } else if (types[i] == VorbisPacketType::Audio) {
                ++out.audio_packets_before_headers;
            }
        }
    }
    return out;
}

}  // namespace halvora::test
