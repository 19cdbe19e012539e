// Viewers behind a reverse proxy: whose X-Forwarded-For is believed, and which
// address it gives the viewer.
#include "server/TrustedProxies.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace halvora {
namespace {

// Request line, the given header lines and the blank line that ends the header block; with "" it
// is only the request line and the blank line.
std::string Request(const std::string& headers) { return "GET /chat HTTP/1.0\r\n" + headers + "\r\n"; }

// Each input gives either its one canonical text or "" for anything that is not a bare address.
// IPv6 comes out lower case with zeros compressed, and an IPv4-mapped IPv6 address comes out in
// dotted form.
TEST(CanonicalAddressTest, OneWrittenFormPerAddress) {
    struct Case {
        const char* given;
        const char* canonical;
    };
    const Case cases[] = {
        {"10.1.1.1", "10.1.1.1"},
        {"2001:DB8:0:0::1", "2001:db8::1"},
        {"::ffff:10.1.1.2", "10.1.1.2"},
        {"::1", "::1"},
        // Not addresses: names, ports, masks, leading zeros, spaces, junk.
        {"localhost", ""},
        {"10.1.1.1:80", ""},
        {"10.0.0.0/8", ""},
        {"010.1.1.1", ""},
        {" 10.1.1.1", ""},
        {"unknown", ""},
        {"", ""},
        {"1111:2222:3333:4444:5555:6666:7777:8888:9999:0000:aaaa", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CanonicalAddress(c.given), c.canonical) << c.given;
    }
}

// A host name throws invalid_argument. Duplicates and mapped forms of one address collapse to a
// single canonical entry, in first-seen order, and a default-constructed list trusts nobody.
TEST(TrustedProxiesTest, RefusesANameThatIsNoAddress) {
    EXPECT_THROW(TrustedProxies({"127.0.0.1", "proxy.example"}), std::invalid_argument);
    const TrustedProxies proxies({"127.0.0.1", "127.0.0.1", "::ffff:127.0.0.2"});
    EXPECT_EQ(proxies.Addresses(), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
    EXPECT_TRUE(proxies.Trusts("127.0.0.2"));
    EXPECT_FALSE(proxies.Trusts("127.0.0.3"));
    EXPECT_FALSE(TrustedProxies().Trusts("127.0.0.1"));
}

// Walks X-Forwarded-For from its end and skips entries that are trusted proxies. The first entry
// that is not one is the viewer, and an unusable entry there falls back to the peer.
TEST(TrustedProxiesTest, TheViewerIsTheLastForwardedAddressThatIsNotATrustedProxy) {
    const TrustedProxies proxies({"127.0.0.1", "10.9.9.9"});
    struct Case {
        const char* name;
        const char* peer;
        std::string request;
        const char* viewer;
    };
    // The last four cases show that a header counts only when it is whole and inside the header
    // block.
    const Case cases[] = {
        {"one proxy", "127.0.0.1", Request("X-Forwarded-For: 10.1.1.1\r\n"), "10.1.1.1"},
        {"any letter case", "127.0.0.1", Request("x-forwarded-FOR:10.1.1.2\r\n"), "10.1.1.2"},
        // What the viewer itself sent comes first; the proxy appends the truth.
        {"forged start", "127.0.0.1", Request("X-Forwarded-For: 1.2.3.4, 10.1.1.3\r\n"), "10.1.1.3"},
        {"chain of own proxies", "127.0.0.1", Request("X-Forwarded-For: 10.1.1.4, 10.9.9.9\r\n"), "10.1.1.4"},
        {"two header lines", "127.0.0.1", Request("X-Forwarded-For: 1.2.3.4\r\nX-Forwarded-For: 10.1.1.5\r\n"),
         "10.1.1.5"},
        {"ipv6 viewer", "127.0.0.1", Request("X-Forwarded-For: 2001:db8::7\r\n"), "2001:db8::7"},
        {"written as ipv6", "127.0.0.1", Request("X-Forwarded-For: ::ffff:10.1.1.6\r\n"), "10.1.1.6"},
        // From anyone else the header counts for nothing.
        {"untrusted peer", "127.0.0.7", Request("X-Forwarded-For: 10.1.1.1\r\n"), "127.0.0.7"},
        // A trusted proxy that forwards nothing usable leaves its own address.
        {"no header", "127.0.0.1", Request("Host: x\r\n"), "127.0.0.1"},
        {"empty header", "127.0.0.1", Request("X-Forwarded-For:\r\n"), "127.0.0.1"},
        {"junk at the end", "127.0.0.1", Request("X-Forwarded-For: 10.1.1.1, <script>\r\n"), "127.0.0.1"},
        {"only proxies", "127.0.0.1", Request("X-Forwarded-For: 10.9.9.9, 127.0.0.1\r\n"), "127.0.0.1"},
        {"cut off line", "127.0.0.1", "GET /chat HTTP/1.0\r\nX-Forwarded-For: 10.1.1.1", "127.0.0.1"},
        {"after the header", "127.0.0.1", Request("") + "X-Forwarded-For: 10.1.1.1\r\n", "127.0.0.1"},
    };
    // The case name goes into the failure message, since several cases share a peer and a viewer.
    for (const Case& c : cases) {
        EXPECT_EQ(proxies.ViewerAddress(c.peer, c.request), c.viewer) << c.name;
    }
}

}  // namespace
}  // namespace halvora
