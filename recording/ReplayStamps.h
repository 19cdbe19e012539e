#pragma once

#include <cstdint>
#include <optional>

#include "recording/CVideo.h"

namespace halvora {

// The clock stamps inside a stream file's records, which a replay moves onto
// the clock of the broadcast that sends it. A video record's payload begins
// with its stamp; in an audio record every Vorbis packet begins with one.

// The stamp of a record: a video record's first four bytes; an audio record's
// first packet that starts in it. Nothing for a record that carries none (a
// status record, an audio record of one continued page, a damaged one).
std::optional<std::uint32_t> RecordStamp(const StreamRecord& record);

// Adds delta to every stamp of the record (modulo 2^32, as the clock wraps);
// an audio record's pages get their checksums again. An audio record is
// changed only up to its first page that is not a whole, valid Ogg page.
void ShiftStamps(StreamRecord& record, std::uint32_t delta);

}  // namespace halvora
