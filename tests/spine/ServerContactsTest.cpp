/*
 * Exercises how a running server ties viewer connections to contacts. A first stream from an
 * address makes a guest contact and a list row, later streams from that address join it,
 * registrations rewrite the contact's five values and the contacts file, and blocked addresses are
 * closed without a byte. Behind a trusted proxy, the forwarded address takes the peer's place.
 * Each test builds its own LiveServer and drives it with pump-based waits, so contact checks run
 * only after the viewer has seen a reply. Contact fields are read under the contacts list's lock
 * because server threads may write them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/TrustedProxies.h"
#include "tests/spine/LiveServer.h"
#include "tests/spine/ReplyExpectations.h"
#include "viewers/CContact.h"
#include "viewers/ContactsFile.h"

namespace halvora::spine {
namespace {

using namespace std::chrono_literals;

// Wait predicate that turns true once the reply holds the blank line ending an HTTP header, so a
// stream counts as started before any body bytes arrive.
bool HeaderDone(const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }

// Scans the contact's channel list under that list's own lock and compares pointers, so only the
// very channel object attached counts as found.
bool HasChannel(CContact* c, ViewerChannel* channel) {
    std::lock_guard guard(c->Channels);
    for (int i = 0; i < c->Channels.Count(); ++i) {
        if (c->Channels.Items(i) == channel) {
            return true;
        }
    }
    return false;
}

// The channel and contact are looked up only after the stream header arrived, by which point the
// server has attached the stream to a new contact with the guest defaults below.
TEST(StreamContacts, TheFirstStreamFromAnAddressMakesAnOnlineGuestContact) {
    LiveServer server;
    auto chat = server.OpenStream("chat", "127.0.4.1");
    ASSERT_TRUE(HeaderDone(chat->Received()));
    ViewerChannelPtr channel = server.ChannelOf("127.0.4.1", ChannelKind::Chat);
    ASSERT_NE(channel, nullptr);
    const auto found = server.ContactsAt("127.0.4.1");
    ASSERT_EQ(found.size(), 1u);
    CContact* c = found[0];
    {
        std::lock_guard guard(server.contacts);
        EXPECT_EQ(c->Name, "guest");
        EXPECT_EQ(c->Company, "unknown");
        EXPECT_EQ(c->Email, "unknown");
        EXPECT_EQ(c->Phone, "unknown");
        EXPECT_EQ(c->Interest, "unknown");
        EXPECT_EQ(c->ChatHistory, "");
        EXPECT_FALSE(c->Blocked);
    }
    // The link runs both ways: the contact lists the channel and the channel reports the contact.
    EXPECT_TRUE(HasChannel(c, channel.get()));
    EXPECT_EQ(channel->Contact(), c);
    // The main thread rebuilt the list: one row, selected, the new chat target.
    ASSERT_TRUE(server.PumpUntil([&] { return server.view.row_count == 1; }, 5s));
    EXPECT_EQ(server.view.selected, 0);
    EXPECT_EQ(server.list.ChatTarget(), c);
    // At least one save, not exactly one, so extra saves from repeated rebuilds do not fail the
    // test.
    EXPECT_GE(server.selection_saves, 1);
    EXPECT_EQ(server.list.RowAddress(0), "127.0.4.1");
}

// Only the second stream's header is awaited; the chat stream was requested first from the same
// address, and both must end up on one contact.
TEST(StreamContacts, ASecondStreamFromTheSameAddressJoinsTheSameContactAndRow) {
    LiveServer server;
    auto chat = server.OpenStream("chat", "127.0.4.2");
    auto av = server.OpenStream("audiovideo", "127.0.4.2");
    ASSERT_TRUE(HeaderDone(av->Received()));
    const auto found = server.ContactsAt("127.0.4.2");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->Channels.Count(), 2);
    // Waiting for at least two refreshes, one per stream, makes the online-row count be read after
    // the second rebuild and not just the first.
    ASSERT_TRUE(server.PumpUntil([&] { return server.view.row_count == 1 && server.host.refreshes >= 2; }, 5s));
    EXPECT_EQ(server.list.OnlineRows().size(), 1u);
}

TEST(StreamContacts, TwoStreamsOpenedAtOnceFromANewAddressShareOneContact) {
    LiveServer server;
    // Clients from earlier rounds are kept alive until the test ends, so their streams stay open
    // while later rounds run.
    std::vector<std::unique_ptr<Client>> keep;
    for (int round = 0; round < 30; ++round) {
        const std::string from = "127.0.5." + std::to_string(round + 1);
        auto a = server.Connect(from);
        auto b = server.Connect(from);
        // Both threads are waiting for their request before either arrives.
        ASSERT_NE(server.ConnectionOf(*a), nullptr);
        ASSERT_NE(server.ConnectionOf(*b), nullptr);
        a->Send("GET /chat HTTP/1.0\r\n\r\n");
        b->Send("GET /audiovideo HTTP/1.0\r\n\r\n");
        // Both headers are awaited before counting, so each connection has finished attaching
        // before the contacts at the address are checked.
        ASSERT_TRUE(a->WaitFor(server.pump(), HeaderDone, 10s));
        ASSERT_TRUE(b->WaitFor(server.pump(), HeaderDone, 10s));
        const auto found = server.ContactsAt(from);
        ASSERT_EQ(found.size(), 1u) << "round " << round;
        EXPECT_EQ(found[0]->Channels.Count(), 2) << "round " << round;
        keep.push_back(std::move(a));
        keep.push_back(std::move(b));
    }
}

// Two contacts share one address here. The stream must join the one adopted first and must not add
// a third.
TEST(StreamContacts, AConnectionJoinsTheFirstOfTwoContactsWithItsAddress) {
    LiveServer server;
    CContact* first = server.contacts.Adopt(std::make_unique<CContact>("registration&name=first", "127.0.4.9"));
    CContact* second = server.contacts.Adopt(std::make_unique<CContact>("registration&name=second", "127.0.4.9"));
    auto chat = server.OpenStream("chat", "127.0.4.9");
    ASSERT_TRUE(HeaderDone(chat->Received()));
    EXPECT_EQ(first->Channels.Count(), 1);
    EXPECT_EQ(second->Channels.Count(), 0);
    EXPECT_EQ(server.contacts.Count(), 2);
}

TEST(StreamContacts, AViewerThatResetsRightAfterItsStreamRequestLeavesNoNamelessContact) {
    LiveServer server;
    // The reset must land after the server has read the request and before it
    // attaches the stream: try a few delays, a few times each.
    for (int round = 0; round < 24; ++round) {
        auto viewer = server.Connect("127.0.4.10");
        ASSERT_NE(server.ConnectionOf(*viewer), nullptr);
        viewer->Send("GET /chat HTTP/1.0\r\n\r\n");
        // The delay cycles through 0, 0.5, 1.0 … 3.5 ms, since round % 8 runs from 0 to 7, and
        // each delay is tried three times over 24 rounds.
        std::this_thread::sleep_for(std::chrono::microseconds(500 * (round % 8)));
        // An abortive close makes the viewer's side send a reset instead of an orderly end.
        viewer->Close(/*abortive=*/true);
        // Waiting until no connection thread or stream is left keeps a round's reset from
        // overlapping the next round's connection.
        ASSERT_TRUE(
            server.PumpUntil([&] { return server.server->LiveThreads() == 0 && server.server->Streams() == 0; }, 20s));
    }
    EXPECT_TRUE(server.ContactsAt("").empty()) << "a contact was made for a peer whose address could not be read";
    // At most one, because a round whose stream attached before the reset landed may have made the
    // contact for that address.
    EXPECT_LE(server.ContactsAt("127.0.4.10").size(), 1u);
}

