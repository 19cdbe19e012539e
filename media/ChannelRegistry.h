#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "media/ViewerChannel.h"

namespace halvora {

// The viewer channels that producers reach by kind, kept by the server: a
// channel is listed when its stream starts and unlisted before it ends, so a
// producer that finds a channel here may use it for the whole call.
//
// Lock order: the registry's lock, then a channel's queue, then its waker's
// own lock. Never taken together with the contacts lock.
class ChannelRegistry {
public:
    void Add(const ViewerChannelPtr& channel);
    void Remove(const ViewerChannel* channel);

    // One record to every channel of the kind: the payload is copied once and
    // shared by them all; a channel whose queue is full drops it by the
    // key-wait rule. Every consumer with something new is woken, one call per
    // consumer. Returns the number of channels offered the record.
    std::size_t Distribute(ChannelKind kind, const std::uint8_t* bytes, std::uint32_t size, std::uint8_t key_flag,
                           int record_kind);

    std::size_t Count(ChannelKind kind) const;

private:
    static constexpr std::size_t kKinds = 4;

    mutable std::mutex mutex_;  // guards the lists and positions
    std::vector<ViewerChannelPtr> lists_[kKinds];
    std::unordered_map<const ViewerChannel*, std::size_t> positions_;  // index in its kind's list
};

}  // namespace halvora
