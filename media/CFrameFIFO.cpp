/*
 * Adds the key wait to the bounded ring. PutFrame checks a payload under the lock before paying
 * for a copy, then hands the copy to Put. Put repeats each check, because the lock was let go in
 * between and another producer may have filled the queue or ended the wait. Put starts the key
 * wait on a full queue and ends it whenever it stores a record.
 */
#include "media/CFrameFIFO.h"

#include <cstring>

#include "common/PacketHeader.h"

namespace halvora {

CFrameFIFO::CFrameFIFO(int capacity) : CSyncFIFO(capacity) {}

// At least one byte is allocated, so a zero-size payload still gets a pointer; only size bytes are
// ever written.
std::shared_ptr<const std::uint8_t[]> CopyPayload(const std::uint8_t* data, std::uint32_t size) {
    auto copy = std::make_shared_for_overwrite<std::uint8_t[]>(size > 0 ? size : 1);
    if (size > 0) {
        std::memcpy(copy.get(), data, size);
    }
    return copy;
}

bool CFrameFIFO::PutFrame(const std::uint8_t* data, std::uint32_t size, std::uint8_t key_flag, int kind) {
    if (size > kMaxPayload) {
        return false;
    }
    {
        // Full or key-waiting queues take no copy.
        std::lock_guard guard(*this);
        if (IsFull()) {
            wait_key_ = true;
            return false;
        }
        if (wait_key_ && key_flag == 0) {
            return true;
        }
    }
    // A Skipped result counts as success here, so PutFrame returns true whether the record was
    // queued or dropped by the key wait.
    return Put(CopyPayload(data, size), size, key_flag, kind) != PutResult::Refused;
}

CFrameFIFO::PutResult CFrameFIFO::Put(std::shared_ptr<const std::uint8_t[]> data, std::uint32_t size,
                                      std::uint8_t key_flag, int kind) {
    if (size > kMaxPayload) {
        return PutResult::Refused;
    }
    std::lock_guard guard(*this);
    if (IsFull()) {
        wait_key_ = true;
        return PutResult::Refused;
    }
    if (wait_key_ && key_flag == 0) {
        return PutResult::Skipped;
    }
    auto record = std::make_unique<FrameRecord>();
    record->Data = std::move(data);
    record->Size = size;
    record->KeyFlag = key_flag;
    record->Kind = kind;
    // Push cannot refuse here: IsFull was checked under the same recursive lock, which is still
    // held.
    Push(record);
    wait_key_ = false;
    return PutResult::Stored;
}

bool CFrameFIFO::WaitKey() const {
    std::lock_guard guard(*this);
    return wait_key_;
}

}  // namespace halvora
