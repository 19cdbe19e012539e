/*
 * Tests the bounded record ring CFrameFIFO, the ViewerChannel built on it, and ChannelRegistry,
 * which hands one record to every channel of a kind. A ring of capacity N stores at most N-1
 * records. A refusal while full starts a key wait, during which non-key records are dropped but
 * still reported as accepted, until a key or chat record is stored. ViewerChannel reports whether
 * an offered record should wake its consumer. The registry shares one payload among channels,
 * groups wakes per consumer, and keeps the latest key frame and what follows it so a newly added
 * channel can start from a whole picture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "common/PacketHeader.h"
#include "media/CFrameFIFO.h"
#include "media/ChannelRegistry.h"
#include "media/ViewerChannel.h"

namespace halvora {
namespace {

using namespace std::chrono_literals;

// A record whose payload is its sequence number, so order can be checked.
bool PutNumbered(CFrameFIFO& q, std::uint32_t n, std::uint8_t key = 1, int kind = pkVideo) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &n, 4);
    return q.PutFrame(bytes, 4, key, kind);
}

// Reads back the four bytes PutNumbered copied in, in the same host byte order, so the number
// comes out unchanged.
std::uint32_t NumberOf(const FrameRecord& r) {
    std::uint32_t n = 0;
    std::memcpy(&n, r.Data.get(), 4);
    return n;
}

// One slot of the ring is always left empty, so capacity 50 is full after 49 records.
TEST(FrameQueue, CapacityFiftyHoldsFortyNineAndTheFiftiethIsRefused) {
    CFrameFIFO q(50);
    for (std::uint32_t i = 0; i < 49; ++i) {
        ASSERT_TRUE(PutNumbered(q, i, 0)) << i;
    }
    EXPECT_TRUE(q.IsFull());
    // Being full does not by itself start the key wait. Only the refused put at the next line
    // does.
    EXPECT_FALSE(q.WaitKey());
    EXPECT_FALSE(PutNumbered(q, 49, 1));
    EXPECT_EQ(q.Count(), 49);
    EXPECT_TRUE(q.WaitKey());
    // Nothing of the refused record got in: the last record is still number 48.
    std::uint32_t last = 0;
    while (auto r = q.Pop()) {
        last = NumberOf(*r);
    }
    EXPECT_EQ(last, 48u);
}

// Trace with capacity 4: records 0, 1 and 2 are stored, 3 is refused and starts the wait, and the
// pop removes 0. Then 4 is dropped though reported true, 5 is a key record that is stored and ends
// the wait, 1 is popped, and 6 is admitted. That leaves 2, 5, 6.
TEST(FrameQueue, KeyWaitDropsNonKeyRecordsUntilAKeyRecordIsStored) {
    CFrameFIFO q(4);
    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(PutNumbered(q, i, 0));
    }
    EXPECT_FALSE(PutNumbered(q, 3, 0));  // full: the wait begins
    ASSERT_TRUE(q.WaitKey());
    ASSERT_NE(q.Pop(), nullptr);  // room again

    EXPECT_TRUE(PutNumbered(q, 4, 0)) << "a dropped non-key record still reports success";
    EXPECT_EQ(q.Count(), 2);
    EXPECT_TRUE(q.WaitKey());

    EXPECT_TRUE(PutNumbered(q, 5, 1));
    EXPECT_EQ(q.Count(), 3);
    EXPECT_FALSE(q.WaitKey());

    ASSERT_NE(q.Pop(), nullptr);
    EXPECT_TRUE(PutNumbered(q, 6, 0));  // admitted again after the key record
    std::vector<std::uint32_t> order;
    while (auto r = q.Pop()) {
        order.push_back(NumberOf(*r));
    }
    EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 5, 6}));
}

// Capacity 3 holds two records. Once full, neither key nor non-key records get in until something
// is popped.
TEST(FrameQueue, WhileFullEvenKeyRecordsAreRefused) {
    CFrameFIFO q(3);
    ASSERT_TRUE(PutNumbered(q, 0));
    ASSERT_TRUE(PutNumbered(q, 1));
    for (std::uint32_t i = 2; i < 6; ++i) {
        EXPECT_FALSE(PutNumbered(q, i, 1));
        EXPECT_FALSE(PutNumbered(q, i, 0));
    }
    EXPECT_EQ(q.Count(), 2);
}

// Capacity 2 holds one record, so the first non-key put fills it and the second starts the wait. A
// record of kind kKindChatRecord given key flag 1 then ends the wait, and it reads back with Kind
// -1 and its bytes unchanged.
TEST(FrameQueue, AChatRecordIsAKeyRecordAndEndsTheKeyWait) {
    CFrameFIFO q(2);
    ASSERT_TRUE(PutNumbered(q, 0, 0));
    EXPECT_FALSE(PutNumbered(q, 1, 0));
    ASSERT_TRUE(q.WaitKey());
    ASSERT_NE(q.Pop(), nullptr);
    const std::string line = "ann: hi\n";
    EXPECT_TRUE(q.PutFrame(reinterpret_cast<const std::uint8_t*>(line.data()), static_cast<std::uint32_t>(line.size()),
                           1, kKindChatRecord));
    EXPECT_FALSE(q.WaitKey());
    auto r = q.Pop();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Kind, -1);
    EXPECT_EQ(r->KeyFlag, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->Data.get()), r->Size), line);
}

// An empty Pop must return null and leave the count at zero. The ring must still work for the next
// put and pop.
TEST(FrameQueue, PopOfAnEmptyQueueReturnsNullAndChangesNothing) {
    CFrameFIFO q(5);
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_EQ(q.Pop(), nullptr);
    EXPECT_EQ(q.Count(), 0);
    ASSERT_TRUE(PutNumbered(q, 7));
    EXPECT_EQ(NumberOf(*q.Pop()), 7u);
    EXPECT_EQ(q.Pop(), nullptr);
    EXPECT_TRUE(q.IsEmpty());
}

// Capacity 5 holds four. Rounds one and two each store three and take two, and from round three on
// only two fit per round. That makes 82 records through five slots, checked in exact order.
TEST(FrameQueue, OrderIsKeptAcrossManyWrapsOfTheRing) {
    CFrameFIFO q(5);
    std::uint32_t next_in = 0;
    std::uint32_t next_out = 0;
    // Push three, take two, for many rounds, then drain: both indexes wrap many
    // times at different phases.
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 3 && !q.IsFull(); ++i) {
            ASSERT_TRUE(PutNumbered(q, next_in++));
        }
        for (int i = 0; i < 2; ++i) {
            auto r = q.Pop();
            ASSERT_NE(r, nullptr);
            ASSERT_EQ(NumberOf(*r), next_out++);
        }
    }
    while (auto r = q.Pop()) {
        ASSERT_EQ(NumberOf(*r), next_out++);
    }
    EXPECT_EQ(next_in, next_out);
    // More than 50 records through a five-slot ring means both indexes have wrapped many times.
    EXPECT_GT(next_in, 10u * 5u);
}

// With one slot and one always left empty, no record can ever be stored, key or not.
TEST(FrameQueue, CapacityOneIsAlwaysFull) {
    CFrameFIFO q(1);
    EXPECT_TRUE(q.IsFull());
    for (std::uint8_t key : {0, 1, 1}) {
        EXPECT_FALSE(PutNumbered(q, 1, key));
    }
    EXPECT_EQ(q.Pop(), nullptr);
    EXPECT_EQ(q.Count(), 0);
}

TEST(FrameQueue, ThePayloadIsCopiedAndTheRecordKeepsSizeKeyAndKind) {
    CFrameFIFO q(4);
    std::vector<std::uint8_t> buffer(300);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<std::uint8_t>(i * 7);
    }
    const std::vector<std::uint8_t> original = buffer;
    ASSERT_TRUE(q.PutFrame(buffer.data(), 300, 0, pkAudio));
    // The caller's buffer is overwritten and freed before the pop, so matching bytes prove the
    // record holds its own copy.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    buffer.clear();
    buffer.shrink_to_fit();
    auto r = q.Pop();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Size, 300u);
    EXPECT_EQ(r->KeyFlag, 0);
    EXPECT_EQ(r->Kind, pkAudio);
    EXPECT_EQ(std::vector<std::uint8_t>(r->Data.get(), r->Data.get() + r->Size), original);
}

// 65535 is the largest size accepted and 65536 is refused. The queue stays empty after both
// refusals.
TEST(FrameQueue, APayloadTooLongForAPacketIsRefusedAndTheLongestOneFits) {
    CFrameFIFO q(4);
    std::vector<std::uint8_t> big(65536, 0x5A);
    EXPECT_FALSE(q.PutFrame(big.data(), 65536, 1, pkVideo));
    // The size given is far past the end of big. The put must be refused on its size alone, before
    // any copying.
    EXPECT_FALSE(q.PutFrame(big.data(), 1000000, 1, pkVideo)) << "a size beyond the buffer must not be read";
    EXPECT_EQ(q.Count(), 0);
    big[65534] = 0x11;
    EXPECT_TRUE(q.PutFrame(big.data(), 65535, 1, pkVideo));
    auto r = q.Pop();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Size, 65535u);
    EXPECT_EQ(r->Data[65534], 0x11);
}

// After Reset the ring is empty and accepts new records in normal order.
TEST(FrameQueue, ResetEmptiesTheRing) {
    CFrameFIFO q(4);
    ASSERT_TRUE(PutNumbered(q, 1));
    ASSERT_TRUE(PutNumbered(q, 2));
    q.Reset();
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_EQ(q.Pop(), nullptr);
    ASSERT_TRUE(PutNumbered(q, 3));
    EXPECT_EQ(NumberOf(*q.Pop()), 3u);
}

// A consumer that only counts what it is told.
class CountingWaker : public IChannelWaker {
public:
    // Records every token it is told, whether it comes alone or in a batch. batches counts only
    // WakeMany calls.
    void Wake(std::uint64_t token) override { tokens.push_back(token); }
    void WakeMany(const std::uint64_t* t, std::size_t n) override {
        ++batches;
        tokens.insert(tokens.end(), t, t + n);
    }
    std::vector<std::uint64_t> tokens;
    int batches = 0;
};

// OfferCopy returns true only when the record is stored while no wake is pending. ClearReady marks
// the wake as taken up, so the next stored record asks again.
TEST(ViewerChannelWake, OnlyTheRecordThatFindsTheChannelIdleAsksForAWake) {
    ViewerChannel c(ChannelKind::AudioVideo, "10.0.0.1", "");
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_TRUE(c.OfferCopy(bytes, 4, 1, pkVideo)) << "the first record wakes the consumer";
    EXPECT_FALSE(c.OfferCopy(bytes, 4, 0, pkVideo)) << "a wake is pending already";
    c.ClearReady();  // the consumer takes up the wake
    EXPECT_TRUE(c.OfferCopy(bytes, 4, 0, pkAudio)) << "a record after the consumer looked wakes it again";
    while (c.Pop()) {
    }
    c.ClearReady();
    // A record the queue does not store asks for nothing.
    ViewerChannel full(ChannelKind::Chat, "10.0.0.1", "");
    // One short of capacity fills the queue, since one slot stays empty.
    for (int i = 0; i < ViewerChannel::kQueueCapacity - 1; ++i) {
        full.OfferCopy(bytes, 4, 0, pkVideo);
    }
    full.ClearReady();
    EXPECT_FALSE(full.OfferCopy(bytes, 4, 1, pkVideo)) << "refused by a full queue";
    // The refused record returned false but still started the key wait.
    EXPECT_TRUE(full.Queue().WaitKey());
}

// Before SetWaker, Wake has no consumer to call. Afterwards the waker receives exactly the token
// it was registered with.
TEST(ViewerChannelWake, WakeTellsTheConsumerTheChannelsTokenAndNothingWithoutOne) {
    ViewerChannel c(ChannelKind::Chat, "10.0.0.1", "k");
    c.Wake();  // no consumer yet: nothing happens
    CountingWaker waker;
    c.SetWaker(&waker, 42);
    c.Wake();
    EXPECT_EQ(waker.tokens, std::vector<std::uint64_t>{42});
}

// Six channels: five audio-video and one chat. Those with even index use first and those with odd
// index use second, with tokens index+1. Distribute reaches the five audio-video channels, so
// first is told 1, 3, 5 and second 2, 4.
TEST(ChannelRegistry, ARecordReachesEveryChannelOfItsKindAsOneSharedPayloadWithOneWakePerConsumer) {
    ChannelRegistry registry;
    CountingWaker first, second;
    std::vector<ViewerChannelPtr> channels;
    for (int i = 0; i < 6; ++i) {
        auto c = std::make_shared<ViewerChannel>(i == 5 ? ChannelKind::Chat : ChannelKind::AudioVideo, "10.0.0.1", "");
        c->SetWaker(i % 2 == 0 ? &first : &second, static_cast<std::uint64_t>(i + 1));
        registry.Add(c);
        channels.push_back(c);
    }
    const std::uint8_t frame[3] = {7, 8, 9};
    EXPECT_EQ(registry.Distribute(ChannelKind::AudioVideo, frame, 3, 1, pkVideo), 5u);
    EXPECT_EQ(first.tokens, (std::vector<std::uint64_t>{1, 3, 5}));
    EXPECT_EQ(second.tokens, (std::vector<std::uint64_t>{2, 4}));
    // Two batches in total means each consumer received all its tokens in a single WakeMany call.
    EXPECT_EQ(first.batches + second.batches, 2) << "one call per consumer for the whole record";
    const std::uint8_t* shared = nullptr;
    for (int i = 0; i < 5; ++i) {
        auto r = channels[static_cast<std::size_t>(i)]->Pop();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::vector<std::uint8_t>(r->Data.get(), r->Data.get() + r->Size),
                  (std::vector<std::uint8_t>{7, 8, 9}));
        if (shared == nullptr)
            shared = r->Data.get();
        // Every channel's record points at the same payload bytes, not a copy per channel.
        EXPECT_EQ(r->Data.get(), shared) << "the payload is held once for every viewer";
    }
    EXPECT_EQ(channels[5]->Pop(), nullptr) << "media never goes to a chat channel";

    registry.Remove(channels[2].get());
    // A second Remove of a channel no longer listed leaves the registry as it was.
    registry.Remove(channels[2].get());  // twice is harmless
    EXPECT_EQ(registry.Count(ChannelKind::AudioVideo), 4u);
    EXPECT_EQ(registry.Distribute(ChannelKind::AudioVideo, frame, 3, 0, pkVideo), 4u);
    EXPECT_EQ(channels[2]->Pop(), nullptr) << "an unlisted channel gets nothing";
    // channels[4] was the last audio-video channel. It must still receive records after the
    // removal, which is checked here because it may have been moved into the removed channel's
    // slot.
    EXPECT_NE(channels[4]->Pop(), nullptr) << "the channel moved into the gap is still reached";
}

// The first byte of each record a channel holds, in order.
std::vector<int> FirstBytes(ViewerChannel& c) {
    std::vector<int> out;
    while (auto r = c.Pop()) {
        // A record with no payload is shown as -1, which no stored byte can equal.
        out.push_back(r->Size > 0 ? r->Data.get()[0] : -1);
    }
    return out;
}

// Each frame's payload is filled with its tag, so FirstBytes shows which frames a newcomer
// received. newcomer adds a channel, drains what Add handed it, and removes it, so later checks
// start from a clean registry.
TEST(ChannelRegistry, ANewcomerGetsTheKeptPictureFromTheLatestKeyFrameWithinItsBound) {
    using Keep = ChannelRegistry::Keep;
    ChannelRegistry registry;
    const auto frame = [&](std::uint8_t tag, Keep keep, std::uint32_t size = 4) {
        std::vector<std::uint8_t> bytes(size, tag);
        // Only frames marked Keep::KeyFrame are sent with key flag 1. The others carry key flag 0.
        registry.Distribute(ChannelKind::AudioVideo, bytes.data(), size, keep == Keep::KeyFrame ? 1 : 0, pkVideo, keep);
    };
    const auto newcomer = [&] {
        auto c = std::make_shared<ViewerChannel>(ChannelKind::AudioVideo, "10.0.0.1", "");
        registry.Add(c);
        std::vector<int> got = FirstBytes(*c);
        registry.Remove(c.get());
        return got;
    };
    frame(1, Keep::FollowsKey);  // nothing to follow yet
    EXPECT_EQ(newcomer(), std::vector<int>{});
    frame(2, Keep::KeyFrame);
    frame(3, Keep::FollowsKey);
    frame(4, Keep::FollowsKey);
    EXPECT_EQ(newcomer(), (std::vector<int>{2, 3, 4}));
    frame(5, Keep::KeyFrame);
    EXPECT_EQ(newcomer(), (std::vector<int>{5})) << "a key frame starts the kept picture afresh";

    // Past the bound nothing is kept until the next key frame.
    for (std::size_t i = 0; i <= ChannelRegistry::kMostFramesAfterKey; ++i) {
        frame(6, Keep::FollowsKey);
    }
    EXPECT_EQ(newcomer(), std::vector<int>{});
    frame(7, Keep::FollowsKey);
    EXPECT_EQ(newcomer(), std::vector<int>{});
    frame(8, Keep::KeyFrame);
    // Each pass adds 60000 bytes, and the loop continues until the total is past
    // kMostPictureBytes. That exceeds the byte bound after key frame 8.
    for (std::size_t bytes = 0; bytes <= ChannelRegistry::kMostPictureBytes; bytes += 60000) {
        frame(9, Keep::FollowsKey, 60000);
    }
    EXPECT_EQ(newcomer(), std::vector<int>{}) << "too many bytes to keep";

    frame(10, Keep::KeyFrame);
    // Forgetting clears key frame 10, so frame 11 has no key frame to follow and nothing is kept.
    registry.ForgetKept(ChannelKind::AudioVideo);
    frame(11, Keep::FollowsKey);
    EXPECT_EQ(newcomer(), std::vector<int>{}) << "a forgotten key frame is followed by nothing";
}

// Three producers put 3000 key records each into a 50-capacity ring while one consumer pops. The
// high byte of each number is the producer's id and the low 24 bits are its index. Every stored
// record must arrive, and each producer's records must arrive in order.
TEST(FrameQueueWait, ManyProducersAndOneConsumerKeepEachProducersOrder) {
    CFrameFIFO q(50);
    constexpr int kProducers = 3;
    constexpr std::uint32_t kEach = 3000;
    std::atomic<int> running{kProducers};
    std::vector<std::uint32_t> stored(kProducers, 0);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (std::uint32_t i = 0; i < kEach; ++i) {
                // Key records only: a refusal means "full", so every true is stored.
                if (PutNumbered(q, (static_cast<std::uint32_t>(p) << 24) | i, 1)) {
                    ++stored[static_cast<std::size_t>(p)];
                }
                // Yielding every 64 records makes the producers interleave with each other and
                // with the consumer.
                if (i % 64 == 0) {
                    std::this_thread::yield();
                }
            }
            --running;
        });
    }
    std::vector<std::uint32_t> popped;
    for (;;) {
        auto r = q.Pop();
        if (!r) {
            // running is checked before IsEmpty. Once running is zero no more puts can happen, so
            // an empty queue at that point means everything has been drained.
            if (running.load() == 0 && q.IsEmpty()) {
                break;
            }
            std::this_thread::yield();
            continue;
        }
        popped.push_back(NumberOf(*r));
    }
    for (auto& t : producers) {
        t.join();
    }
    std::vector<std::int64_t> last(kProducers, -1);
    std::vector<std::uint32_t> received(kProducers, 0);
    for (const std::uint32_t n : popped) {
        // The shift recovers the producer id and the mask recovers its index. Indexes must
        // strictly increase per producer, though refused records leave gaps.
        const auto p = static_cast<std::size_t>(n >> 24);
        ASSERT_LT(p, static_cast<std::size_t>(kProducers));
        ASSERT_GT(static_cast<std::int64_t>(n & 0xFFFFFF), last[p]) << "producer " << p << " out of order";
        last[p] = n & 0xFFFFFF;
        ++received[p];
    }
    // Each producer's count of accepted puts must equal the records received from it, so nothing
    // stored was lost or duplicated.
    EXPECT_EQ(received, stored);
}

}  // namespace
}  // namespace halvora
