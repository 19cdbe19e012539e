/*
 * Checks PublishTarget::Url's parsing of ingest addresses. Each accepted address keeps its exact
 * text in address and gets an Rtmp or Srt kind, while Shown() replaces the stream key path or the
 * query with "…". Malformed addresses, including ones with spaces or a newline, throw
 * invalid_argument, and the message must not contain the refused key; an empty HLS folder throws
 * too.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "publish/PublishOutput.h"

namespace halvora::publish_test {
namespace {

// What the log and the window show of an address: never its stream key or
// SRT secrets.
struct ShownCase {
    const char* typed;
    PublishTarget::Kind kind;
    const char* shown;
};

TEST(PublishTarget, AcceptsIngestAddressesAndHidesTheirSecrets) {
    const ShownCase cases[] = {
        {"rtmp://a.rtmp.youtube.com/live2/abcd-efgh-ijkl", PublishTarget::Kind::Rtmp,
         "rtmp://a.rtmp.youtube.com/live2/…"},
        {"rtmps://live.example:443/app/key?x=1", PublishTarget::Kind::Rtmp, "rtmps://live.example:443/app/…"},
        {"rtmp://127.0.0.1:1935/live", PublishTarget::Kind::Rtmp, "rtmp://127.0.0.1:1935/live"},
        {"rtmp://host", PublishTarget::Kind::Rtmp, "rtmp://host"},
        {"srt://ingest.example:9000?streamid=publish:secret&passphrase=p", PublishTarget::Kind::Srt,
         "srt://ingest.example:9000?…"},
        {"srt://[::1]:9000", PublishTarget::Kind::Srt, "srt://[::1]:9000"},
    };
    for (const auto& c : cases) {
        const PublishTarget t = PublishTarget::Url(c.typed);
        EXPECT_EQ(t.kind, c.kind) << c.typed;
        EXPECT_EQ(t.address, c.typed);
        EXPECT_EQ(t.Shown(), c.shown);
    }
}

TEST(PublishTarget, RefusesWhatIsNotAnIngestAddress) {
    for (const char* bad : {"", "http://example/live", "rtmp://", "rtmp:///app/key", "srt://:9000", "live/key",
                            "rtmp://host/app/key with space", "rtmp://host/app/key\n"}) {
        EXPECT_THROW(PublishTarget::Url(bad), std::invalid_argument) << bad;
    }
    // The reason never repeats a key it refused.
    try {
        PublishTarget::Url("rtmp://host/app/secret key");
        // This is reached only if no exception came, and it fails the test.
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
    EXPECT_THROW(PublishTarget::HlsFolder(""), std::invalid_argument);
}

}  // namespace
}  // namespace halvora::publish_test
