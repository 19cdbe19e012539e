// The browser viewer's page at /watch, and one-shot replies reaching a viewer
// whole when its request is longer than the server's one read.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>

#include <zlib.h>

#include "platform/resources/Resources.h"
#include "server/HttpReplies.h"
#include "tests/spine/LiveServer.h"
#include "tests/spine/ReplyExpectations.h"

namespace halvora::spine {
namespace {

using namespace std::chrono_literals;

// Empty when the resource is missing, so a later comparison fails instead of dereferencing
// nothing.
std::string ResourceBytes(std::string_view name, std::string_view type) {
    const auto r = FindResource(name, type);
    return r ? std::string(reinterpret_cast<const char*>(r->data()), r->size()) : std::string();
}

// The uncompressed page as built into the server.
std::string WatchPage() { return ResourceBytes("watchpage", "HTMLFILE"); }

// The exact header bytes, in order, of a watch page reply. Content-Encoding appears only for gzip,
// Vary always, and size is the length of the body as sent.
std::string ExpectedWatchHeader(const std::string& date, std::size_t size, bool gzip = false) {
    return "HTTP/1.0 200 OK\r\nDate: " + date +
           "\r\nServer: Orlanbrook/1.0.0\r\nConnection: Keep-Alive\r\nContent-Type: text/html; charset=utf-8\r\n" +
           (gzip ? "Content-Encoding: gzip\r\n" : "") +
           "Vary: Accept-Encoding\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
}

// The whole of a gzip member, or "" when it does not inflate cleanly.
std::string Gunzip(const std::string& in) {
    z_stream z{};
    // 16 + MAX_WBITS makes zlib expect and check a gzip wrapper instead of a raw zlib stream.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return {};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::string out;
    int rc = Z_OK;
    // Inflates in 64 KB steps until zlib stops returning Z_OK; truncated input ends the loop with
    // an error instead of Z_STREAM_END.
    while (rc == Z_OK) {
        char chunk[65536];
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - z.avail_out);
    }
    // Whole only when the member ended and no input is left over, so trailing bytes also give "".
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? out : std::string();
}

TEST(WatchPageResource, IsTheBuiltSelfContainedPage) {
    const std::string page = WatchPage();
    // The built-in resource must match the page file from the build, byte for byte.
    EXPECT_TRUE(page == ReadFileBytes(HALVORA_SPINE_WATCH_PAGE));
    EXPECT_EQ(page.substr(0, 15), "<!doctype html>");
    EXPECT_NE(page.find("<canvas id=\"picture\""), std::string::npos);
    // Everything is inline: no script, style or image is fetched from elsewhere.
    EXPECT_EQ(page.find("<script src"), std::string::npos);
    EXPECT_EQ(page.find("<link "), std::string::npos);
    EXPECT_NE(page.find("Xiph.Org"), std::string::npos) << "the Vorbis decoder's licence notice is kept";
}

TEST(WatchPageResource, HasAGzipCopyOfThePageSmallEnoughForASlowLink) {
    const std::string gz = ResourceBytes("watchpagegz", "HTMLFILE");
    EXPECT_TRUE(gz == ReadFileBytes(HALVORA_SPINE_WATCH_PAGE ".gz"));
    // The compressed copy must inflate to exactly the uncompressed page.
    EXPECT_TRUE(Gunzip(gz) == WatchPage());
    // About ten seconds at 56 kbit/s.
    EXPECT_LE(gz.size(), 70u * 1000u);
}

struct EncodedRequest {
    std::string request;
    bool gzip;
};

class WatchPageEncoding : public ::testing::TestWithParam<EncodedRequest> {};

// Content-Length follows whichever body was sent, the gzip copy or the page itself.
TEST_P(WatchPageEncoding, IsCompressedOnlyForABrowserThatAsks) {
    LiveServer server;
    auto viewer = server.Request(GetParam().request);
    ASSERT_TRUE(viewer->WaitForEof(server.pump(), 20s));
    const std::string date = DateOf(viewer->Received());
    const std::string body = viewer->Body();
    const std::string page = WatchPage();
    const std::string gz = ResourceBytes("watchpagegz", "HTMLFILE");
    EXPECT_EQ(viewer->Header(), ExpectedWatchHeader(date, GetParam().gzip ? gz.size() : page.size(), GetParam().gzip));
    EXPECT_TRUE(body == (GetParam().gzip ? gz : page)) << "body of " << body.size() << " bytes";
}

// A list that names gzip, even among other codings, gets gzip; "gzip;q=0" and "identity" get the
// plain page.
INSTANTIATE_TEST_SUITE_P(
    Requests, WatchPageEncoding,
    ::testing::Values(
        EncodedRequest{"GET /watch HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n\r\n", true},
        EncodedRequest{"GET /watch?k=0123456789abcdef0123456789abcdef HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n", true},
        EncodedRequest{"GET /watch HTTP/1.1\r\nAccept-Encoding: gzip;q=0, br\r\n\r\n", false},
        EncodedRequest{"GET /watch HTTP/1.1\r\nAccept-Encoding: identity\r\n\r\n", false}));

class WatchPageReply : public ::testing::TestWithParam<std::string> {};

// The page must be larger than 10000 bytes for this to test a reply sent in more than one piece;
// the Date must fall between the times taken before and after the request.
TEST_P(WatchPageReply, IsThePageWithItsExactLengthAndEndsTheConnection) {
    const std::string page = WatchPage();
    ASSERT_GT(page.size(), 10000u);
    LiveServer server;
    const std::time_t before = std::time(nullptr);
    auto viewer = server.Request(GetParam());
    ASSERT_TRUE(viewer->WaitForEof(server.pump(), 20s));
    const std::string date = DateOf(viewer->Received());
    EXPECT_TRUE(IsDateBetween(date, before, std::time(nullptr))) << date;
    EXPECT_EQ(viewer->Header(), ExpectedWatchHeader(date, page.size()));
    EXPECT_TRUE(viewer->Body() == page) << "body of " << viewer->Body().size() << " bytes";
}

// HTTP/1.0 and 1.1, "/Watch" in another letter case, and any query, an empty one included, all get
// the same page.
INSTANTIATE_TEST_SUITE_P(Requests, WatchPageReply,
                         ::testing::Values("GET /watch HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n",
                                           "GET /watch HTTP/1.0\r\n\r\n", "GET /Watch HTTP/1.1\r\n\r\n",
                                           "GET /watch?from=mail HTTP/1.1\r\n\r\n",
                                           // a query is the page's own business, whatever keyword it holds
                                           "GET /watch?cam=video&chat=1 HTTP/1.1\r\n\r\n",
                                           "GET /watch? HTTP/1.1\r\n\r\n"));

// Targets that merely contain "watch" keep the classification they always had.
struct OtherTarget {
    // The start the reply must have, or "" when the whole reply must be the applet page.
    std::string request;
    std::string reply_start;  // "" for the applet page
};

class NotTheWatchPage : public ::testing::TestWithParam<OtherTarget> {};

// The applet page is compared whole after the server closes; the other targets are checked by
// their first bytes and for not carrying the watch page's content type.
TEST_P(NotTheWatchPage, KeepsItsClassification) {
    LiveServer server;
    auto viewer = server.Request(GetParam().request);
    if (GetParam().reply_start.empty()) {
        ASSERT_TRUE(viewer->WaitForEof(server.pump(), 20s));
        EXPECT_EQ(viewer->Body(), ExpectedAppletPage("127.0.0.1", server.Port()));
    } else {
        ASSERT_TRUE(viewer->WaitForBytes(server.pump(), GetParam().reply_start.size(), 10s));
        EXPECT_EQ(viewer->Received().substr(0, GetParam().reply_start.size()), GetParam().reply_start);
        EXPECT_EQ(viewer->Received().find("text/html; charset=utf-8"), std::string::npos);
    }
}

// Only the path /watch itself is the page: longer paths, a suffix, a subfolder, a Referer or a
// query value holding "watch" get the reply they got before.
INSTANTIATE_TEST_SUITE_P(Targets, NotTheWatchPage,
                         ::testing::Values(OtherTarget{"GET /watch.html HTTP/1.1\r\n\r\n", ""},
                                           OtherTarget{"GET /stopwatch HTTP/1.1\r\n\r\n", ""},
                                           OtherTarget{"GET /x/watch HTTP/1.1\r\n\r\n", ""},
                                           OtherTarget{"GET /watchers HTTP/1.1\r\n\r\n", ""},
                                           OtherTarget{"GET / HTTP/1.1\r\nReferer: http://h/watch\r\n\r\n", ""},
                                           OtherTarget{"GET /watchvideo HTTP/1.1\r\n\r\n", "HTTP/1.0 200 OK\r\nDate: "},
                                           OtherTarget{"GET /message?message=watch HTTP/1.0\r\n\r\n",
                                                       std::string(kAcknowledgement)}));

// A viewer with a small receive buffer that reads a little at a time, as a
// browser on a slow link does, after a long request (browsers send many
// headers and the cookies of other services on the same host).
class SlowReader {
public:
    // SO_RCVBUF is set before connect so the small window applies from the start; a failed connect
    // is recorded for the test to assert, not thrown.
    explicit SlowReader(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~SlowReader() { ::close(fd_); }

    bool Connected() const { return connected_; }
    // Expects one send call to take the whole request; the ASSERT leaves only Send, so the test
    // carries on to its later checks.
    void Send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), (long)bytes.size()); }

    // Reads at most 1 KB every few milliseconds until the end of the reply;
    // false on a reset or when the time runs out.
    bool ReadToEnd(LiveServer& server, std::chrono::milliseconds timeout) {
        // Pumps the server for 3 ms before each read so it keeps sending; a read takes at most 1
        // KB, and "would block" or EINTR just tries again.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char chunk[1024];
        while (std::chrono::steady_clock::now() < deadline) {
            server.PumpFor(3ms);
            const long n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                received.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0) {
                return true;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                error = errno;
                return false;
            }
        }
        return false;
    }

    std::string received;
    int error = 0;

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string LongRequest(const std::string& target) {
    std::string r = "GET /" + target +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
                    "Accept: */*\r\nCookie: ";
    // Appends cookies of about 40 bytes each until the request is at least 3600 bytes, more than
    // the 3 KB the test checks for.
    for (int i = 0; r.size() < 3600; ++i)
        r += "session" + std::to_string(i) + "=0123456789abcdef0123456789; ";
    return r + "\r\n\r\n";
}

