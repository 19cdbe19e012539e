#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/BroadcastHost.h"
#include "common/PacketHeader.h"
#include "platform/mainloop/MainLoop.h"
#include "tests/spine/SpineSupport.h"
#include "tests/support/CodecTestEnvironment.h"
#include "tests/support/OggDemuxer.h"
#include "viewers/CContact.h"

namespace halvora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The operator's list as the owner leaves it, and how often it was rebuilt.
class CountingView : public IConnectionsView {
public:
    void SetRowCount(int rows) override {
        if (rows == 0)
            ++clears;
        row_count = rows;
    }
    void MarkSelected(int row) override { selected = row; }
    int SelectedRow() const override { return selected; }
    void SetChatLines(const std::vector<std::string>&) override {}
    void AppendChatLine(const std::string&) override {}
    void ClearChat() override {}
    void RepaintList() override {}

    int row_count = 0;
    int selected = -1;
    int clears = 0;  // every rebuild sets the row count to 0 first
};

// One audio-video viewer: its stream, parsed as it arrives.
struct Viewer {
    std::unique_ptr<spine::Client> client;
    Clock::time_point connected;
    std::size_t parsed = 0;
    bool header_done = false;
    test::OggDemuxer ogg;
    std::set<int> header_packets;  // Vorbis header types seen: 1, 3, 5
    std::optional<Clock::time_point> headers_complete;
    int header_records = 0;  // audio records with key flag 1

    void Read() {
        client->Poll();
        const std::string& r = client->Received();
        if (!header_done) {
            const auto end = r.find("\r\n\r\n");
            if (end == std::string::npos)
                return;
            header_done = true;
            parsed = end + 4;
        }
        while (r.size() - parsed >= 4) {
            const auto* b = reinterpret_cast<const std::uint8_t*>(r.data() + parsed);
            const std::size_t len = b[0] | (b[1] << 8);
            if (r.size() - parsed < 4 + len)
                break;
            if (b[3] == pkAudio) {
                header_records += b[2] == 1 ? 1 : 0;
                ogg.Feed({b + 4, len});
                for (const auto& p : ogg.TakePackets()) {
                    // A stamped packet: 4 bytes of clock, then the Vorbis packet.
                    if (p.bytes.size() >= 11 && std::memcmp(p.bytes.data() + 5, "vorbis", 6) == 0 &&
                        (p.bytes[4] == 1 || p.bytes[4] == 3 || p.bytes[4] == 5)) {
                        header_packets.insert(p.bytes[4]);
                    }
                }
                if (!headers_complete && header_packets.size() == 3)
                    headers_complete = Clock::now();
            }
            parsed += 4 + len;
        }
    }
};

class ViewerBurst : public ::testing::Test {
protected:
    void SetUp() override {
        const auto fennick = env.RunFennick();
        ASSERT_EQ(fennick.exit_code, 0) << fennick.err;
        loop.AdoptCurrentThread();
        HostOptions options;
        options.port = 0;
        options.test_tone = true;
        options.test_pattern = true;
        options.camera = 0;
        host = std::make_unique<BroadcastHost>(loop, loop, options, &view);
        ASSERT_EQ(host->FormShow(), BroadcastHost::StartState::Started);
    }
    void TearDown() override {
        if (host) {
            host->FormClose();
            host.reset();
        }
    }

    // Runs the main loop and reads every viewer until done() or the timeout.
    bool Serve(std::vector<Viewer>& viewers, const std::function<bool()>& done, milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            for (auto& v : viewers)
                v.Read();
            if (done())
                return true;
            if (Clock::now() >= deadline)
                return false;
            loop.RunUntil([] { return false; }, 5ms);
        }
    }

    std::set<std::string> OnlineAddresses() {
        std::set<std::string> out;
        for (int row = 0; row < view.row_count; ++row) {
            if (auto a = host->ViewerAddress(row))
                out.insert(*a);
        }
        return out;
    }

    test::CodecTestEnvironment env;
    MainLoop loop;
    CountingView view;
    std::unique_ptr<BroadcastHost> host;
};

