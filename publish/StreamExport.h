#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/UserMessage.h"

namespace halvora {

// What an export tells its operator.
inline constexpr MessageWording kExportDone{"ExportDone", "Exported %1 s of video and sound to %2."};
inline constexpr MessageWording kExportStopped{
    "ExportStopped",
    "The stream file is damaged or cut short at byte %1 of %2. Exported what comes before it (%3 s) to %4."};
inline constexpr MessageWording kExportFailed{"ExportFailed", "Could not export %1: %2"};
inline constexpr MessageWording kExportNothing{"ExportNothing", "%1 holds no picture or sound that can be exported."};
inline constexpr MessageWording kExportProgress{"ExportProgress", "Exporting %1..."};
inline constexpr MessageWording kExportCancel{"ExportCancel", "Cancel"};
inline constexpr MessageWording kExportKind{"ExportKind", "Matroska video (*.mkv);;MP4 video (*.mp4)"};

// Turns a stream file into a file every player opens.
//
// Matroska (.mkv) is a remux: the MPEG-4 Part 2 frames and the Vorbis packets
// go in as recorded, with the time stamps of their records. MP4 (.mp4) keeps
// the picture and encodes the sound again as AAC, which MP4 players expect.
// The picture starts at the first key frame, the sound at the first complete
// set of Vorbis headers; the file's time starts at whichever comes first.
//
// A record cut short or a header that cannot be right stops the reading
// there; what came before is exported and the report says where. The file is
// written under a temporary name beside the target and renamed only once
// complete, so a failed or cancelled export leaves no half file behind.
struct ExportReport {
    bool written = false;
    UserMessage message;                      // what to tell the operator
    std::optional<std::uint64_t> stopped_at;  // byte where reading stopped early
    std::uint64_t file_size = 0;
    double seconds = 0;  // length of what was exported
    int video_frames = 0;
    int audio_packets = 0;
};

// Called now and then with the bytes read so far and the file's size; the
// export is abandoned (nothing written) when it returns false.
using ExportProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

ExportReport ExportStreamFile(const std::filesystem::path& in, const std::filesystem::path& out,
                              const ExportProgress& progress = {});

// The container for a target name: "matroska" or "mp4" by its extension, or
// empty when it is neither.
std::string ExportFormatFor(const std::filesystem::path& out);

}  // namespace halvora
