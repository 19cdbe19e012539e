// The sender threads under load, as the ThreadSanitizer configuration runs
// them too: media producers on two threads, chat lines, viewers joining and
// leaving (some with a reset) while records flow, then the server closing with
// everyone still there. Every viewer that stays gets every record in order.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/PacketHeader.h"
#include "tests/spine/LiveServer.h"
#include "tests/support/StreamPackets.h"

namespace halvora::spine {
namespace {

using namespace std::chrono_literals;

// Puts n's four bytes, in host byte order, at the front of a payload filled with tag, so size must
// be at least 4.
std::string Numbered(char tag, std::uint32_t n, std::size_t size) {
    std::string s(size, tag);
    std::memcpy(s.data(), &n, 4);
    return s;
}

// Reads back the four bytes written by Numbered, from a payload of at least four bytes.
std::uint32_t NumberOf(const std::string& payload) {
    std::uint32_t n = 0;
    std::memcpy(&n, payload.data(), 4);
    return n;
}

TEST(SenderLoad, ManyViewersGetEveryRecordInOrderWhileOthersComeAndGo) {
    LiveServer server;
    constexpr int kStaying = 60;
    std::vector<std::unique_ptr<Client>> staying;
    for (int i = 0; i < kStaying; ++i) {
        staying.push_back(server.OpenStream("audiovideo", "127.0.9." + std::to_string(i % 20 + 1)));
    }
    auto chat = server.OpenStream("chat", "127.0.9.1");
    // Waits for 61 streams: the 60 media viewers plus the chat stream.
    ASSERT_TRUE(server.PumpUntil([&] { return server.server->Streams() == kStaying + 1; }, 20s));

    constexpr std::uint32_t kRecords = 150;
    // Both producers spin on go, so video and audio start together once both threads exist.
    std::atomic<bool> go{false};
    auto produce = [&](char tag, int kind) {
        while (!go)
            std::this_thread::yield();
        for (std::uint32_t n = 0; n < kRecords; ++n) {
            // Sizes cycle through 200 to 899 bytes, so records of many lengths are interleaved.
            const std::string p = Numbered(tag, n, 200 + n % 700);
            server.server->Channels().Distribute(ChannelKind::AudioVideo,
                                                 reinterpret_cast<const std::uint8_t*>(p.data()),
                                                 static_cast<std::uint32_t>(p.size()), 1, kind);
            std::this_thread::sleep_for(2ms);
        }
    };
    std::thread video(produce, 'v', pkVideo);
    std::thread audio(produce, 'a', pkAudio);
    go = true;
    // Meanwhile viewers come and go, and the chat gets lines.
    std::vector<std::unique_ptr<Client>> passing;
    CContact* chatter = server.ContactsAt("127.0.9.1")[0];
    for (int round = 0; round < 30; ++round) {
        passing.push_back(server.Request("GET /audiovideo HTTP/1.0\r\n\r\n", "127.0.9.50"));
        // On every third round the oldest passing viewer leaves, closing with true on rounds 2, 8,
        // 14 and the like and with false on rounds 5, 11 and the like.
        if (round % 3 == 2) {
            passing.front()->Close(round % 2 == 0);
            passing.erase(passing.begin());
        }
        server.chat.SendText("line " + std::to_string(round), -1, chatter);
        for (auto& c : staying)
            c->Poll();
        server.PumpFor(10ms);
    }
    video.join();
    audio.join();

    const auto complete = [&](Client& c) {
        c.Poll();
        // Each viewer needs 300 records: 150 video and 150 audio.
        return test::MediaPackets(c.Body()).size() >= 2 * kRecords;
    };
    for (auto& c : staying) {
        ASSERT_TRUE(c->WaitFor(
            server.pump(), [&](const std::string&) { return complete(*c); }, 30s))
            << test::MediaPackets(c->Body()).size() << " of " << 2 * kRecords << " records";
        std::uint32_t next_video = 0;
        std::uint32_t next_audio = 0;
        // Video and audio interleave in any order, so each kind has its own counter, which must
        // see 0, 1, 2 and so on with no gap or repeat.
        for (const auto& p : test::MediaPackets(c->Body())) {
            std::uint32_t& next = p.kind == pkVideo ? next_video : next_audio;
            ASSERT_EQ(NumberOf(p.payload), next) << "kind " << p.kind;
            ++next;
        }
    }
    ASSERT_TRUE(chat->WaitFor(
        server.pump(), [&](const std::string&) { return test::MediaPackets(chat->Body()).size() >= 30; }, 20s));

    // Closing with every stream still open ends them all.
    server.server->Close();
    // Close returns only after every stream has ended, so the count is already zero.
    EXPECT_EQ(server.server->Streams(), 0u);
    for (auto& c : staying) {
        EXPECT_TRUE(c->WaitForEof(server.pump(), 10s));
    }
}

}  // namespace
}  // namespace halvora::spine
