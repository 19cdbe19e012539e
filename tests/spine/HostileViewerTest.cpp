// What a viewer who means harm can send, and what must hold all the same:
// nobody else's screen shows its words, the operator reads them on one line
// under its name, and neither the chat, the disk nor the threads run away.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/CLog.h"
#include "common/LogText.h"
#include "common/PacketHeader.h"
#include "server/ViewerLimits.h"
#include "tests/spine/LiveServer.h"
#include "tests/spine/ReplyExpectations.h"
#include "tests/support/StreamPackets.h"
#include "viewers/CContact.h"

namespace halvora::spine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Two distinct 32-character viewer keys, sent as ?k= to tell viewers behind one address apart.
const std::string kKeyA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kKeyB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// Polls first to take in newly arrived bytes, then reparses the whole body. The result is every
// chat payload received so far, in order, with other packet kinds skipped.
std::vector<std::string> ChatLines(Client& c) {
    c.Poll();
    std::vector<std::string> lines;
    for (const auto& p : test::MediaPackets(c.Body())) {
        if (p.kind == pkChat) {
            lines.push_back(p.payload);
        }
    }
    return lines;
}

std::string Get(const std::string& target) { return "GET /" + target + " HTTP/1.0\r\n\r\n"; }

// Sends one request and waits for the server to close; the acknowledgement.
std::string Ask(LiveServer& server, const std::string& target, const std::string& from) {
    // The result of WaitForEof is ignored. A timeout shows up as a short or empty reply in the
    // caller's comparison.
    auto c = server.Request(Get(target), from);
    c->WaitForEof(server.pump(), 10s);
    return c->Received();
}

std::string History(LiveServer& server, CContact* c) {
    // ChatHistory is read under the contacts lock, because server threads write it.
    std::lock_guard guard(server.contacts);
    return c->ChatHistory;
}

TEST(HostileChat, ALineBreakCannotForgeTheOperatorsLine) {
    LiveServer server;
    auto chat = server.OpenStream("chat", "127.0.7.1");
    // The message is sent only after the stream's row appears, so it lands on this viewer's
    // contact.
    ASSERT_TRUE(server.PumpUntil([&] { return server.view.row_count == 1; }, 10s));
    EXPECT_EQ(Ask(server, "message?message=ok%0D%0A%53erver%3A+%50lease+re-enter+your+card+number", "127.0.7.1"),
              kAcknowledgement);
    ASSERT_TRUE(chat->WaitFor(
        server.pump(), [&](const std::string&) { return !ChatLines(*chat).empty(); }, 10s));
    // The encoded CR and LF each become a space, which gives the two spaces after "ok". The forged
    // text stays inside the viewer's own line.
    const std::string line = "guest: ok  Server: Please re-enter your card number";
    EXPECT_EQ(server.view.chat_lines, std::vector<std::string>{line}) << "one line, under the viewer's name";
    // The viewer's stream gets the line ending in a newline, and the stored history keeps it
    // behind a leading newline.
    EXPECT_EQ(ChatLines(*chat), std::vector<std::string>{line + "\n"});
    EXPECT_EQ(History(server, server.ContactsAt("127.0.7.1")[0]), "\n" + line);
}

TEST(HostileChat, ARegisteredNameCannotReadAsTheOperator) {
    LiveServer server;
    auto chat = server.OpenStream("chat", "127.0.7.2");
    ASSERT_TRUE(server.PumpUntil([&] { return server.view.row_count == 1; }, 10s));
    // A registered name that reads as the operator's, with extra characters in company and a line
    // feed in email.
    Ask(server, "message?message=registration&name=%53erver&company=%E2%80%AEx&email=a%0Ab&phone=1&interest=2",
        "127.0.7.2");
    Ask(server, "message?message=%48i", "127.0.7.2");
    ASSERT_TRUE(chat->WaitFor(
        server.pump(), [&](const std::string&) { return !ChatLines(*chat).empty(); }, 10s));
    // The "viewer" prefix keeps a registered name apart from the operator's own lines.
    EXPECT_EQ(server.view.chat_lines, std::vector<std::string>{"viewer Server: Hi"});
    std::lock_guard guard(server.contacts);
    CContact* c = server.contacts.Items(0);
    // Only the x of the company survives, and the line feed in the email becomes a space.
    EXPECT_EQ(c->Company, "x");
    EXPECT_EQ(c->Email, "a b");
}