TEST_F(ViewerBurst, EveryViewerOfABurstStartsWithTheHeadersTheListIsRebuiltOncePerIntervalAndEndsRight) {
    constexpr int kViewers = 200;
    constexpr int kAddresses = 40;
    const int port = host->ListeningPort();
    auto address = [](int i) { return "127.0.7." + std::to_string(i % kAddresses + 1); };

    std::vector<Viewer> viewers(kViewers);
    const int clears_before = view.clears;
    const auto burst_start = Clock::now();
    for (int i = 0; i < kViewers; ++i) {
        viewers[i].client = std::make_unique<spine::Client>(port, address(i));
        viewers[i].client->Send("GET /audiovideo HTTP/1.0\r\n\r\n");
        viewers[i].connected = Clock::now();
    }
    const bool all = Serve(
        viewers,
        [&] {
            return std::all_of(viewers.begin(), viewers.end(),
                               [](const Viewer& v) { return v.headers_complete.has_value(); });
        },
        30s);
    const auto burst_end = Clock::now();
    std::vector<double> waits;
    for (int i = 0; i < kViewers; ++i) {
        const Viewer& v = viewers[i];
        ASSERT_TRUE(v.headers_complete.has_value())
            << "viewer " << i << " has header packets " << v.header_packets.size() << " of 3 after 30 s (all: " << all
            << ")";
        waits.push_back(std::chrono::duration<double, std::milli>(*v.headers_complete - v.connected).count());
    }
    std::sort(waits.begin(), waits.end());
    // Each channel starts with the latest header set; a loose bound that only a
    // viewer left without one breaks.
    RecordProperty("header_wait_median_ms", static_cast<int>(waits[waits.size() / 2]));
    RecordProperty("header_wait_max_ms", static_cast<int>(waits.back()));
    EXPECT_LT(waits.back(), 5000.0) << "median " << waits[waits.size() / 2] << " ms";

    // One rebuild per interval at most, not one per connect (plus the 5-second
    // header timer's records, and one run at the very start of the burst).
    const double span_ms = std::chrono::duration<double, std::milli>(burst_end - burst_start).count();
    const int rebuilds = view.clears - clears_before;
    const int allowed = static_cast<int>(span_ms / BroadcastHost::kRefreshInterval.count()) + 2;
    EXPECT_LE(rebuilds, allowed) << "over " << span_ms << " ms";
    EXPECT_LT(rebuilds, kViewers / 2);
    // A connect or a rebuild sends nobody a header set: each viewer has the one
    // it started with and the 5-second header timer's.
    for (int i = 0; i < kViewers; ++i) {
        const Viewer& v = viewers[i];
        const double lived = std::chrono::duration<double, std::milli>(Clock::now() - v.connected).count();
        const int allowed_headers = static_cast<int>(lived / 5000) + 2;
        EXPECT_LE(v.header_records, allowed_headers) << "viewer " << i << " over " << lived << " ms";
    }

    // Every address online, then the viewers of a quarter of the addresses leave
    // at once: the list ends up with exactly the rest.
    EXPECT_TRUE(Serve(
        viewers, [&] { return static_cast<int>(OnlineAddresses().size()) == kAddresses; }, 10s));
    std::set<std::string> staying;
    for (int i = 0; i < kViewers; ++i) {
        if (i % kAddresses < kAddresses / 4) {
            viewers[i].client->Close(/*abortive=*/true);
        } else {
            staying.insert(address(i));
        }
    }
    EXPECT_TRUE(Serve(
        viewers, [&] { return OnlineAddresses() == staying; }, 20s))
        << OnlineAddresses().size() << " rows, expected " << staying.size();
    EXPECT_EQ(view.row_count, static_cast<int>(staying.size()));
}

}  // namespace
}  // namespace halvora