TEST(Registration, UpdatesTheFiveValuesAndRewritesTheContactsFile) {
    LiveServer server;
    auto chat = server.OpenStream("chat", "127.0.4.3");
    ASSERT_TRUE(HeaderDone(chat->Received()));
    // A plain line is sent before registering, so the history holds a line written under the guest
    // name, which must survive the registration.
    auto hi = server.Request("GET /message?message=hi HTTP/1.0\r\n\r\n", "127.0.4.3");
    ASSERT_TRUE(hi->WaitForEof(server.pump(), 10s));
    // A plain message does not create the contacts file; only the registration below writes it.
    EXPECT_FALSE(std::filesystem::exists(server.ContactsFile()));
    // The refresh count is noted here so the later wait proves the registration itself triggered a
    // list rebuild.
    const int refreshes = server.host.refreshes;

    // The name arrives as %41nn and must come out as Ann, with the escape decoded. The interest's
    // + signs must become spaces, giving music and tv.
    auto reg = server.Request(
        "GET /message?message=registration&name=%41nn&company=acme&email=ann@acme.example&phone=555-0100"
        "&interest=music+and+tv HTTP/1.0\r\n\r\n",
        "127.0.4.3");
    ASSERT_TRUE(reg->WaitForEof(server.pump(), 10s));
    EXPECT_EQ(reg->Received(), kAcknowledgement);

    const auto found = server.ContactsAt("127.0.4.3");
    ASSERT_EQ(found.size(), 1u);
    {
        std::lock_guard guard(server.contacts);
        EXPECT_EQ(found[0]->Name, "Ann");
        EXPECT_EQ(found[0]->Company, "acme");
        EXPECT_EQ(found[0]->Email, "ann@acme.example");
        EXPECT_EQ(found[0]->Phone, "555-0100");
        EXPECT_EQ(found[0]->Interest, "music and tv");
        EXPECT_EQ(found[0]->Address, "127.0.4.3");
        EXPECT_EQ(found[0]->ChatHistory, "\nguest: hi");
    }
    EXPECT_TRUE(found[0]->IsOnline());
    EXPECT_TRUE(server.PumpUntil([&] { return server.host.refreshes > refreshes; }, 5s)) << "list not rebuilt";

    // Loading the written file into a fresh list checks that the saved values round-trip, history
    // and address included.
    CContactList reloaded;
    LoadContacts(reloaded, server.ContactsFile());
    ASSERT_EQ(reloaded.Count(), 1);
    std::lock_guard guard(reloaded);
    EXPECT_EQ(reloaded.Items(0)->Name, "Ann");
    EXPECT_EQ(reloaded.Items(0)->Interest, "music and tv");
    EXPECT_EQ(reloaded.Items(0)->ChatHistory, "\nguest: hi");
    EXPECT_EQ(reloaded.Items(0)->Address, "127.0.4.3");
    // No file with a .tmp extension may remain in the server's directory after the rewrite.
    for (const auto& entry : std::filesystem::directory_iterator(server.dir.Path())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << "left behind: " << entry.path();
    }
}

