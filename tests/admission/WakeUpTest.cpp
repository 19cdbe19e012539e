/*
 * Checks how audio-video connections are woken on a live server. Push puts a frame into a
 * connection's queue with a deferred wake, as the producers do. The first test shows that a new
 * connection still sends each record promptly until it has sent a key-flagged audio record; after
 * that, its queue shares the wake event and sends only on MediaWake().NotifyAll(). The second test
 * checks MediaPump::WakeDelayFor at its bounds and along its rise.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/PacketHeader.h"
#include "media/MediaPump.h"
#include "tests/spine/LiveServer.h"

namespace halvora {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

bool Push(TMyServerSendThread& connection, const std::string& payload, std::uint8_t key, int kind) {
    return connection.Queue.PutFrame(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                     static_cast<std::uint32_t>(payload.size()), key, kind,
                                     CFrameFIFO::Wake::Deferred);
}

// The producers fill every audio-video queue without waking it and then ring
// the shared wake-up once. A viewer that has just connected must not wait for
// that ring: it cannot decode anything before its first header set.
TEST(ViewerWakeUps, ANewViewerIsWokenByEachRecordUntilItHasSentAHeaderSetThenByTheSharedWakeUpOnly) {
    spine::LiveServer server;
    auto viewer = server.OpenStream("audiovideo", "127.0.8.2");
    auto connection = server.ConnectionOf(*viewer);
    ASSERT_NE(connection, nullptr);
    // Records start after the blank line that ends the HTTP reply header; each record adds four
    // header bytes plus its payload.
    std::size_t expected = viewer->Received().find("\r\n\r\n") + 4;

    const std::string frame(700, 'v');
    ASSERT_TRUE(Push(*connection, frame, 0, pkVideo));
    expected += 4 + frame.size();
    ASSERT_TRUE(viewer->WaitForBytes(server.pump(), expected, 20s)) << "a new viewer's record waited for the shared wake-up";
    EXPECT_FALSE(connection->Queue.SharesWakeEvent());

    const std::string headers(300, 'h');
    // Key flag 1 on an audio record is what this test uses as the header set.
    ASSERT_TRUE(Push(*connection, headers, 1, pkAudio));
    expected += 4 + headers.size();
    ASSERT_TRUE(viewer->WaitForBytes(server.pump(), expected, 20s)) << "the header set waited for the shared wake-up";
    // The switch to the shared wake event is seen only after the record has gone out, so the test
    // pumps until it happens.
    ASSERT_TRUE(server.PumpUntil([&] { return connection->Queue.SharesWakeEvent(); }, 10s))
        << "after its header set the viewer stays on a wake-up of its own";

    // Now a record waits for the ring that wakes everyone.
    ASSERT_TRUE(Push(*connection, frame, 0, pkVideo));
    // 300 ms of pumping with no shared ring must leave the frame unsent.
    server.PumpFor(300ms);
    viewer->Poll();
    EXPECT_EQ(viewer->Received().size(), expected) << "an established viewer was woken by a single record";
    server.server->MediaWake().NotifyAll();
    expected += 4 + frame.size();
    EXPECT_TRUE(viewer->WaitForBytes(server.pump(), expected, 20s));
}

TEST(WakeDelay, GrowsWithTheAudienceBetweenItsBounds) {
    const struct {
        std::size_t viewers;
        milliseconds delay;
    } cases[] = {
        {0, 150ms},     {1, 150ms},     {1000, 150ms},   {1200, 150ms},     {2000, 250ms},
        {5000, 625ms},  {8000, 1000ms}, {10000, 1000ms}, {1000000, 1000ms},
    };
    // Up to 1200 viewers the delay stays at 150 ms; above that it is viewers / 8 ms, e.g. 2000
    // gives 250 and 5000 gives 625, capped at 1000 ms from 8000 viewers on.
    for (const auto& c : cases) {
        EXPECT_EQ(MediaPump::WakeDelayFor(c.viewers).count(), c.delay.count()) << c.viewers << " viewers";
    }
}

}  // namespace
}  // namespace halvora
