#pragma once

#include <array>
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
    // A channel that joins gets, before anything else, the records kept for
    // newcomers of its kind (see Distribute), so that it can start at once.
    void Add(const ViewerChannelPtr& channel);
    void Remove(const ViewerChannel* channel);
    // The listed channel at this address, shared, so that it outlives the
    // call; null once it has left.
    ViewerChannelPtr Find(const ViewerChannel* channel) const;

    // What a record is for viewers who join later: nothing, what the stream
    // is (a status record), the start of its decoding (the latest header set),
    // the latest key frame, or a frame that follows it. A newcomer gets them
    // in that order, so it can decode the picture up to the latest frame at
    // once rather than wait for the next key frame.
    enum class Keep { No, Status, HeaderSet, KeyFrame, FollowsKey };

    // The most frames kept after a key frame, and their most bytes; past
    // either, nothing is kept until the next key frame (the newcomer waits
    // for it instead).
    static constexpr std::size_t kMostFramesAfterKey = 64;
    static constexpr std::size_t kMostPictureBytes = 512 * 1024;

    // One record to every channel of the kind: the payload is copied once and
    // shared by them all; a channel whose queue is full drops it by the
    // key-wait rule. Every consumer with something new is woken, one call per
    // consumer. A kept record replaces the one kept before it in its place.
    // Returns the number of channels offered the record.
    std::size_t Distribute(ChannelKind kind, const std::uint8_t* bytes, std::uint32_t size, std::uint8_t key_flag,
                           int record_kind, Keep keep = Keep::No);
    // Forgets what was kept for newcomers (the stream they would start on has
    // ended, as when the file sender takes over or gives back).
    void ForgetKept(ChannelKind kind);

    std::size_t Count(ChannelKind kind) const;

private:
    static constexpr std::size_t kKinds = 4;
    struct Kept {
        std::shared_ptr<const std::uint8_t[]> data;
        std::uint32_t size = 0;
        std::uint8_t key_flag = 0;
        int kind = 0;
    };
    // Per kind: the status and header set, each may be absent; and the
    // picture: the latest key frame and the frames after it, or nothing.
    struct KeptForKind {
        Kept status;
        Kept header_set;
        std::vector<Kept> picture;
        std::size_t picture_bytes = 0;
    };
    void KeepRecord(KeptForKind& kept, Keep keep, const Kept& record);
    std::array<KeptForKind, kKinds> kept_;

    mutable std::mutex mutex_;  // guards the lists and positions
    std::vector<ViewerChannelPtr> lists_[kKinds];
    std::unordered_map<const ViewerChannel*, std::size_t> positions_;  // index in its kind's list
};

}  // namespace halvora
