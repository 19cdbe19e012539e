#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "media/CFrameFIFO.h"

namespace halvora {

class CContact;

// What a viewer's stream asked for; producers choose their channels by it:
// media to AudioVideo, chat lines to Chat. Video and Audio streams are sent
// nothing (their viewers get the stream header and no packets).
enum class ChannelKind : std::uint8_t { AudioVideo, Video, Audio, Chat };

// The consumer of channels (the server's stream senders): told when a channel
// that had nothing to send has records. Called from producer threads, with no
// lock of the sender's own held; must not block.
class IChannelWaker {
public:
    virtual ~IChannelWaker() = default;
    virtual void Wake(std::uint64_t token) = 0;
    // The same for many channels at once (one record fanned out).
    virtual void WakeMany(const std::uint64_t* tokens, std::size_t count) = 0;
};

// One viewer's outgoing stream, as the producers see it: the bounded queue with
// its key-wait rule (capacity 50, at most 49 records), what the stream is for,
// the viewer's address and key, and the viewer's contact.
//
// Owned by the server's connection for that viewer. Producers reach it through
// the channel registry, or through its contact's Channels, and only while it is
// listed there; the server unlists it before it goes.
class ViewerChannel {
public:
    static constexpr int kQueueCapacity = 50;

    ViewerChannel(ChannelKind kind, std::string address, std::string key);
    ViewerChannel(const ViewerChannel&) = delete;
    ViewerChannel& operator=(const ViewerChannel&) = delete;

    ChannelKind Kind() const { return kind_; }
    const std::string& Address() const { return address_; }
    const std::string& Key() const { return key_; }

    // The contact whose Channels list holds this channel; set once by the
    // server, before the channel is listed anywhere.
    CContact* Contact() const { return contact_; }
    void SetContact(CContact* contact) { contact_ = contact; }

    // Producer side. Each returns true when the record was stored into a
    // channel that had nothing waiting: its consumer must then be woken, with
    // Wake() (or, batched, through Waker() and Token()).
    bool Offer(std::shared_ptr<const std::uint8_t[]> data, std::uint32_t size, std::uint8_t key_flag, int kind);
    bool OfferCopy(const std::uint8_t* data, std::uint32_t size, std::uint8_t key_flag, int kind);
    void Wake();
    IChannelWaker* Waker() const { return waker_.load(std::memory_order_acquire); }
    std::uint64_t Token() const { return token_.load(std::memory_order_acquire); }

    // Consumer side: who to wake from now on, and under which token.
    void SetWaker(IChannelWaker* waker, std::uint64_t token);
    // Clears the "needs a wake" mark before the consumer takes what is queued:
    // a record stored after this wakes it again.
    void ClearReady() { ready_.store(false, std::memory_order_seq_cst); }
    FrameRecordPtr Pop() { return queue_.Pop(); }
    std::size_t PopMany(std::vector<FrameRecordPtr>& into, std::size_t most) { return queue_.PopMany(into, most); }
    bool IsEmpty() const { return queue_.IsEmpty(); }

    // The queue itself, for its key-wait state and count.
    const CFrameFIFO& Queue() const { return queue_; }

private:
    bool Stored(CFrameFIFO::PutResult result);

    const ChannelKind kind_;
    const std::string address_;
    const std::string key_;
    CContact* contact_ = nullptr;

    CFrameFIFO queue_{kQueueCapacity};
    // Set by the producer whose record finds the channel without a pending
    // wake; cleared by the consumer before it drains the queue.
    std::atomic<bool> ready_{false};
    std::atomic<IChannelWaker*> waker_{nullptr};
    std::atomic<std::uint64_t> token_{0};
};

using ViewerChannelPtr = std::shared_ptr<ViewerChannel>;

}  // namespace halvora
