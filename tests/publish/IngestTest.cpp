/*
 * Runs the real program as a child process and checks what it publishes, using a throwaway nginx
 * RTMP ingest, an ffmpeg SRT listener or the program's own HLS folder, then inspects the results
 * with ffprobe and ffmpeg. Program starts the child on a free port and waits for that port to
 * accept. Tests then count output lines to follow publish statuses such as "…: live" or "not
 * reached". LocalViewer reads the program's own /audiovideo stream, so tests can show that local
 * viewers keep getting pictures while publishing struggles. The Ingest fixture starts nginx in
 * SetUp, before any test builds an ingest URL from it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "common/PacketHeader.h"
#include "common/ProcessClock.h"
#include "tests/publish/NginxRtmp.h"
#include "tests/publish/PublishTestSupport.h"
#include "tests/spine/SpineSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CodecTestEnvironment.h"
#include "tests/support/FileBytes.h"
#include "tests/support/OggToneCheck.h"
#include "tests/support/ScopedTempFolder.h"
#include "tests/support/StreamPackets.h"

namespace halvora::publish_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The real program, headless, with the test pattern live and the test tone,
// and the given publishing options.
struct Program {
    // The wait ends early if the child exits and does not fail on the 30 s timeout, so a program
    // that never came up is caught by the test's later WaitForLines.
    Program(const test::CodecTestEnvironment& env, const std::vector<std::string>& extra) : port(spine::FreePort()) {
        std::vector<std::string> args{"--headless",
                                      "--home",
                                      (env.Root() / "home").string(),
                                      "--port",
                                      std::to_string(port),
                                      "--test-pattern",
                                      "--camera",
                                      "0",
                                      "--test-tone"};
        // Extra options follow the fixed ones, so each test adds only its --publish, --hls,
        // --record or --send part.
        args.insert(args.end(), extra.begin(), extra.end());
        // The working folder and the --home folder both sit under the environment's root, which
        // keeps each test's files apart.
        process = std::make_unique<test::ChildProcess>(test::ChildCommand{HALVORA_PUBLISH_HALVORA, args}, env.Root());
        const auto deadline = Clock::now() + 30s;
        while (!spine::PortAccepts(port) && process->Running() && Clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
    }
    // SIGTERM lets the program end its outputs; the exit code is not checked here, so OwnHls
    // checks it itself before the destructor runs.
    ~Program() {
        process->Signal(SIGTERM);
        process->Wait(20s);
    }
    // How many lines of its output hold `text`.
    int Lines(const std::string& text) const {
        // Each call rereads all output gathered so far, so counts only grow; a line holding the
        // text twice still counts once.
        std::istringstream out(process->Out());
        int count = 0;
        for (std::string line; std::getline(out, line);) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    // Waits until `count` lines hold `text`; the time it took, or nothing.
    std::optional<Clock::duration> WaitForLines(const std::string& text, int count, Clock::duration timeout) const {
        // Polls every 100 ms, so the time returned can be up to about 100 ms late; nullopt means
        // the count was not reached within the timeout.
        const auto start = Clock::now();
        while (Clock::now() - start < timeout) {
            if (Lines(text) >= count) {
                return Clock::now() - start;
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    int port;
    std::unique_ptr<test::ChildProcess> process;
};

// A local viewer's audio-video stream, read for as long as the test pumps it.
struct LocalViewer {
    // The request goes out at construction, but the body only accumulates while Watch pumps the
    // client.
    explicit LocalViewer(int port) : client(port) { client.Send("GET /audiovideo HTTP/1.0\r\n\r\n"); }
    void Watch(std::chrono::milliseconds d) {
        // The predicate never matches, so WaitFor always runs for the full duration d and keeps
        // whatever arrives.
        client.WaitFor(
            spine::SleepPump, [](const std::string&) { return false; }, d);
    }
    // The stamps of the video packets received.
    std::vector<std::uint32_t> VideoStamps() const {
        std::vector<std::uint32_t> stamps;
        for (const auto& p : test::MediaPackets(client.Body())) {
            // The first four payload bytes of each video packet are read as a little-endian 32-bit
            // stamp; video payloads shorter than that are skipped.
            if (p.kind == pkVideo && p.payload.size() >= 4) {
                stamps.push_back(GetLe32(reinterpret_cast<const std::uint8_t*>(p.payload.data())));
            }
        }
        return stamps;
    }
    spine::Client client;
};

// One packet as ffprobe reports it: video or audio, its presentation time in seconds, and whether
// its flags hold K for a key frame.
struct PulledPacket {
    bool video = false;
    double pts = 0;
    bool key = false;
};

// ffprobe prints one CSV line per packet for the first `seconds` of the stream; the tool gets 30 s
// on top to connect and finish.
std::vector<PulledPacket> PullPackets(const std::string& url, int seconds) {
    const ToolResult r = RunTool("ffprobe",
                                 {"-v", "error", "-read_intervals", "%+" + std::to_string(seconds), "-show_entries",
                                  "packet=codec_type,pts_time,flags", "-of", "csv=p=0", url},
                                 std::chrono::seconds(seconds + 30));
    std::vector<PulledPacket> packets;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string type, pts, flags;
        std::getline(fields, type, ',');
        std::getline(fields, pts, ',');
        std::getline(fields, flags, ',');
        // Other stream types and packets without a time (empty or N/A) are dropped, so stod only
        // sees numbers.
        if ((type == "video" || type == "audio") && !pts.empty() && pts != "N/A") {
            packets.push_back({type == "video", std::stod(pts), flags.find('K') != std::string::npos});
        }
    }
    return packets;
}

// The codecs of a file or address; an HLS playlist lists its streams once
// more under its programs.
std::set<std::string> Codecs(const std::string& target) {
    // Returning a set collapses the repeated names, so an HLS playlist with one h264 and one aac
    // stream compares equal to {h264, aac}.
    const auto lines = Probe(target, "stream=codec_name");
    return {lines.begin(), lines.end()};
}

class Ingest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both must pass before a test body runs, since Url, RtmpPort and HttpPort refer to the
        // nginx started here.
        ASSERT_EQ(env.RunFennick().exit_code, 0);
        ASSERT_TRUE(nginx.Start()) << nginx.Problem();
    }
    std::string Shown(const std::string& application) const {
        return "Publish rtmp://127.0.0.1:" + std::to_string(nginx.RtmpPort()) + "/" + application + "/…: ";
    }

    test::CodecTestEnvironment env;
    NginxRtmp nginx{env.Root() / "nginx"};
};

TEST_F(Ingest, GetsH264AndAacInStepWithTheToneAndMakesItsOwnHls) {
    const std::string url = nginx.Url("live", "test");
    Program program(env, {"--publish", url});
    // Waiting for the first "live" line makes sure nginx has a stream before ffprobe asks for it.
    ASSERT_TRUE(program.WaitForLines(Shown("live") + "live", 1, 30s)) << program.process->Out();

    EXPECT_EQ(Probe(url, "stream=codec_name", {"-select_streams", "v"}), std::vector<std::string>{"h264"});
    EXPECT_EQ(Probe(url, "stream=width,height", {"-select_streams", "v"}), (std::vector<std::string>{"320", "240"}));
    EXPECT_EQ(Probe(url, "stream=codec_name,sample_rate", {"-select_streams", "a"}),
              (std::vector<std::string>{"aac", "48000"}));

    const auto packets = PullPackets(url, 12);
    std::vector<PulledPacket> video, audio;
    for (const auto& p : packets) {
        (p.video ? video : audio).push_back(p);
    }
    // At 8 pictures a second, 12 s gives about 96 pictures; the lower bounds leave room for the
    // time the pull takes to start.
    ASSERT_GE(video.size(), 60u);
    ASSERT_GE(audio.size(), 300u);
    const double span = video.back().pts - video.front().pts;
    // The rate is (count − 1) / span, for example 97 pictures over 12.0 s give 8.0; anything from
    // 7.5 to 8.5 passes.
    EXPECT_NEAR((static_cast<double>(video.size()) - 1) / span, 8.0, 0.5) << "pictures a second";
    // A key frame every 2 s: 16 pictures apart.
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < video.size(); ++i) {
        if (video[i].key) {
            keys.push_back(i);
        }
    }
    ASSERT_GE(keys.size(), 4u);
    // At least four keys give three or more intervals, and every interval must be exactly 16
    // pictures.
    for (std::size_t k = 1; k < keys.size(); ++k) {
        EXPECT_EQ(keys[k] - keys[k - 1], 16u) << "key frame " << k;
    }
    // Picture and sound carry stamps of one clock: read to the same moment,
    // they end together.
    EXPECT_NEAR(video.back().pts, audio.back().pts, 0.1 + 0.125);

    // Sound is decoded to mono at 8000 Hz, so 9 s is 72 000 samples; the input is read for 10 s.
    const std::vector<float> sound = DecodeSound(url, {"-t", "10"});
    ASSERT_GE(sound.size(), 9u * 8000u);
    const auto tone = test::MeasureTone(sound, 1, 0, 8000, 440.0, 4000);
    // The tone must measure 440 Hz within 10 Hz and stand more than 20 dB above the rest.
    EXPECT_NEAR(tone.zero_crossing_hz, 440.0, 10.0);
    EXPECT_GT(tone.snr_db, 20.0);

    // nginx-rtmp's own HLS of what was published, fetched over HTTP.
    const std::string playlist = "http://127.0.0.1:" + std::to_string(nginx.HttpPort()) + "/hls/test.m3u8";
    // The playlist lies under the folder nginx serves, so the codecs it lists show that nginx's
    // HLS held both streams.
    EXPECT_EQ(Codecs(playlist), (std::set<std::string>{"h264", "aac"}));
}

TEST_F(Ingest, PublishingResumesWhenTheIngestComesBackAndTheViewersLoseNothing) {
    const std::string url = nginx.Url("live", "test");
    Program program(env, {"--publish", url});
    ASSERT_TRUE(program.WaitForLines(Shown("live") + "live", 1, 30s)) << program.process->Out();
    LocalViewer viewer(program.port);
    viewer.Watch(2s);

    // Stopping nginx removes the ingest while the program keeps running; the viewer is pumped
    // through the whole outage so its stream is read meanwhile.
    nginx.Stop();
    viewer.Watch(10s);
    ASSERT_TRUE(nginx.Start()) << nginx.Problem();
    // Time counts from nginx's restart, so the 1 s watch and the wait for the second "live" line
    // both fall within the 14 s bound.
    const auto back = Clock::now();
    viewer.Watch(1s);
    // It comes back live; the line is said once the stream has gone out for
    // PublishOutput::kSteadyAfter (3 s).
    const auto resumed = program.WaitForLines(Shown("live") + "live", 2, 25s);
    ASSERT_TRUE(resumed) << program.process->Out();
    const double seconds = std::chrono::duration<double>(Clock::now() - back).count();
    EXPECT_LE(seconds, 10.0 + 3.0 + 1.0) << program.process->Out();
    // One line for the loss, however often it tried again.
    EXPECT_EQ(program.Lines(Shown("live") + "not reached"), 1) << program.process->Out();
    // And it is really there again.
    EXPECT_EQ(Probe(url, "stream=codec_name", {"-select_streams", "v"}), std::vector<std::string>{"h264"});

    // The local viewer had every picture meanwhile: no gap in the stamps.
    const auto stamps = viewer.VideoStamps();
    // The viewer was pumped for 2 + 10 + 1 s, which at 8 pictures a second is about 104 pictures;
    // 96 is 12 s of them.
    ASSERT_GE(stamps.size(), 8u * 12u);
    std::uint32_t longest = 0;
    // The subtraction is unsigned, so a stamp going backwards would wrap to a huge gap and fail
    // the check below.
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        longest = std::max(longest, stamps[i] - stamps[i - 1]);
    }
    // At 8 pictures a second stamps step by about 125 ms, so 400 ms tolerates jitter but not a run
    // of lost pictures.
    EXPECT_LT(longest, 400u) << "ms between two pictures";
}

// While a stream file replaces the live media, the ingest gets the file, as
// the viewers do: its pictures and sound decoded and encoded again.
TEST_F(Ingest, GetsTheStreamFileBeingSentInPlaceOfTheLiveMedia) {
    const fs::path file = env.Root() / "show.str";
    {
        // A first run records about 6 s of live pattern and tone; leaving the scope ends that run
        // before the file is read.
        Program recording(env, {"--record", file.string()});
        std::this_thread::sleep_for(6s);
    }
    // More than 10 000 bytes shows that the recording actually wrote media.
    ASSERT_GT(fs::file_size(file), 10000u);
    const std::string url = nginx.Url("live", "file");
    // The file is sent in place of the live media, published under a stream name of its own.
    Program program(env, {"--send", file.string(), "--publish", url});
    ASSERT_TRUE(program.WaitForLines(Shown("live") + "live", 1, 30s)) << program.process->Out();

    const auto packets = PullPackets(url, 8);
    std::vector<PulledPacket> video;
    for (const auto& p : packets) {
        if (p.video) {
            video.push_back(p);
        }
    }
    ASSERT_GE(video.size(), 40u) << packets.size() << " packets";
    // The tolerance is 1.0 here rather than 0.5, over the shorter 8 s pull.
    EXPECT_NEAR((static_cast<double>(video.size()) - 1) / (video.back().pts - video.front().pts), 8.0, 1.0);
    const std::vector<float> sound = DecodeSound(url, {"-t", "6"});
    // 6 s at 8000 Hz is 48 000 samples; at least 5 s of them must have decoded.
    ASSERT_GE(sound.size(), 5u * 8000u);
    const auto tone = test::MeasureTone(sound, 1, 0, 8000, 440.0, 4000);
    EXPECT_NEAR(tone.zero_crossing_hz, 440.0, 10.0);
}

// SRT, with ffmpeg's own SRT listener as the ingest: it keeps what arrives.
TEST(SrtIngest, GetsH264AndAacAndTheStreamIdStaysHidden) {
    test::CodecTestEnvironment env;
    ASSERT_EQ(env.RunFennick().exit_code, 0);
    const int port = spine::FreePort();
    const fs::path kept = env.Root() / "srt.ts";
    // ffmpeg listens for SRT and copies what arrives into an MPEG-TS file without encoding it
    // again.
    test::ChildProcess listener(
        test::ChildCommand{"/usr/bin/ffmpeg",
                           {"-v", "error", "-i", "srt://127.0.0.1:" + std::to_string(port) + "?mode=listener", "-c",
                            "copy", "-f", "mpegts", kept.string()}},
        env.Root());
    // This gives the listener a second to bind before the program connects.
    std::this_thread::sleep_for(1s);
    {
        // The streamid holds a secret: the status must show only "?…" and the output must never
        // contain the secret.
        Program program(env, {"--publish", "srt://127.0.0.1:" + std::to_string(port) + "?streamid=secret"});
        ASSERT_TRUE(program.WaitForLines("Publish srt://127.0.0.1:" + std::to_string(port) + "?…: live", 1, 30s))
            << program.process->Out();
        std::this_thread::sleep_for(5s);
        EXPECT_EQ(program.process->Out().find("secret"), std::string::npos);
    }
    // The program's scope has ended; waiting for the listener lets it finish writing the file
    // before it is probed.
    listener.Wait(20s);
    EXPECT_EQ(Codecs(kept.string()), (std::set<std::string>{"h264", "aac"}));
    const auto duration = Probe(kept.string(), "format=duration");
    ASSERT_EQ(duration.size(), 1u);
    // The kept stream covers the wait for "live" plus the 5 s sleep, so at least 6 s is required.
    EXPECT_GE(std::stod(duration[0]), 6.0);
}

// Targets that cannot be published to: a clear status, one line, and the
// broadcast goes on.
struct RefusedCase {
    const char* name;
    const char* application;  // on the test's nginx; empty: a port where nothing listens
    const char* expected;     // in the line
};
// gtest prints each case by its name instead of its raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class IngestRefused : public Ingest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(IngestRefused, SaysSoOnceWhileTheBroadcastGoesOn) {
    const RefusedCase& c = GetParam();
    // An empty application picks a fresh free port where nothing listens; both kinds of URL end in
    // "secretkey", so the check below can search for it.
    const std::string url = std::string(c.application).empty()
                                ? "rtmp://127.0.0.1:" + std::to_string(spine::FreePort()) + "/live/secretkey"
                                : nginx.Url(c.application, "secretkey");
    Program program(env, {"--publish", url});
    LocalViewer viewer(program.port);
    viewer.Watch(9s);  // tries at 0, 1, 3 and 7 s

    // Several attempts within the 9 s still give exactly one "not reached" line and one line
    // holding the reason.
    EXPECT_EQ(program.Lines("not reached"), 1) << program.process->Out();
    EXPECT_EQ(program.Lines(c.expected), 1) << program.process->Out();
    EXPECT_EQ(program.Lines(": live"), 0) << program.process->Out();
    EXPECT_EQ(program.process->Out().find("secretkey"), std::string::npos) << "the stream key is not shown";
    // At 8 pictures a second, at least 6 s of pictures must have reached the local viewer during
    // the 9 s.
    EXPECT_GE(viewer.VideoStamps().size(), 8u * 6u);
    EXPECT_TRUE(program.process->Running());
}

// The lambda names each instance after its case, for example
// Cases/IngestRefused.SaysSoOnceWhileTheBroadcastGoesOn/NothingListens.
INSTANTIATE_TEST_SUITE_P(Cases, IngestRefused,
                         ::testing::Values(RefusedCase{"NothingListens", "", "Connection refused"},
                                           RefusedCase{"StreamRefused", "locked", "stream key"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IngestAddress, AnAddressThatIsNotAnIngestIsRefusedAtTheStart) {
    // Each bad address must make the program exit with code 2 within 10 s and print a line
    // prefixed "halvora: " on stderr.
    for (const char* bad : {"http://127.0.0.1/live", "rtmp://", "rtmp:///live/x", "srt://:9000", "live/key"}) {
        // Each address gets a fresh folder, so one run leaves nothing behind for the next.
        test::ScopedTempFolder folder;
        test::ChildProcess child(test::ChildCommand{HALVORA_PUBLISH_HALVORA, {"--headless", "--publish", bad}},
                                 folder.Path());
        EXPECT_EQ(child.Wait(10s), std::optional<int>(2)) << bad;
        EXPECT_NE(child.Err().find("halvora: "), std::string::npos) << child.Err();
    }
}

// Halvora's own HLS folder over two minutes: the playlist keeps about six
// segments, old ones go, and what is there always plays.
TEST(OwnHls, StaysWithinItsBoundAndPlays) {
    test::CodecTestEnvironment env;
    ASSERT_EQ(env.RunFennick().exit_code, 0);
    const fs::path folder = env.Root() / "hls";
    // With only --hls, the program writes its own HLS and no ingest is involved.
    Program program(env, {"--hls", folder.string()});
    std::size_t most_segments = 0;
    std::size_t most_files = 0;
    const auto end = Clock::now() + 120s;
    // Every 2 s for 120 s, the playlist's #EXTINF entries and the .ts files on disk are counted,
    // and the largest of each is kept.
    while (Clock::now() < end) {
        std::this_thread::sleep_for(2s);
        const std::string playlist = test::ReadFileBytes(folder / "stream.m3u8");
        std::size_t segments = 0;
        for (std::size_t at = playlist.find("#EXTINF"); at != std::string::npos;
             at = playlist.find("#EXTINF", at + 1)) {
            ++segments;
        }
        std::size_t files = 0;
        // The folder may not exist yet in the first checks.
        if (fs::exists(folder)) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                files += entry.path().extension() == ".ts" ? 1 : 0;
            }
        }
        most_segments = std::max(most_segments, segments);
        most_files = std::max(most_files, files);
    }
    // At its fullest the playlist must hold exactly six segments, and the disk may hold at most
    // eight .ts files, so old segments must be deleted.
    EXPECT_EQ(most_segments, 6u);
    EXPECT_LE(most_files, 8u) << "segments kept on disk";

    // Stopped, the playlist is closed (a player reads it to the end) and
    // what it lists decodes: six segments of 2 s at 8 pictures a second.
    program.process->Signal(SIGTERM);
    // Exit code 0 after SIGTERM; the later destructor signals a process that has already ended.
    ASSERT_EQ(program.process->Wait(20s), std::optional<int>(0));
    const fs::path playlist = folder / "stream.m3u8";
    EXPECT_NE(test::ReadFileBytes(playlist).find("#EXT-X-ENDLIST"), std::string::npos);
    EXPECT_EQ(Codecs(playlist.string()), (std::set<std::string>{"h264", "aac"}));
    const ToolResult decode =
        RunTool("ffprobe", {"-v", "error", "-select_streams", "v", "-count_frames", "-show_entries",
                            "stream=nb_read_frames", "-of", "csv=p=0", playlist.string()});
    // Any error printed by ffprobe while reading every frame fails the test.
    EXPECT_EQ(decode.err, "");
    int frames = 0;
    std::istringstream counts(decode.out);
    for (std::string line; std::getline(counts, line);) {
        // Only lines starting with a digit are read as frame counts, and the largest one is kept.
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
            frames = std::max(frames, std::stoi(line));
        }
    }
    // 6 × 2 × 8 = 96 pictures, less 8 pictures (one second) of slack, gives at least 88.
    EXPECT_GE(frames, 6 * 2 * 8 - 8) << decode.out;
}

}  // namespace
}  // namespace halvora::publish_test