// A registration from an address with no contact is still acknowledged but makes no contact and
// writes no file.
TEST(Registration, FromAnAddressWithoutContactIsAcknowledgedAndChangesNothing) {
    LiveServer server;
    auto reg = server.Request(
        "GET /message?message=registration&name=bob&company=x&email=y&phone=z&interest=w "
        "HTTP/1.0\r\n\r\n",
        "127.0.4.4");
    ASSERT_TRUE(reg->WaitForEof(server.pump(), 10s));
    EXPECT_EQ(reg->Received(), kAcknowledgement);
    EXPECT_EQ(server.contacts.Count(), 0);
    EXPECT_FALSE(std::filesystem::exists(server.ContactsFile()));
}

class BlockedViewer : public ::testing::TestWithParam<std::string> {};

// Each request from the blocked address must end with nothing received, no channel attached, no
// new contact and no message passed to the host.
TEST_P(BlockedViewer, IsClosedWithoutAByteAndWithoutAttaching) {
    LiveServer server;
    auto blocked = std::make_unique<CContact>(CContact::kGuestRegistration, "127.0.4.5");
    blocked->Blocked = true;
    CContact* c = server.contacts.Adopt(std::move(blocked));
    auto viewer = server.Request(GetParam(), "127.0.4.5");
    ASSERT_TRUE(viewer->WaitForEof(server.pump(), 10s));
    EXPECT_EQ(viewer->Received(), "");
    EXPECT_EQ(c->Channels.Count(), 0);
    EXPECT_EQ(server.contacts.Count(), 1);
    EXPECT_TRUE(server.host.messages.empty());

    // A different address right after the refusal still gets the applet page, showing the server
    // goes on serving.
    auto other = server.Request("GET / HTTP/1.0\r\n\r\n", "127.0.4.6");
    ASSERT_TRUE(other->WaitForEof(server.pump(), 10s));
    EXPECT_EQ(other->Body(), ExpectedAppletPage("127.0.0.1", server.Port()));
}

INSTANTIATE_TEST_SUITE_P(Requests, BlockedViewer,
                         ::testing::Values("GET / HTTP/1.0\r\n\r\n", "GET /chat HTTP/1.0\r\n\r\n",
                                           "GET /audiovideo HTTP/1.0\r\n\r\n",
                                           "GET /message?message=hi HTTP/1.0\r\n\r\n",
                                           "GET /client.jar HTTP/1.0\r\n\r\n"));

