/*
 * Puts records into one viewer's bounded queue and tells the producer when the consumer needs
 * waking; the ready mark, set here and cleared by the consumer's ClearReady, limits wakes to one
 * per drain.
 */
#include "media/ViewerChannel.h"

#include "common/PacketHeader.h"

namespace halvora {

ViewerChannel::ViewerChannel(ChannelKind kind, std::string address, std::string key)
    : kind_(kind), address_(std::move(address)), key_(std::move(key)) {}

bool ViewerChannel::Stored(CFrameFIFO::PutResult result) {
    // Only the producer whose exchange finds the mark clear gets true; a record the queue did not
    // store never touches the mark.
    return result == CFrameFIFO::PutResult::Stored && !ready_.exchange(true, std::memory_order_seq_cst);
}

bool ViewerChannel::Offer(std::shared_ptr<const std::uint8_t[]> data, std::uint32_t size, std::uint8_t key_flag,
                          int kind) {
    return Stored(queue_.Put(std::move(data), size, key_flag, kind));
}

bool ViewerChannel::OfferCopy(const std::uint8_t* data, std::uint32_t size, std::uint8_t key_flag, int kind) {
    // An oversized record is refused before any copy is made.
    if (size > kMaxPayload) {
        return false;
    }
    return Stored(queue_.Put(CopyPayload(data, size), size, key_flag, kind));
}

void ViewerChannel::Wake() {
    if (IChannelWaker* waker = Waker()) {
        waker->Wake(Token());
    }
}

void ViewerChannel::SetWaker(IChannelWaker* waker, std::uint64_t token) {
    token_.store(token, std::memory_order_release);
    waker_.store(waker, std::memory_order_release);
}

}  // namespace halvora
