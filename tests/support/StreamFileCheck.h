#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tests/support/OggVorbisDecoder.h"

namespace halvora::test {

// One record of a stream file, read straight from its bytes (the program's
// own reader repeats the file endlessly).
struct FileRecord {
    int key = 0;
    int kind = 0;
    std::vector<std::uint8_t> payload;
};
// Every whole record of the file, in order; a torn record at the end is left out.
std::vector<FileRecord> ReadStreamFileRecords(const std::filesystem::path& file);

// What a player would get out of a recording: its video decoded with
// libavcodec from the first key frame, its audio records joined into one Ogg
// stream and decoded with libvorbis.
struct RecordingContents {
    int video_records = 0;
    int audio_records = 0;   // key flag 0
    int header_records = 0;  // audio with key flag 1
    int video_decoded = 0;   // from the first key frame on
    int video_failed = 0;
    bool header_set_found = false;         // identification, comment and setup in a row
    int audio_packets_before_headers = 0;  // lost to any decoder
    int audio_packets = 0;
    DecodedStream sound;
};
RecordingContents ReadRecording(const std::filesystem::path& file);

}  // namespace halvora::test
