#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "app/BroadcastHost.h"
#include "platform/mainloop/MainLoop.h"
#include "tests/publish/PublishTestSupport.h"
#include "tests/spine/SpineSupport.h"
#include "tests/support/CodecTestEnvironment.h"
#include "tests/support/FileBytes.h"

namespace halvora::publish_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The whole path in one process (and so under the sanitizers): pictures from
// the main thread and sound from the capture thread into the publisher, its
// encode thread, an output thread writing HLS, and the shutdown that closes
// the playlist while the producers may still be pushing.
TEST(PublishFromTheHost, HlsFromStartUpHoldsPictureAndSoundAndIsClosedAtShutdown) {
    test::CodecTestEnvironment env;
    ASSERT_EQ(env.RunFennick().exit_code, 0);
    const fs::path folder = env.Root() / "hls";
    HostOptions options;
    options.port = spine::FreePort();
    options.test_tone = true;
    options.test_pattern = true;
    options.camera = 0;
    options.hls_folder = folder.string();
    std::vector<std::string> said;
    options.publish_log = [&said](const std::string& line) { said.push_back(line); };

    MainLoop loop;
    loop.AdoptCurrentThread();
    {
        BroadcastHost host(loop, loop, options);
        ASSERT_EQ(host.FormShow(), BroadcastHost::StartState::Started);
        ASSERT_TRUE(host.Publishing().Active());
        loop.RunUntil([] { return false; }, 7s);
        const auto outputs = host.Publishing().Outputs();
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_EQ(outputs[0].status.state, PublishStatus::State::Live);
        EXPECT_GT(outputs[0].status.bytes_sent, 10000u);
        host.FormClose();
        EXPECT_FALSE(host.Publishing().Active());
    }
    const std::string playlist = test::ReadFileBytes(folder / "stream.m3u8");
    EXPECT_NE(playlist.find("#EXT-X-ENDLIST"), std::string::npos) << playlist;
    const auto codecs = Probe((folder / "stream.m3u8").string(), "stream=codec_name");
    EXPECT_EQ(std::set<std::string>(codecs.begin(), codecs.end()), (std::set<std::string>{"h264", "aac"}));
    EXPECT_EQ(said, (std::vector<std::string>{"Publish " + folder.string() + ": live",
                                              "Publish " + folder.string() + ": stopped"}));
}

}  // namespace
}  // namespace halvora::publish_test
