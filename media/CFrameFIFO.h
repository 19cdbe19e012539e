#pragma once

#include <cstdint>
#include <memory>

#include "media/CSyncFIFO.h"

namespace halvora {

// The per-viewer outgoing queue. Producers (the frame handler, the audio
// worker, the header and file steps, the chat) push records and never wait;
// the viewer's sender is the only consumer.
//
// When a push meets a full queue the record is refused and the queue enters a
// key wait: from then on only key records are stored until one is, so a slow
// viewer loses a stretch of media and resumes where its decoder can start.
class CFrameFIFO : public CSyncFIFO {
public:
    explicit CFrameFIFO(int capacity);

    enum class PutResult {
        Stored,   // the record is queued
        Skipped,  // the key wait discarded a non-key record
        Refused,  // the queue was full (key wait begins), or the payload too long
    };

    // Copies size bytes of data into a new record of the given key flag and kind.
    // False when the queue was full (nothing stored, key wait begins) or when the
    // payload is too long for a packet header (65,536 bytes or more; nothing
    // stored). True otherwise, also when the key wait discarded a non-key record.
    bool PutFrame(const std::uint8_t* data, std::uint32_t size, std::uint8_t key_flag, int kind);

    // The same without a copy: the record shares a payload that nobody changes
    // any more (one record fanned out to every viewer is held once).
    PutResult Put(std::shared_ptr<const std::uint8_t[]> data, std::uint32_t size, std::uint8_t key_flag, int kind);

    bool WaitKey() const;

private:
    bool wait_key_ = false;  // guarded by the queue lock
};

// A private copy of a payload, to share between records.
std::shared_ptr<const std::uint8_t[]> CopyPayload(const std::uint8_t* data, std::uint32_t size);

}  // namespace halvora