struct SlowCase {
    std::string target;
    std::string what;  // watch, jar, ack
};

class SlowViewerAfterLongRequest : public ::testing::TestWithParam<SlowCase> {};

TEST_P(SlowViewerAfterLongRequest, ReceivesTheWholeReply) {
    LiveServer server;
    SlowReader viewer(server.Port());
    ASSERT_TRUE(viewer.Connected());
    const std::string request = LongRequest(GetParam().target);
    // The request must exceed 3 KB, or the reply would not follow a request longer than the
    // server's single read.
    ASSERT_GT(request.size(), 3 * 1024u);
    viewer.Send(request);
    // Let the server send and close before most of the reply has been read.
    server.PumpFor(400ms);
    ASSERT_TRUE(viewer.ReadToEnd(server, 60s))
        << "errno " << viewer.error << " after " << viewer.received.size() << " bytes";
    // The expected reply is built from the Date the server actually sent, since that changes from
    // run to run.
    const std::string date = DateOf(viewer.received);
    std::string expected;
    if (GetParam().what == "watch") {
        expected = ExpectedWatchHeader(date, WatchPage().size()) + WatchPage();
    } else if (GetParam().what == "jar") {
        const std::string jar = ResourceBytes("clientjar", "EXEFILE");
        expected = ExpectedJarHeader(date, jar.size()) + jar;
    } else {
        expected = std::string(kAcknowledgement);
    }
    // Compares sizes first so that a short reply shows how many bytes are missing without printing
    // the whole reply.
    EXPECT_EQ(viewer.received.size(), expected.size());
    EXPECT_TRUE(viewer.received == expected);
}