// The blocked flag must survive a save and reload of the contacts file and still refuse the
// viewer.
TEST(BlockedViewer, ReadFromTheContactsFileIsRefused) {
    LiveServer server;
    {
        // The table lives only in this scope and is gone before the server loads the file, so the
        // block can come only from the file.
        CContactList table;
        auto c = std::make_unique<CContact>(CContact::kGuestRegistration, "127.0.4.7");
        c->Blocked = true;
        table.Adopt(std::move(c));
        SaveContacts(table, server.ContactsFile());
    }
    LoadContacts(server.contacts, server.ContactsFile());
    ASSERT_EQ(server.contacts.Count(), 1);
    auto viewer = server.Request("GET /chat HTTP/1.0\r\n\r\n", "127.0.4.7");
    ASSERT_TRUE(viewer->WaitForEof(server.pump(), 10s));
    EXPECT_EQ(viewer->Received(), "");
}

TEST(HiddenWindow, MessagesAreAcknowledgedButNotPassedOnAndTheListIsNotRebuilt) {
    LiveServer server;
    server.host.visible = false;
    auto chat = server.OpenStream("chat", "127.0.4.8");
    ASSERT_TRUE(HeaderDone(chat->Received()));
    auto msg = server.Request("GET /message?message=hi HTTP/1.0\r\n\r\n", "127.0.4.8");
    ASSERT_TRUE(msg->WaitForEof(server.pump(), 10s));
    EXPECT_EQ(msg->Received(), kAcknowledgement);
    // Pumping for 300 ms gives any posted rebuild or message time to run before the counts are
    // checked.
    server.PumpFor(300ms);
    EXPECT_EQ(server.host.refreshes, 0);
    EXPECT_TRUE(server.host.messages.empty());
    chat->Poll();
    // Walks the chat body in 12-byte steps and requires the fourth byte of each step to be zero,
    // the test's mark of a status packet. A tail shorter than four bytes is not checked.
    for (std::size_t at = 0; at + 4 <= chat->Body().size(); at += 12) {
        EXPECT_EQ(static_cast<unsigned char>(chat->Body()[at + 3]), 0) << "only status packets may arrive";
    }
    const auto found = server.ContactsAt("127.0.4.8");
    ASSERT_EQ(found.size(), 1u);
    std::lock_guard guard(server.contacts);
    // The hidden window still records the line in the contact's history.
    EXPECT_EQ(found[0]->ChatHistory, "\nguest: hi");
}

// Behind a reverse proxy at 127.0.5.1 that the server trusts: the viewers are
// the addresses it forwards, for everything the server keys by address.
class BehindAProxy : public ::testing::Test {
protected:
    void SetUp() override {
        server.server->Close();
        server.server->SetTrustedProxies(TrustedProxies({"127.0.5.1"}));
        server.server->Open();
    }
    // Sends one GET carrying an X-Forwarded-For header, from the proxy's address unless another
    // sender is named.
    std::unique_ptr<Client> Get(const std::string& target, const std::string& forwarded,
                                const std::string& from = "127.0.5.1") {
        return server.Request("GET /" + target + " HTTP/1.0\r\nX-Forwarded-For: " + forwarded + "\r\n\r\n", from);
    }
    // The header wait's result is ignored here; callers assert on the reply themselves.
    std::unique_ptr<Client> Stream(const std::string& target, const std::string& forwarded,
                                   const std::string& from = "127.0.5.1") {
        auto client = Get(target, forwarded, from);
        client->WaitFor(server.pump(), HeaderDone, 5s);
        return client;
    }
    // Constructed before SetUp runs, so SetUp can close and reopen its server.
    LiveServer server;
};

