/*
 * Keeps one list of shared viewer channels per kind, plus a map from each channel's address to its
 * index in its list, all guarded by one mutex. Distribute copies a record once and keeps it for
 * newcomers through KeepRecord when asked. It then offers the record to each channel of the kind
 * and wakes each distinct waker once. Add replays the kept records before listing a channel, and
 * Remove keeps each list dense by moving the last channel into the freed slot.
 */
#include "media/ChannelRegistry.h"

#include <utility>

#include "common/PacketHeader.h"

namespace halvora {
namespace {

// Kinds serve as array indexes, so a kind's value must stay below kKinds (4).
std::size_t Index(ChannelKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

void ChannelRegistry::Add(const ViewerChannelPtr& channel) {
    std::lock_guard guard(mutex_);
    auto& list = lists_[Index(channel->Kind())];
    // The index stored is the list's size before push_back, which is where the channel lands; a
    // channel already listed is left alone and gets no replay.
    if (!positions_.emplace(channel.get(), list.size()).second) {
        return;
    }
    const KeptForKind& kept = kept_[Index(channel->Kind())];
    // The replay runs under the lock in the order status, header set, picture, so no concurrent
    // Distribute can put a live record ahead of it.
    for (const Kept* k : {&kept.status, &kept.header_set}) {
        if (k->data) {
            channel->Offer(k->data, k->size, k->key_flag, k->kind);
        }
    }
    for (const Kept& k : kept.picture) {
        channel->Offer(k.data, k.size, k.key_flag, k.kind);
    }
    list.push_back(channel);
}

void ChannelRegistry::KeepRecord(KeptForKind& kept, Keep keep, const Kept& record) {
    switch (keep) {
        case Keep::No:
            break;
        case Keep::Status:
            kept.status = record;
            break;
        case Keep::HeaderSet:
            kept.header_set = record;
            break;
        case Keep::KeyFrame:
            // A key frame starts the picture afresh, dropping earlier frames and resetting the
            // byte count to its own size.
            kept.picture.assign(1, record);
            kept.picture_bytes = record.size;
            break;
        case Keep::FollowsKey:
            if (kept.picture.empty()) {
                break;  // no key frame to follow
            }
            // The size includes the key frame, so 64 followers fit: at size 65 the next follower
            // empties the picture, and the empty check then drops followers until a key frame
            // comes.
            if (kept.picture.size() > kMostFramesAfterKey || kept.picture_bytes + record.size > kMostPictureBytes) {
                kept.picture.clear();
                kept.picture_bytes = 0;
                break;
            }
            kept.picture.push_back(record);
            kept.picture_bytes += record.size;
            break;
    }
}

void ChannelRegistry::ForgetKept(ChannelKind kind) {
    std::lock_guard guard(mutex_);
    kept_[Index(kind)] = {};
}

void ChannelRegistry::Remove(const ViewerChannel* channel) {
    // Declared before the guard, so it is destroyed after the unlock: a last reference lets the
    // channel go outside the lock.
    ViewerChannelPtr last_reference;  // released after the lock
    std::lock_guard guard(mutex_);
    const auto at = positions_.find(channel);
    if (at == positions_.end()) {
        return;
    }
    auto& list = lists_[Index(channel->Kind())];
    const std::size_t index = at->second;
    positions_.erase(at);
    last_reference = std::move(list[index]);
    // With [a, b, c], removing b leaves [a, c] and records c at index 1.
    if (index + 1 != list.size()) {
        list[index] = std::move(list.back());
        positions_[list[index].get()] = index;
    }
    list.pop_back();
}

ViewerChannelPtr ChannelRegistry::Find(const ViewerChannel* channel) const {
    std::lock_guard guard(mutex_);
    const auto at = positions_.find(channel);
    // The copy is made under the lock, so it stays valid even if Remove runs right after.
    return at == positions_.end() ? nullptr : lists_[Index(channel->Kind())][at->second];
}

std::size_t ChannelRegistry::Distribute(ChannelKind kind, const std::uint8_t* bytes, std::uint32_t size,
                                        std::uint8_t key_flag, int record_kind, Keep keep) {
    // An oversize record is neither kept nor offered, and 0 is returned.
    if (size > kMaxPayload) {
        return 0;
    }
    const auto payload = CopyPayload(bytes, size);
    // The consumers to wake, each with the tokens of its channels. There are
    // a handful of consumers, so a short list beats a map.
    std::vector<std::pair<IChannelWaker*, std::vector<std::uint64_t>>> wakes;
    std::lock_guard guard(mutex_);
    KeepRecord(kept_[Index(kind)], keep, Kept{payload, size, key_flag, record_kind});
    const auto& list = lists_[Index(kind)];
    for (const ViewerChannelPtr& channel : list) {
        if (!channel->Offer(payload, size, key_flag, record_kind)) {
            continue;
        }
        IChannelWaker* waker = channel->Waker();
        if (waker == nullptr) {
            continue;
        }
        auto it = wakes.begin();
        while (it != wakes.end() && it->first != waker) {
            ++it;
        }
        if (it == wakes.end()) {
            wakes.emplace_back(waker, std::vector<std::uint64_t>{});
            it = wakes.end() - 1;
        }
        it->second.push_back(channel->Token());
    }
    // Woken under the lock: a consumer unlists its channels before it goes,
    // so every consumer found here is still there.
    for (const auto& [waker, tokens] : wakes) {
        waker->WakeMany(tokens.data(), tokens.size());
    }
    // Counts every listed channel, including those whose Offer declined the record.
    return list.size();
}

std::size_t ChannelRegistry::Count(ChannelKind kind) const {
    std::lock_guard guard(mutex_);
    return lists_[Index(kind)].size();
}

}  // namespace halvora
