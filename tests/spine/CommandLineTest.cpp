/*
 * Tests ParseCommandLine, which turns an argument list into the run's options, and
 * HeadlessDefaults, which adds what a headless run needs on a given machine. The parsing checks
 * cover the home folder, ports from 0 to 65535 and the online flag. They also cover repeated proxy
 * and publish options, the HLS folder, the publish bitrate with its default of 400, and two-file
 * export. A parameterised suite lists argument lists that must throw std::invalid_argument with a
 * non-empty message. Another suite runs HeadlessDefaults over machines with and without a camera
 * and microphone. It checks which camera slot is live, whether the test pattern and tone are on,
 * and the sentence reported.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/HeadlessDefaults.h"

namespace halvora {
namespace {

TEST(CommandLine, HeadlessWithHomeAndPort) {
    const auto cl = ParseCommandLine({"--headless", "--home", "/tmp/x", "--port", "8080"});
    EXPECT_TRUE(cl.headless);
    ASSERT_TRUE(cl.home.has_value());
    EXPECT_EQ(*cl.home, "/tmp/x");
    ASSERT_TRUE(cl.host.port.has_value());
    EXPECT_EQ(*cl.host.port, 8080);
}

// Both options stay unset instead of taking a default here.
TEST(CommandLine, WithoutPortTheRegistryDecides) {
    const auto cl = ParseCommandLine({"--headless"});
    EXPECT_FALSE(cl.host.port.has_value());
    EXPECT_FALSE(cl.home.has_value());
}

// Both ends of 0..65535 are taken; 65536 and -1 are among the refused cases below.
TEST(CommandLine, PortsAtTheEdgesOfTheRangeAreTaken) {
    EXPECT_EQ(*ParseCommandLine({"--port", "0"}).host.port, 0);
    EXPECT_EQ(*ParseCommandLine({"--port", "65535"}).host.port, 65535);
}

TEST(CommandLine, TheOperatorIsOfflineUnlessOnlineIsGiven) {
    EXPECT_FALSE(ParseCommandLine({"--headless"}).host.operator_online);
    EXPECT_TRUE(ParseCommandLine({"--headless", "--online"}).host.operator_online);
    // --online alone does not imply --headless.
    EXPECT_FALSE(ParseCommandLine({"--online"}).headless) << "the window run takes the option too";
}

TEST(CommandLine, TrustedProxiesAreCollected) {
    EXPECT_TRUE(ParseCommandLine({"--headless"}).host.trusted_proxies.empty());
    // Repeated values are kept in the order given; a host name instead of an address is refused
    // below.
    EXPECT_EQ(ParseCommandLine({"--trusted-proxy", "127.0.0.1", "--trusted-proxy", "::1"}).host.trusted_proxies,
              (std::vector<std::string>{"127.0.0.1", "::1"}));
}

// Each parameter is an argument list that must be refused.
class CommandLineRefuses : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST(CommandLine, PublishingAndExportAreCollected) {
    const auto cl = ParseCommandLine({"--publish", "rtmp://a.example/live/k", "--publish", "srt://b.example:9000",
                                      "--hls", "/srv/hls", "--publish-bitrate", "800"});
    EXPECT_EQ(cl.host.publish_urls, (std::vector<std::string>{"rtmp://a.example/live/k", "srt://b.example:9000"}));
    EXPECT_EQ(cl.host.hls_folder, "/srv/hls");
    EXPECT_EQ(cl.host.publish_kbit_per_second, 800);
    // Without --publish-bitrate the rate is 400.
    EXPECT_EQ(ParseCommandLine({}).host.publish_kbit_per_second, 400);
    // --export takes two file names; an upper-case MP4 extension is accepted, while an .avi target
    // is refused below.
    const auto ex = ParseCommandLine({"--export", "in.str", "out.MP4"});
    ASSERT_TRUE(ex.export_files);
    EXPECT_EQ(ex.export_files->first, "in.str");
    EXPECT_EQ(ex.export_files->second, "out.MP4");
}

TEST_P(CommandLineRefuses, WithAMessage) {
    // A return without a throw fails the case; an exception of any other type escapes to the test
    // framework.
    try {
        ParseCommandLine(GetParam());
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
    }
}

// Refused are ports that are out of range, not wholly digits or empty, and options missing their
// value. So are camera 5, unknown options, a stray extra word, and a proxy given as a name.
// Publish URLs with another scheme or no host are refused too, as are an empty HLS folder, a
// bitrate of 10, and an export with one file or an .avi target.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineRefuses,
    ::testing::Values(
        std::vector<std::string>{"--port", "65536"}, std::vector<std::string>{"--port", "-1"},
        std::vector<std::string>{"--port", "80x"}, std::vector<std::string>{"--port", ""},
        std::vector<std::string>{"--port"}, std::vector<std::string>{"--home"},
        std::vector<std::string>{"--camera", "5"}, std::vector<std::string>{"--bogus"},
        std::vector<std::string>{"--headless", "extra"}, std::vector<std::string>{"--trusted-proxy", "proxy.example"},
        std::vector<std::string>{"--trusted-proxy"}, std::vector<std::string>{"--publish", "http://a.example/live"},
        std::vector<std::string>{"--publish", "rtmp://"}, std::vector<std::string>{"--publish"},
        std::vector<std::string>{"--hls", ""}, std::vector<std::string>{"--publish-bitrate", "10"},
        std::vector<std::string>{"--export", "in.str"}, std::vector<std::string>{"--export", "in.str", "out.avi"}));

// Headless, what the run adds to the options given, for each machine.
struct DefaultsCase {
    const char* name;
    std::vector<std::string> args;
    bool camera_present;
    bool microphone_present;
    int camera;  // the slot made live
    bool pattern;
    bool tone;
    // The sentence HeadlessDefaults is expected to report; it is empty when nothing is stood in
    // for.
    const char* said;
};

// Makes the test framework print a case by its name.
void PrintTo(const DefaultsCase& c, std::ostream* os) { *os << c.name; }

class Headless : public ::testing::TestWithParam<DefaultsCase> {};

TEST_P(Headless, TheFirstCameraIsLiveAndWhatIsMissingIsStoodInFor) {
    const DefaultsCase& c = GetParam();
    std::string said;
    // Parses the case's arguments, then applies the headless defaults for that machine, with said
    // collecting the report.
    const HostOptions o = HeadlessDefaults(ParseCommandLine(c.args).host, c.camera_present, c.microphone_present, said);
    ASSERT_TRUE(o.camera.has_value());
    EXPECT_EQ(*o.camera, c.camera);
    EXPECT_EQ(o.test_pattern, c.pattern);
    EXPECT_EQ(o.test_tone, c.tone);
    EXPECT_EQ(said, c.said);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, Headless,
    ::testing::Values(
        DefaultsCase{"BareMachine",
                     {"--headless", "--port", "18080"},
                     false,
                     false,
                     0,
                     true,
                     true,
                     "No camera and no microphone found: broadcasting the test pattern and the test tone."},
        DefaultsCase{"OptionsGivenStillGetTheDefaults",
                     {"--headless", "--port", "18080", "--test-pattern"},
                     false,
                     false,
                     0,
                     true,
                     true,
                     "No microphone found: broadcasting the test tone."},
        DefaultsCase{"CameraButNoMicrophone",
                     {"--headless"},
                     true,
                     false,
                     0,
                     false,
                     true,
                     "No microphone found: broadcasting the test tone."},
        DefaultsCase{"MicrophoneButNoCamera",
                     {"--headless"},
                     false,
                     true,
                     0,
                     true,
                     false,
                     "No camera found: broadcasting the test pattern."},
        DefaultsCase{"EverythingThere", {"--headless", "--camera", "2"}, true, true, 2, false, false, ""},
        DefaultsCase{"AskedForTheStandInsAnyway",
                     {"--headless", "--test-pattern", "--test-tone"},
                     true,
                     true,
                     0,
                     true,
                     true,
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvora
