// The real program serving a viewer on a line slower than its stream (run by
// tests/tools/shaped-link.sh, in a network namespace whose loopback is a
// 48 kbit/s token bucket): the viewer stays close to live, with all of the
// sound and every key frame, rather than falling further and further behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/PacketHeader.h"
#include "common/ProcessClock.h"
#include "tests/pump/PumpTestSupport.h"
#include "tests/pump/TestBroadcast.h"
#include "tests/spine/SpineSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CodecTestEnvironment.h"

namespace halvora::pump_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SlowLink, AViewerStaysCloseToLiveWithAllTheSoundAndEveryKeyFrame) {
    const char* line = std::getenv("HALVORA_SHAPED_LINK");
    ASSERT_NE(line, nullptr) << "run through tests/tools/shaped-link.sh";
    test::CodecTestEnvironment env;
    const auto fennick = env.RunFennick();
    ASSERT_EQ(fennick.exit_code, 0) << fennick.err;
    const int port = spine::FreePort();
    const auto program = StartTestBroadcast(env, port);
    ASSERT_TRUE(spine::PortAccepts(port)) << program->Err();

    // The stream is about 55 kbit/s; the line takes 48.
    spine::Client viewer(port);
    viewer.Send("GET /audiovideo HTTP/1.0\r\n\r\n");
    struct Arrival {
        double at_ms;  // since the request
        std::uint32_t stamp;
        bool key;
    };
    std::vector<Arrival> frames;
    std::size_t sound_records = 0;
    std::size_t seen = 0;
    const auto start = Clock::now();
    constexpr auto kWatch = 40s;
    while (Clock::now() - start < kWatch && !viewer.Eof()) {
        std::this_thread::sleep_for(50ms);
        viewer.Poll();
        const auto packets = MediaPackets(viewer.Body());
        const double now_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        for (; seen < packets.size(); ++seen) {
            const Packet& p = packets[seen];
            if (p.kind == pkVideo && p.payload.size() >= 4) {
                frames.push_back(
                    {now_ms, GetLe32(reinterpret_cast<const std::uint8_t*>(p.payload.data())), p.key != 0});
            } else if (p.kind == pkAudio && p.key == 0) {
                ++sound_records;
            }
        }
    }
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(20s), std::optional<int>(0)) << program->Err();
    ASSERT_GE(frames.size(), 20u) << "pictures on a " << line << " line";

    // How far behind live each picture came: its lateness against the
    // program's clock, less the smallest lateness seen (the line's own delay).
    double least = 1e18;
    for (const Arrival& a : frames) {
        least = std::min(least, a.at_ms - a.stamp);
    }
    double worst = 0;
    std::size_t keys = 0;
    for (const Arrival& a : frames) {
        keys += a.key ? 1 : 0;
        if (a.at_ms > 3000) {  // past the start, when the newcomer's first pictures come at once
            worst = std::max(worst, a.at_ms - a.stamp - least);
        }
    }
    const double seconds = std::chrono::duration<double>(kWatch).count();
    std::printf("%s line, %.0f s: %zu pictures (%zu key frames), %zu sound records, at most %.0f ms behind live\n",
                line, seconds, frames.size(), keys, sound_records, worst);
    EXPECT_LT(worst, 2500.0) << "the viewer fell behind live";
    // A key frame every ten pictures at eight a second; a sound record every
    // 172.75 ms.
    EXPECT_GE(static_cast<double>(keys), 0.85 * seconds * 8 / 10);
    EXPECT_GE(static_cast<double>(sound_records), 0.9 * seconds * 1000 / 172.75);
}

}  // namespace
}  // namespace halvora::pump_test