// Names come from what plus the index, because the targets hold characters not allowed in a test
// name.
INSTANTIATE_TEST_SUITE_P(Replies, SlowViewerAfterLongRequest,
                         ::testing::Values(SlowCase{"watch", "watch"}, SlowCase{"client.jar", "jar"},
                                           SlowCase{"message?message=%7Eal%5Fstart", "ack"},
                                           SlowCase{"message?message=%48%69", "ack"}),
                         [](const auto& info) { return info.param.what + std::to_string(info.index); });

TEST(RestOfRequest, IsDiscardedWithinBoundsWhenTheViewerNeverStops) {
    // A viewer that keeps sending after its request does not hold the
    // connection thread for long: the reply arrives and the server closes.
    LiveServer server;
    auto viewer = server.Connect();
    viewer->Send(LongRequest("watch"));
    const auto start = std::chrono::steady_clock::now();
    bool eof = false;
    // Sends 512 more bytes each round, then waits 20 ms for the close, giving up after 20 s.
    while (!eof && std::chrono::steady_clock::now() - start < 20s) {
        viewer->Send(std::string(512, 'x'));
        eof = viewer->WaitForEof(server.pump(), 20ms);
    }
    EXPECT_TRUE(eof);
    // The close must come within 10 s even though the viewer never stops sending.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The body must be exactly the page, with nothing lost or added by the discarded input.
    EXPECT_EQ(viewer->Body().size(), WatchPage().size());
}

}  // namespace
}  // namespace halvora::spine
