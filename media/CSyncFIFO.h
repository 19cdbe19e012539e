#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/CMultiThreadClass.h"

namespace halvora {

// One queued record. The producer's payload is copied once when the record is
// made (CFrameFIFO::PutFrame), or once for all the queues it goes to; nobody
// changes it after that. The record belongs to its queue, and after Pop to the
// consumer, which releases it with FreeFrame.
struct FrameRecord {
    std::shared_ptr<const std::uint8_t[]> Data;  // the payload, never changed once queued
    std::uint32_t Size = 0;                      // payload bytes, below 65536
    std::uint8_t KeyFlag = 0;                    // 1: a receiver may start decoding here
    int Kind = 0;                                // 1 video, 3 audio, -1 chat
};

using FrameRecordPtr = std::unique_ptr<FrameRecord>;

// Releases a record the consumer has finished with; nothing for null.
inline void FreeFrame(FrameRecordPtr record) { record.reset(); }

// A fixed ring of record pointers under the object's recursive lock. A ring of
// capacity N holds at most N - 1 records: one slot always stays empty.
class CSyncFIFO : public CMultiThreadClass {
public:
    explicit CSyncFIFO(int capacity);
    ~CSyncFIFO();

    // Empties every slot without looking at what they held. The owner drains the
    // queue before it resets or destroys it.
    void Reset();
    bool IsFull() const;
    bool IsEmpty() const;
    int Count() const;

    // False, and nothing changes, when the ring is full; otherwise the queue takes
    // the record.
    bool Push(FrameRecordPtr& record);
    // The oldest record, or null when the ring is empty.
    FrameRecordPtr Pop();
    // Up to most records, oldest first, appended to into under one hold of the
    // lock; the number taken.
    std::size_t PopMany(std::vector<FrameRecordPtr>& into, std::size_t most);

private:
    int write_index_ = 0;
    int read_index_ = 0;
    int count_ = 0;
    const int capacity_;
    std::vector<FrameRecordPtr> slots_;
};

}  // namespace halvora
