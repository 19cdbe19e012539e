#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/PacketHeader.h"
#include "tests/spine/LiveServer.h"

namespace halvora {
namespace {

using namespace std::chrono_literals;

struct Rec {
    std::string payload;
    std::uint8_t key;
    int kind;
};

std::string Pattern(std::size_t n, int salt) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(salt) * 17) >> 1);
    return s;
}

// The bytes a viewer must read for these records: each packet's four header
// bytes (length low, length high, key flag, low byte of the kind), then the
// payload, packet after packet with nothing between.
std::string Wire(const std::vector<Rec>& records) {
    std::string out;
    for (const Rec& r : records) {
        out += static_cast<char>(r.payload.size() & 0xFF);
        out += static_cast<char>((r.payload.size() >> 8) & 0xFF);
        out += static_cast<char>(r.key);
        out += static_cast<char>(r.kind & 0xFF);
        out += r.payload;
    }
    return out;
}

struct Batch {
    const char* name;
    std::vector<Rec> records;
};

// Records queued before the sender looks all leave in one write (or several
// when the socket takes only part): the stream must be the same bytes as one
// packet after another.
TEST(BatchedSend, PacketsOnTheWireAreTheRecordsInOrderWhenManyLeaveTogether) {
    std::vector<Rec> big;
    for (int i = 0; i < 40; ++i)
        big.push_back({Pattern(60000 + i, i), static_cast<std::uint8_t>(i % 10 == 0), pkVideo});
    std::vector<Rec> mixed = {
        {Pattern(1200, 1), 1, pkVideo},
        {Pattern(180, 2), 0, pkAudio},
        {"", 1, pkAudio},
        {Pattern(65535, 3), 0, pkVideo},
        {"hello\n", 1, -1},
        {Pattern(1, 4), 0, pkAudio},
    };
    std::vector<Rec> full;  // as many as a queue holds
    for (int i = 0; i < 49; ++i)
        full.push_back({Pattern(static_cast<std::size_t>(i * 37), i), static_cast<std::uint8_t>(i & 1),
                        i % 2 ? pkAudio : pkVideo});
    const std::vector<Batch> batches = {
        {"one record", {{Pattern(500, 9), 1, pkVideo}}},
        {"mixed kinds, an empty and a largest payload", mixed},
        {"a full queue", full},
        {"more than the socket takes in one call", big},
    };
    for (const Batch& b : batches) {
        spine::LiveServer server;
        auto viewer = server.OpenStream("audiovideo", "127.0.8.1");
        ViewerChannelPtr channel = server.ChannelOf("127.0.8.1", ChannelKind::AudioVideo);
        ASSERT_NE(channel, nullptr) << b.name;
        const std::size_t records_start = viewer->Received().find("\r\n\r\n") + 4;
        // Queue in rounds of what the queue holds, without waking the sender,
        // then wake it once a round.
        std::vector<Rec> expected;
        for (std::size_t at = 0; at < b.records.size(); at += ViewerChannel::kQueueCapacity - 1) {
            const std::size_t end = std::min(b.records.size(), at + ViewerChannel::kQueueCapacity - 1);
            for (std::size_t i = at; i < end; ++i) {
                const Rec& r = b.records[i];
                channel->OfferCopy(reinterpret_cast<const std::uint8_t*>(r.payload.data()),
                                   static_cast<std::uint32_t>(r.payload.size()), r.key, r.kind);
                expected.push_back(r);
            }
            ASSERT_EQ(channel->Queue().Count(), static_cast<int>(end - at)) << b.name;
            channel->Wake();
            const std::string wire = Wire(expected);
            ASSERT_TRUE(viewer->WaitForBytes(server.pump(), records_start + wire.size(), 20s)) << b.name;
        }
        const std::string wire = Wire(expected);
        server.PumpFor(50ms);
        viewer->Poll();
        ASSERT_EQ(viewer->Received().size(), records_start + wire.size()) << b.name;
        EXPECT_TRUE(viewer->Received().substr(records_start) == wire) << b.name << ": bytes differ";
    }
}

}  // namespace
}  // namespace halvora