TEST_F(BehindAProxy, TwoForwardedViewersAreTwoContactsAndTwoRows) {
    auto ann = Stream("chat", "10.1.1.1");
    auto bob = Stream("chat", "10.1.1.2");
    ASSERT_TRUE(HeaderDone(ann->Received()));
    ASSERT_TRUE(HeaderDone(bob->Received()));
    EXPECT_NE(server.ChannelOf("10.1.1.1", ChannelKind::Chat), nullptr);
    EXPECT_NE(server.ChannelOf("10.1.1.2", ChannelKind::Chat), nullptr);
    // The proxy's own address gets no contact; only the forwarded addresses do.
    EXPECT_TRUE(server.ContactsAt("127.0.5.1").empty());
    ASSERT_TRUE(server.PumpUntil([&] { return server.view.row_count == 2; }, 5s));
    // Row order is not fixed, so both row addresses are compared as a set; value_or("") stands in
    // for a missing row.
    EXPECT_EQ((std::set<std::string>{server.list.RowAddress(0).value_or(""), server.list.RowAddress(1).value_or("")}),
              (std::set<std::string>{"10.1.1.1", "10.1.1.2"}));

    // A registration through the proxy names its own viewer only, and is
    // acknowledged with a whole reply (the proxy waits for the header's end).
    auto reg = Get("message?message=registration&name=bob&company=&email=&phone=&interest=", "10.1.1.2");
    ASSERT_TRUE(reg->WaitForEof(server.pump(), 10s));
    // Through the proxy, the acknowledgement carries Content-Length: 0 and a blank line, unlike
    // the bare acknowledgement a direct viewer gets.
    EXPECT_EQ(reg->Received(), "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    const auto bobs = server.ContactsAt("10.1.1.2");
    ASSERT_EQ(bobs.size(), 1u);
    const auto anns = server.ContactsAt("10.1.1.1");
    ASSERT_EQ(anns.size(), 1u);
    std::lock_guard guard(server.contacts);
    EXPECT_EQ(bobs[0]->Name, "bob");
    // Ann's contact keeps the guest name, so the registration touched only the viewer it was
    // forwarded for.
    EXPECT_EQ(anns[0]->Name, "guest");
}

// The 3000-byte cookie line puts the forwarded header far past the first 1024 bytes, and it is
// sent in a second write after a 50 ms pump.
TEST_F(BehindAProxy, TheForwardedAddressCountsAfterLongHeaderLinesAndASplitSend) {
    // Some proxies write X-Forwarded-For after the viewer's own lines.
    const std::string cookies = "Cookie: " + std::string(3000, 'c') + "\r\n";
    auto viewer = server.Connect("127.0.5.1");
    viewer->Send("GET /chat HTTP/1.1\r\nHost: h\r\n" + cookies);
    server.PumpFor(50ms);
    viewer->Send("X-Forwarded-For: 10.1.1.3\r\n\r\n");
    ASSERT_TRUE(viewer->WaitFor(server.pump(), HeaderDone, 5s));
    EXPECT_NE(server.ChannelOf("10.1.1.3", ChannelKind::Chat), nullptr);
    EXPECT_TRUE(server.ContactsAt("127.0.5.1").empty());
}

// The header never ends. The connection must still close with nothing sent and without falling
// back to serving or recording the proxy's own address.
TEST_F(BehindAProxy, AHeaderThatNeverEndsIsNotServedAsTheProxyItself) {
    auto cut = server.Connect("127.0.5.1");
    cut->Send("GET /chat HTTP/1.0\r\nX-Forwarded-For: 10.1.");
    ASSERT_TRUE(cut->WaitForEof(server.pump(), 10s));
    EXPECT_EQ(cut->Received(), "");
    EXPECT_TRUE(server.ContactsAt("127.0.5.1").empty());
    EXPECT_EQ(server.contacts.Count(), 0);
}

TEST_F(BehindAProxy, AViewerThatConnectsDirectlyCannotClaimAnAddress) {
    auto forger = Stream("chat", "10.1.1.1", "127.0.5.2");
    ASSERT_TRUE(HeaderDone(forger->Received()));
    auto line = Get("message?message=hi", "10.1.1.1", "127.0.5.2");
    ASSERT_TRUE(line->WaitForEof(server.pump(), 10s));
    EXPECT_EQ(line->Received(), kAcknowledgement) << "a viewer gets the bare acknowledgement as ever";
    EXPECT_NE(server.ChannelOf("127.0.5.2", ChannelKind::Chat), nullptr);
    EXPECT_TRUE(server.ContactsAt("10.1.1.1").empty());
}

// Every target from the blocked forwarded address is closed with nothing sent, while another
// address forwarded by the same proxy is still served.
TEST_F(BehindAProxy, ABlockedForwardedAddressIsBlockedAndItsNeighboursAreNot) {
    auto blocked = std::make_unique<CContact>(CContact::kGuestRegistration, "10.1.1.9");
    blocked->Blocked = true;
    CContact* c = server.contacts.Adopt(std::move(blocked));
    for (const char* target : {"chat", "audiovideo", "watch", "message?message=hi"}) {
        auto viewer = Get(target, "10.1.1.9");
        ASSERT_TRUE(viewer->WaitForEof(server.pump(), 10s)) << target;
        EXPECT_EQ(viewer->Received(), "") << target;
    }
    EXPECT_EQ(c->Channels.Count(), 0);
    EXPECT_TRUE(server.host.messages.empty());
    // The proxy's other viewers, and the proxy's own address, are served.
    auto other = Stream("chat", "10.1.1.8");
    EXPECT_TRUE(HeaderDone(other->Received()));
}

}  // namespace
}  // namespace halvora::spine
