/*
 * Tests the stream replies the server sends after a /chat, /audiovideo, /video or /audio request,
 * using LiveServer to run the server in process and loopback clients bound to distinct 127.0.3.x
 * addresses as viewer machines. Each test opens its streams, then drives the server through
 * server.pump(), PumpFor or PumpUntil while the clients poll, because nothing reaches a client
 * unless the server's loop is run. Packets on the wire are compared byte for byte against
 * PacketBytes, which writes a 4-byte header of little-endian length, key and kind in front of the
 * payload. The tests cover idle status packets, chat lines, media record order, viewers hanging up
 * and the server closing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "common/PacketHeader.h"
#include "tests/spine/LiveServer.h"
#include "tests/spine/ReplyExpectations.h"
#include "tests/support/StreamPackets.h"
#include "viewers/CContact.h"

namespace halvora::spine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// "~offline" is 8 bytes, so this status packet is 4 + 8 = 12 bytes on the wire; the waits below
// count bodies in steps of 12.
const std::string kOffline = PacketBytes(8, 0, 0, "~offline");
// Seven payload bytes, so 11 on the wire, which is the size ReportsOnlineWhenTheOperatorIs waits
// for.
const std::string kOnline = PacketBytes(7, 0, 0, "~online");

using test::Packet;
using test::Packets;

// Deterministic filler so that records of the same size still differ and a swap or a cut shows up
// in the comparison; byte i is (i * 31 + salt) & 0xFF.
std::string Pattern(std::size_t n, int salt) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(salt)) & 0xFF);
    }
    return s;
}

// Wakes the channel only when OfferCopy reports that it took the record, so a refused record never
// starts a send.
void Put(ViewerChannel& c, const std::string& payload, std::uint8_t key, int kind) {
    if (c.OfferCopy(reinterpret_cast<const std::uint8_t*>(payload.data()), static_cast<std::uint32_t>(payload.size()),
                    key, kind)) {
        c.Wake();
    }
}

bool HeaderDone(const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }

TEST(IdleStreams, ChatGetsStatusEveryFiveSecondsAndMediaStreamsGetNothingAfterTheHeader) {
    LiveServer server;
    auto chat = server.Request("GET /chat HTTP/1.0\r\n\r\n", "127.0.3.1");
    auto av = server.Request("GET /audiovideo HTTP/1.0\r\n\r\n", "127.0.3.2");
    auto video = server.Request("GET /video HTTP/1.0\r\n\r\n", "127.0.3.3");
    auto audio = server.Request("GET /audio HTTP/1.0\r\n\r\n", "127.0.3.4");
    ASSERT_TRUE(chat->WaitFor(server.pump(), HeaderDone, 10s));
    const auto header_at = Clock::now();
    ASSERT_TRUE(chat->WaitFor(
        server.pump(), [](const std::string& r) { return r.size() >= r.find("\r\n\r\n") + 4 + 12; }, 10s));
    const auto first_at = Clock::now();
    ASSERT_TRUE(chat->WaitFor(
        server.pump(), [](const std::string& r) { return r.size() >= r.find("\r\n\r\n") + 4 + 24; }, 15s));
    const auto second_at = Clock::now();
    // The media streams are read only after the chat stream has been idle through two status
    // packets, so anything they were sent in that time would show up in Body().
    for (auto* c : {av.get(), video.get(), audio.get()}) {
        c->Poll();
    }

    // The first status comes 100 ms to 2 s after the header, and the next one 3 to 9 s after that,
    // which leaves room around a five-second period on a loaded machine.
    EXPECT_GE(first_at - header_at, 100ms);
    EXPECT_LE(first_at - header_at, 2000ms);
    EXPECT_GE(second_at - first_at, 3000ms);
    EXPECT_LE(second_at - first_at, 9000ms);

    EXPECT_EQ(chat->Header(), ExpectedStreamHeader(DateOf(chat->Received())));
    EXPECT_EQ(chat->Body(), kOffline + kOffline);
    for (auto* c : {av.get(), video.get(), audio.get()}) {
        EXPECT_EQ(c->Header(), ExpectedStreamHeader(DateOf(c->Received())));
        EXPECT_EQ(c->Body(), "") << "an idle media stream got bytes";
        EXPECT_FALSE(c->Eof());
    }
}

TEST(ChatStream, ReportsOnlineWhenTheOperatorIs) {
    LiveServer server;
    server.operator_online = true;
    auto chat = server.Request("GET /chat HTTP/1.0\r\n\r\n", "127.0.3.5");
    ASSERT_TRUE(chat->WaitFor(
        server.pump(), [](const std::string& r) { return HeaderDone(r) && r.size() >= r.find("\r\n\r\n") + 4 + 11; },
        10s));
    EXPECT_EQ(chat->Body(), kOnline);
}

TEST(ChatStream, AFiveLetterLineIsSixBytesOfKindChatAndMediaStreamsDoNotGetIt) {
    LiveServer server;
    auto chat = server.OpenStream("chat", "127.0.3.6");
    auto av = server.OpenStream("audiovideo", "127.0.3.7");
    ASSERT_TRUE(HeaderDone(chat->Received()));
    ASSERT_TRUE(HeaderDone(av->Received()));
    ASSERT_EQ(server.ContactsAt("127.0.3.6").size(), 1u);
    // The text goes to the one contact registered for the chat viewer's address; the audiovideo
    // viewer comes from another address and must get nothing.
    server.chat.SendText("hello", -1, server.ContactsAt("127.0.3.6")[0]);
    ASSERT_TRUE(chat->WaitFor(
        server.pump(),
        [](const std::string& r) { return !test::MediaPackets(r.substr(r.find("\r\n\r\n") + 4)).empty(); }, 10s));
    const auto packets = test::MediaPackets(chat->Body());
    ASSERT_EQ(packets.size(), 1u);
    // Re-encodes the parsed packet so the check covers the parser and the raw bytes: length 6 for
    // the five letters plus the line feed, key 1, then the kind byte the test expects for chat.
    EXPECT_EQ(PacketBytes(static_cast<std::uint16_t>(packets[0].length), static_cast<std::uint8_t>(packets[0].key),
                          static_cast<std::uint8_t>(packets[0].kind), packets[0].payload),
              std::string("\x06\x00\x01\xFF", 4) + "hello\n");
    // Gives the server 300 ms to send anything it wrongly sent to the media stream before that
    // stream is read.
    server.PumpFor(300ms);
    av->Poll();
    EXPECT_EQ(av->Body(), "");
}

TEST(MediaStream, SendsEachRecordAsHeaderAndPayloadInOrder) {
    LiveServer server;
    auto av = server.OpenStream("audiovideo", "127.0.3.8");
    // The channel behind the audiovideo stream; records are put straight into it, with no capture
    // device involved.
    ViewerChannelPtr connection = server.ChannelOf("127.0.3.8", ChannelKind::AudioVideo);
    ASSERT_NE(connection, nullptr);
    const std::string key_frame = Pattern(5000, 1);
    const std::string pages = Pattern(300, 2);
    const std::string largest = Pattern(65535, 3);
    Put(*connection, key_frame, 1, pkVideo);
    Put(*connection, pages, 0, pkAudio);
    // 65535 is the largest length the 16-bit header field can carry.
    Put(*connection, largest, 1, pkVideo);
    std::string small_ones;
    for (int i = 0; i < 20; ++i) {
        const std::string p = "delta" + std::to_string(i);
        Put(*connection, p, 0, pkVideo);
        small_ones += PacketBytes(static_cast<std::uint16_t>(p.size()), 0, 1, p);
    }
    // Lengths traced through PacketBytes: 5000 is 0x1388, giving 88 13; 300 is 0x012C, giving 2C
    // 01; 65535 gives FF FF. Then come the key byte and the kind byte, in the same order as the
    // Put calls.
    const std::string expected = std::string("\x88\x13\x01\x01", 4) + key_frame + std::string("\x2C\x01\x00\x03", 4) +
                                 pages + std::string("\xFF\xFF\x01\x01", 4) + largest + small_ones;
    ASSERT_TRUE(av->WaitFor(
        server.pump(), [&](const std::string& r) { return r.size() >= av->Header().size() + expected.size(); }, 20s));
    // EXPECT_TRUE on == keeps gtest from printing two bodies of about 70 KB on failure; the
    // message reports only the sizes.
    EXPECT_TRUE(av->Body() == expected) << "body of " << av->Body().size() << " bytes, expected " << expected.size();
}

// target is the stream name to request; abortive makes the client close with a reset instead of an
// orderly end.
struct VanishCase {
    const char* target;
    bool abortive;
};

class VanishingViewer : public ::testing::TestWithParam<VanishCase> {};

TEST_P(VanishingViewer, EndsItsStreamAtOnceAndLeavesItsContactOffline) {
    LiveServer server;
    const std::string from = "127.0.3.9";
    auto viewer = server.OpenStream(GetParam().target, from);
    ASSERT_TRUE(HeaderDone(viewer->Received()));
    const auto contacts = server.ContactsAt(from);
    ASSERT_EQ(contacts.size(), 1u);
    // Waits until the viewer has fully arrived: its contact is online, the view shows one row and
    // the server counts one stream.
    ASSERT_TRUE(server.PumpUntil(
        [&] { return contacts[0]->IsOnline() && server.view.row_count == 1 && server.server->Streams() == 1; }, 5s));

    // Nothing is sent to it: the hang-up alone ends the stream.
    viewer->Close(GetParam().abortive);
    // Ending the stream must follow from the hang-up alone, within five seconds of pumping.
    EXPECT_TRUE(server.PumpUntil([&] { return server.server->Streams() == 0; }, 5s)) << "the stream did not end";
    EXPECT_FALSE(contacts[0]->IsOnline());
    EXPECT_EQ(server.ContactsAt(from).size(), 1u) << "the contact stays in the list";
    EXPECT_TRUE(server.PumpUntil([&] { return server.view.row_count == 0; }, 5s)) << "the list was not rebuilt";
    // No chat, audiovideo or video channel may be left behind once the viewer has gone.
    EXPECT_EQ(server.server->Channels().Count(ChannelKind::AudioVideo) +
                  server.server->Channels().Count(ChannelKind::Chat) +
                  server.server->Channels().Count(ChannelKind::Video),
              0u);
}

// Both kinds of hang-up are tried on audiovideo; chat and video get only the orderly close and
// audio gets only the reset.
INSTANTIATE_TEST_SUITE_P(Streams, VanishingViewer,
                         ::testing::Values(VanishCase{"chat", false}, VanishCase{"audiovideo", false},
                                           VanishCase{"audiovideo", true}, VanishCase{"video", false},
                                           VanishCase{"audio", true}));

// The server is closed while three streams and one connection that has sent nothing are all open.
TEST(ServerClose, StopsEveryStreamAndLeavesTheirContactsOffline) {
    LiveServer server;
    auto chat = server.OpenStream("chat", "127.0.3.10");
    auto av = server.OpenStream("audiovideo", "127.0.3.10");
    auto video = server.OpenStream("video", "127.0.3.11");
    auto silent = server.Connect("127.0.3.12");  // still waiting for its request
    // Close is called only once the server reports one live thread and three streams, so it has
    // all of them to stop.
    ASSERT_TRUE(
        server.PumpUntil([&] { return server.server->LiveThreads() == 1 && server.server->Streams() == 3; }, 5s));
    const auto start = Clock::now();
    server.server->Close();
    // Close itself must return within 10 s and leave no live thread and no stream behind.
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_EQ(server.server->LiveThreads(), 0);
    EXPECT_EQ(server.server->Streams(), 0u);
    for (auto* c : {chat.get(), av.get(), video.get(), silent.get()}) {
        // Every client, including the one that never sent a request, must then see the connection
        // end.
        EXPECT_TRUE(c->WaitForEof(server.pump(), 5s));
    }
    for (const char* from : {"127.0.3.10", "127.0.3.11"}) {
        const auto found = server.ContactsAt(from);
        ASSERT_EQ(found.size(), 1u) << from;
        EXPECT_FALSE(found[0]->IsOnline()) << from;
    }
}

}  // namespace
}  // namespace halvora::spine