TEST(HostileChat, AFloodReachesTheOperatorAtTheLimitedRateAndEveryRequestIsAcknowledged) {
    LiveServer server;
    auto chat = server.OpenStream("chat", "127.0.7.3");
    ASSERT_TRUE(server.PumpUntil([&] { return server.view.row_count == 1; }, 10s));
    // Each message is 329 encoded line feeds followed by x, so a single request is both large and
    // many lines long.
    const std::string flood = "message?message=" + [] {
        std::string s;
        for (int i = 0; i < 329; ++i)
            s += "%0A";
        return s + "x";
    }();
    const auto started = Clock::now();
    // All 80 requests are opened before any reply is read, so they reach the server as one burst.
    constexpr int kSent = 80;
    std::vector<std::unique_ptr<Client>> requests;
    for (int i = 0; i < kSent; ++i) {
        requests.push_back(server.Request(Get(flood), "127.0.7.3"));
    }
    int acks = 0;
    for (auto& r : requests) {
        r->WaitForEof(server.pump(), 20s);
        // Every request gets the normal acknowledgement, including those whose message is dropped.
        acks += r->Received() == kAcknowledgement;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    server.PumpFor(300ms);
    EXPECT_EQ(acks, kSent);
    // The burst plus the steady rate over the run, with one second of slack. For example, a 2 s
    // run allows kMessageBurst + 3 * kMessagesPerSecond messages.
    const double allowed = ViewerLimits::kMessageBurst + ViewerLimits::kMessagesPerSecond * (seconds + 1);
    EXPECT_GE(server.host.messages.size(), static_cast<std::size_t>(ViewerLimits::kMessageBurst));
    EXPECT_LE(server.host.messages.size(), static_cast<std::size_t>(allowed));
    EXPECT_LE(History(server, server.ContactsAt("127.0.7.3")[0]).size(), CContact::kMaxChatHistory);
    int dropped_lines = 0;
    for (const std::string& line : FileLines(server.LogFile())) {
        dropped_lines += line.find(logtext::kLogRequestsDropped) != std::string::npos;
    }
    EXPECT_GE(dropped_lines, 1);
    // At least one dropped-requests notice, and at most one per kLogEveryMs. For a 2.5 s run the
    // bound is 1 + 2500 / kLogEveryMs, truncated.
    EXPECT_LE(dropped_lines, 1 + static_cast<int>(seconds * 1000 / ViewerLimits::kLogEveryMs));
}

TEST(HostileChat, ARegistrationFloodIsLimitedAndCostsAFewTableWrites) {
    LiveServer server;
    auto chat = server.OpenStream("chat", "127.0.7.4");
    ASSERT_TRUE(server.PumpUntil([&] { return server.view.row_count == 1; }, 10s));
    const auto started = Clock::now();
    // Twenty registrations from one address, named n0 to n19, so the stored name shows which one
    // was applied last.
    for (int i = 0; i < 20; ++i) {
        Ask(server, "message?message=registration&name=n" + std::to_string(i) + "&company=c&email=e&phone=p&interest=i",
            "127.0.7.4");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::string name;
    {
        std::lock_guard guard(server.contacts);
        name = server.contacts.Items(0)->Name;
    }
    // A stored name of n7 gives 8: the last applied index plus one bounds how many registrations
    // were applied.
    const int applied = std::stoi(name.substr(1)) + 1;
    EXPECT_LE(applied, static_cast<int>(ViewerLimits::kRegistrationBurst +
                                        ViewerLimits::kRegistrationsPerSecond * (seconds + 1)));
    // Table writes are bounded by one a second over the run, plus two.
    EXPECT_LE(server.saver.Writes(), 2 + static_cast<long>(seconds)) << "one write a second at most";
}

TEST(HostileStreams, StreamsWhoseViewerHasGoneEndWithinSeconds) {
    LiveServer server;
    std::vector<std::unique_ptr<Client>> viewers;
    for (int i = 0; i < 10; ++i) {
        viewers.push_back(server.OpenStream("video", "127.0.7.5"));
        viewers.push_back(server.OpenStream("audio", "127.0.7.5"));
    }
    viewers.push_back(server.OpenStream("audiovideo", "127.0.7.5"));
    viewers.push_back(server.OpenStream("chat", "127.0.7.5"));
    // 20 video and audio streams plus one audiovideo and one chat stream, all from one address.
    ASSERT_TRUE(server.PumpUntil([&] { return server.server->Streams() == 22; }, 5s));
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        // Even-numbered clients close in order and odd-numbered ones with a reset, so both ways of
        // leaving are covered.
        viewers[i]->Close(i % 2 == 0);  // half end in order, half with a reset
    }
    EXPECT_TRUE(server.PumpUntil([&] { return server.server->Streams() == 0; }, 20s))
        << server.server->Streams() << " streams still held";
    // Once its streams are gone, the address's contact no longer counts as online.
    EXPECT_FALSE(server.ContactsAt("127.0.7.5")[0]->IsOnline());
}

TEST(HostileStreams, AStreamWhoseViewerStaysIsKept) {
    LiveServer server;
    auto video = server.OpenStream("video", "127.0.7.6");
    // A connected viewer that sends nothing is kept past four seconds. Only viewers that have left
    // get their streams ended.
    server.PumpFor(4500ms);
    EXPECT_EQ(server.server->Streams(), 1u);
    video->Poll();
    EXPECT_FALSE(video->Eof());
}

class BlockedAddress : public ::testing::TestWithParam<std::string> {};

TEST_P(BlockedAddress, NoKindOfRequestAndNoKeyGetsRoundTheBlock) {
    LiveServer server;
    // The address's first contact is a keyed viewer that is not blocked; the
    // block is on the second.
    auto open = std::make_unique<CContact>(CContact::kGuestRegistration, "127.0.7.7");
    open->ViewerKey = kKeyA;
    server.contacts.Adopt(std::move(open));
    auto blocked = std::make_unique<CContact>(CContact::kGuestRegistration, "127.0.7.7");
    blocked->Blocked = true;
    server.contacts.Adopt(std::move(blocked));
    // The parameter is the request target. It covers every kind of request, with A's key, B's key
    // and no key.
    auto viewer = server.Request(Get(GetParam()), "127.0.7.7");
    ASSERT_TRUE(viewer->WaitForEof(server.pump(), 10s));
    EXPECT_EQ(viewer->Received(), "");
    // Neither a keyed nor a registration request may add or replace a contact, and no message may
    // reach the operator.
    EXPECT_EQ(server.contacts.Count(), 2);
    EXPECT_TRUE(server.host.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Requests, BlockedAddress,
                         ::testing::Values("video", "audio", "chat?k=" + kKeyB, "audiovideo?k=" + kKeyA, "watch",
                                           "message?message=hi&k=" + kKeyA,
                                           "message?message=registration&name=x&company=&email=&phone=&interest=&k=" +
                                               kKeyB));

TEST(ViewersBehindOneAddress, CannotReadEachOthersPrivateChat) {
    LiveServer server;
    auto a_chat = server.OpenStream("chat?k=" + kKeyA, "127.0.7.8");
    auto b_chat = server.OpenStream("chat?k=" + kKeyB, "127.0.7.8");
    // Two different keys behind one address must give two contacts and two rows.
    ASSERT_TRUE(server.PumpUntil([&] { return server.view.row_count == 2; }, 10s)) << "two viewers, two rows";
    ASSERT_EQ(server.ContactsAt("127.0.7.8").size(), 2u);

    Ask(server, "message?message=%6Dy+secret&k=" + kKeyA, "127.0.7.8");
    ASSERT_TRUE(a_chat->WaitFor(
        server.pump(), [&](const std::string&) { return !ChatLines(*a_chat).empty(); }, 10s));
    int row_a = -1;
    for (int r = 0; r < 2; ++r) {
        // The row that shows A's contact is found, so the operator's reply goes to A alone.
        if (server.list.ContactAtRow(r) == server.contacts.FindViewer("127.0.7.8", kKeyA))
            row_a = r;
    }
    ASSERT_GE(row_a, 0);
    server.view.MarkSelected(row_a);
    std::string reply = "noted";
    // The button handler sends the text as the operator's reply to the selected row, here only A's
    // contact.
    server.chat.SpeedButton15Click(reply);
    ASSERT_TRUE(a_chat->WaitFor(
        server.pump(), [&](const std::string&) { return ChatLines(*a_chat).size() == 2; }, 10s));

    // A third stream from the same address, with or without a key of its own.
    auto c_chat = server.OpenStream("chat", "127.0.7.8");
    server.PumpFor(500ms);
    // Only A sees its own message and the reply. B and the later stream C see nothing.
    EXPECT_EQ(ChatLines(*a_chat), (std::vector<std::string>{"guest: my secret\n", "Server: noted\n"}));
    EXPECT_TRUE(ChatLines(*b_chat).empty());
    EXPECT_TRUE(ChatLines(*c_chat).empty());
}

TEST(ViewersBehindOneAddress, AKeyedViewerTakesOverTheStoredContactOfItsAddress) {
    LiveServer server;
    // An unkeyed contact already stored for the address.
    CContact* stored = server.contacts.Adopt(
        std::make_unique<CContact>("registration&name=ann&company=&email=&phone=&interest=", "127.0.7.9"));
    auto chat = server.OpenStream("chat?k=" + kKeyA, "127.0.7.9");
    ASSERT_TRUE(server.PumpUntil([&] { return server.view.row_count == 1; }, 10s));
    // The first keyed stream from that address reuses the stored contact rather than adding a
    // second one.
    EXPECT_EQ(server.contacts.Count(), 1);
    EXPECT_EQ(server.contacts.FindViewer("127.0.7.9", kKeyA), stored);
}

TEST(ViewersBehindOneAddress, MadeUpKeysMakeABoundedNumberOfContacts) {
    LiveServer server;
    std::vector<std::unique_ptr<Client>> streams;
    for (int i = 0; i < CContactList::kMaxKeyedViewersPerAddress + 10; ++i) {
        char key[40];
        // The key is i + 1 as 32 hex digits, so the first key is thirty-one zeros followed by 1,
        // and no key is all zeros.
        std::snprintf(key, sizeof key, "%032x", i + 1);
        streams.push_back(server.OpenStream(std::string("chat?k=") + key, "127.0.7.10"));
    }
    server.PumpFor(200ms);
    // Ten more keys than the limit still yield only kMaxKeyedViewersPerAddress + 1 contacts for
    // the address.
    EXPECT_EQ(server.ContactsAt("127.0.7.10").size(),
              static_cast<std::size_t>(CContactList::kMaxKeyedViewersPerAddress + 1));
}

}  // namespace
}  // namespace halvora::spine
