/*
 * Records a real broadcast of the test pattern and tone and exports it to .mkv and .mp4 with
 * ExportStreamFile. It checks the result with ffprobe and the test decoders against the
 * recording's own records. Recordings makes each recording once per process and hands out its
 * path. RecordedSeconds and RecordedPictures read the stream file directly to give the expected
 * length and pictures. Further tests cut or replace the input, cancel through the progress
 * callback, or run halvora --export, and check that a failed export leaves no partial or temporary
 * file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/BroadcastHost.h"
#include "platform/mainloop/MainLoop.h"
#include "publish/StreamExport.h"
#include "recording/ReplayStamps.h"
#include "tests/publish/PublishTestSupport.h"
#include "tests/spine/SpineSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CodecTestEnvironment.h"
#include "tests/support/FileBytes.h"
#include "tests/support/Mpeg4TestDecoder.h"
#include "tests/support/OggToneCheck.h"
#include "tests/support/StreamFileCheck.h"

namespace halvora::publish_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Real recordings of the test pattern and tone, each made the first time a
// test asks for it (ctest runs every test in a process of its own): one from
// start-up, one started while the broadcast ran (its first video record is
// then rarely a key frame, and the sound's headers come in the middle of the
// stream).
class Recordings {
public:
    static Recordings& Get() {
        // Function-local static, built on first use, so the codec environment and the fennick run
        // happen only in a process whose test needs a recording.
        static Recordings recordings;
        return recordings;
    }
    // "startup" or "midstream"; empty when it could not be made.
    fs::path File(const std::string& name) {
        const fs::path file = env_.Root() / (name + ".str");
        // Both success and failure are remembered, so later calls in the same process do not try a
        // failed recording again.
        if (!made_.contains(name)) {
            // "midstream" starts recording 2300 ms into the broadcast; any other name records from
            // start-up.
            made_[name] = fennick_ok_ && Record(file, name == "midstream" ? 2300ms : 0ms);
        }
        return made_[name] ? file : fs::path();
    }
    const fs::path& Root() const { return env_.Root(); }

private:
    Recordings() { fennick_ok_ = env_.RunFennick().exit_code == 0; }
    bool Record(const fs::path& file, std::chrono::milliseconds before) const {
        HostOptions options;
        options.port = spine::FreePort();
        options.test_tone = true;
        options.test_pattern = true;
        options.camera = 0;
        // A file named in the options is recorded from FormShow on; otherwise StartRecord begins
        // the recording later.
        if (before == 0ms) {
            options.record_file = file.string();
        }
        MainLoop loop;
        loop.AdoptCurrentThread();
        BroadcastHost host(loop, loop, options);
        if (host.FormShow() != BroadcastHost::StartState::Started) {
            return false;
        }
        if (before > 0ms) {
            loop.RunUntil([] { return false; }, before);
            UserMessage why;
            if (!host.StartRecord(file.string(), why)) {
                return false;
            }
        }
        // Either way, recording goes on for 4.5 s after it begins.
        loop.RunUntil([] { return false; }, 4500ms);
        host.FormClose();
        return true;
    }

    test::CodecTestEnvironment env_;
    bool fennick_ok_ = false;
    std::map<std::string, bool> made_;
};

// The span of the recording by its own stamps: from the earliest record a
// player can start from to the end of the last picture or sound.
double RecordedSeconds(const fs::path& file) {
    std::optional<std::int64_t> first;
    std::int64_t last = 0;
    bool key_seen = false;
    for (const test::FileRecord& r : test::ReadStreamFileRecords(file)) {
        StreamRecord record{r.payload, static_cast<std::uint8_t>(r.key), r.kind, false};
        const auto stamp = RecordStamp(record);
        // Records without a stamp count toward neither end.
        if (!stamp) {
            continue;
        }
        if (r.kind == 1) {
            key_seen = key_seen || r.key != 0;
            // Records of kind 1, the ones decoded as pictures, are skipped until the first key
            // frame; records of other kinds always count.
            if (!key_seen) {
                continue;
            }
        }
        first = first ? std::min<std::int64_t>(*first, *stamp) : *stamp;
        // A kind 1 stamp is counted 125 ms longer. For example, sound at 500, the first key frame
        // at 800 and the last picture at 4000 give first 500, last 4125 and 3.625 s.
        last = std::max<std::int64_t>(last, *stamp + (r.kind == 1 ? 125 : 0));
    }
    return first ? static_cast<double>(last - *first) / 1000.0 : 0.0;
}

// The recording's pictures as our own decoder makes them from the records,
// from the first key frame on.
std::vector<test::DecodedPicture> RecordedPictures(const fs::path& file) {
    std::vector<test::DecodedPicture> pictures;
    test::Mpeg4TestDecoder decoder;
    bool key_seen = false;
    for (const test::FileRecord& r : test::ReadStreamFileRecords(file)) {
        // Decoding starts at the first key frame, as in RecordedSeconds. Payloads the decoder
        // rejects add no picture.
        if (r.kind != 1 || (!key_seen && r.key == 0)) {
            continue;
        }
        key_seen = true;
        test::DecodedPicture picture;
        if (decoder.DecodePayload(r.payload, picture)) {
            pictures.push_back(std::move(picture));
        }
    }
    return pictures;
}

struct ExportCase {
    const char* recording;
    const char* extension;
    const char* sound_codec;
};
void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.recording << c.extension; }

class Export : public ::testing::TestWithParam<ExportCase> {};

TEST_P(Export, WritesAFileFFmpegOpensWithThePicturesAndTheToneOfTheRecording) {
    const ExportCase& c = GetParam();
    Recordings& recordings = Recordings::Get();
    const fs::path in = recordings.File(c.recording);
    ASSERT_FALSE(in.empty()) << "the recording was not made";
    // The export target sits next to the recordings, named like startup.mkv.
    const fs::path out = recordings.Root() / (std::string(c.recording) + c.extension);

    const ExportReport report = ExportStreamFile(in, out);
    ASSERT_TRUE(report.written) << report.message.Text();
    EXPECT_FALSE(report.stopped_at);
    EXPECT_EQ(report.message.Wording(), &kExportDone);
    // A hidden .NAME.exporting file beside the target must be gone once the export succeeds.
    EXPECT_FALSE(fs::exists(out.parent_path() / ("." + out.filename().string() + ".exporting")));

    EXPECT_EQ(Probe(out.string(), "stream=codec_name"), (std::vector<std::string>{"mpeg4", c.sound_codec}));
    EXPECT_EQ(Probe(out.string(), "stream=width,height", {"-select_streams", "v"}),
              (std::vector<std::string>{"320", "240"}));
    const auto duration = Probe(out.string(), "format=duration");
    ASSERT_EQ(duration.size(), 1u);
    // The exported duration must be within half a second of the span RecordedSeconds computes.
    EXPECT_NEAR(std::stod(duration[0]), RecordedSeconds(in), 0.5);

    // Frame for frame what the stream file decodes to.
    const auto recorded = RecordedPictures(in);
    const auto exported = DecodePictures(out.string(), 320, 240);
    // At least 20 pictures are required, and then the counts must match exactly.
    ASSERT_GE(recorded.size(), 20u);
    ASSERT_EQ(exported.size(), recorded.size());
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        const auto& e = exported[i];
        const auto& r = recorded[i];
        // The exported picture is one buffer with the Y plane followed by U, and only those two
        // planes are compared.
        ASSERT_TRUE(std::equal(r.y.begin(), r.y.end(), e.begin())) << "picture " << i;
        ASSERT_TRUE(std::equal(r.u.begin(), r.u.end(), e.begin() + static_cast<std::ptrdiff_t>(r.y.size())))
            << "picture " << i;
    }

    const std::vector<float> sound = DecodeSound(out.string());
    // At 8000 samples per second, the sound may be up to 1.5 s shorter than the recorded span.
    EXPECT_GE(static_cast<double>(sound.size()) / 8000.0, RecordedSeconds(in) - 1.5);
    const auto tone = test::MeasureTone(sound, 1, 0, 8000, 440.0, 2000);
    // The tone must measure within 10 Hz of 440 Hz and more than 20 dB above the noise.
    EXPECT_NEAR(tone.zero_crossing_hz, 440.0, 10.0);
    EXPECT_GT(tone.snr_db, 20.0);
}

// The name function skips the extension's dot, giving names such as startupmkv.
INSTANTIATE_TEST_SUITE_P(
    Recordings, Export,
    ::testing::Values(ExportCase{"startup", ".mkv", "vorbis"}, ExportCase{"startup", ".mp4", "aac"},
                      ExportCase{"midstream", ".mkv", "vorbis"}, ExportCase{"midstream", ".mp4", "aac"}),
    [](const auto& info) { return std::string(info.param.recording) + (info.param.extension + 1); });

TEST(ExportDamaged, ACutShortFileExportsWhatItHoldsAndSaysWhereItStopped) {
    Recordings& recordings = Recordings::Get();
    ASSERT_FALSE(recordings.File("startup").empty()) << "the recording was not made";
    const std::string whole = test::ReadFileBytes(recordings.File("startup"));
    // Cut inside a record, about two thirds in.
    const fs::path cut = recordings.Root() / "cut.str";
    // A 9000-byte file is cut to 6001 bytes, which falls inside a record. stopped_at must then lie
    // between 4500 and 6001.
    test::WriteFileBytes(cut, whole.substr(0, whole.size() * 2 / 3 + 1));
    const fs::path out = recordings.Root() / "cut.mkv";

    const ExportReport report = ExportStreamFile(cut, out);
    ASSERT_TRUE(report.written) << report.message.Text();
    ASSERT_TRUE(report.stopped_at);
    EXPECT_LT(*report.stopped_at, whole.size() * 2 / 3 + 1);
    EXPECT_GT(*report.stopped_at, whole.size() / 2);
    EXPECT_EQ(report.message.Wording(), &kExportStopped);
    EXPECT_NE(report.message.Text().find(std::to_string(*report.stopped_at)), std::string::npos);

    const double full = RecordedSeconds(recordings.File("startup"));
    const double got = std::stod(Probe(out.string(), "format=duration").at(0));
    // The exported duration must lie between half and 0.8 of the full recording.
    EXPECT_GT(got, full / 2);
    EXPECT_LT(got, full * 0.8);
    // Every packet decodes (ffprobe decodes without muxing again, so only
    // the file's own faults show).
    const ToolResult decode =
        RunTool("ffprobe", {"-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", out.string()});
    EXPECT_EQ(decode.exit_code, 0);
    EXPECT_EQ(decode.err, "");
}

TEST(ExportDamaged, AFileOfNoiseExportsNothing) {
    Recordings& recordings = Recordings::Get();
    const fs::path noise = recordings.Root() / "noise.str";
    std::string bytes(4096, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A fixed arithmetic pattern, so every run writes the same bytes.
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    test::WriteFileBytes(noise, bytes);
    const fs::path out = recordings.Root() / "noise.mkv";
    const ExportReport report = ExportStreamFile(noise, out);
    EXPECT_FALSE(report.written);
    // When nothing can be exported, no file is created at the target.
    EXPECT_FALSE(fs::exists(out));
}

// Whatever goes wrong, the target name holds either nothing or what it held
// before, never part of an export.
struct FailureCase {
    const char* name;
    const char* input;  // a recording's name, or a path that is not there
    const char* target;
    bool cancel;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ExportFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ExportFailure, LeavesTheTargetAsItWasAndSaysWhy) {
    const FailureCase& c = GetParam();
    Recordings& recordings = Recordings::Get();
    const fs::path in = std::string(c.input) == "startup" ? recordings.File("startup") : recordings.Root() / c.input;
    ASSERT_FALSE(in.empty()) << "the recording was not made";
    const fs::path out = recordings.Root() / c.target;
    // The target is filled beforehand so the test can see that it is left untouched.
    test::WriteFileBytes(out, "the operator's earlier file");

    int calls = 0;
    const ExportReport report = ExportStreamFile(in, out, [&](std::uint64_t done, std::uint64_t total) {
        ++calls;
        // Returns false to cancel once done reaches three quarters of total; without cancel it
        // always returns true.
        return !c.cancel || done < total * 3 / 4;
    });
    EXPECT_FALSE(report.written);
    EXPECT_EQ(report.message.Wording(), &kExportFailed);
    EXPECT_NE(report.message.Text().find(in.string()), std::string::npos) << report.message.Text();
    EXPECT_EQ(test::ReadFileBytes(out), "the operator's earlier file");
    // No temporary .exporting file may be left anywhere in the root.
    for (const auto& entry : fs::directory_iterator(recordings.Root())) {
        EXPECT_EQ(entry.path().string().find(".exporting"), std::string::npos) << entry.path();
    }
    if (c.cancel) {
        // More than ten calls shows that progress was reported all through the work before
        // cancelling.
        EXPECT_GT(calls, 10);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportFailure,
                         ::testing::Values(FailureCase{"MissingInput", "not-there.str", "missing.mkv", false},
                                           FailureCase{"UnknownContainer", "startup", "clip.avi", false},
                                           FailureCase{"CancelledThreeQuartersInMkv", "startup", "cancelled.mkv", true},
                                           FailureCase{"CancelledThreeQuartersInMp4", "startup", "cancelled.mp4",
                                                       true}),
                         [](const auto& info) { return std::string(info.param.name); });

// halvora --export, as an operator runs it from a shell or a script: the
// outcome on the terminal and in the exit status, no progress bar into a pipe.
TEST(ExportCommand, WritesTheFileOrSaysWhyNotInItsExitStatus) {
    Recordings& recordings = Recordings::Get();
    const fs::path in = recordings.File("startup");
    ASSERT_FALSE(in.empty()) << "the recording was not made";
    struct Case {
        fs::path in;
        const char* out;
        int status;
        const char* says;
    };
    // Exit status 0 with "Exported " on success, 1 for an input that is not there, and 2 for an
    // extension the command does not write.
    const Case cases[] = {
        {in, "command.mkv", 0, "Exported "},
        {recordings.Root() / "absent.str", "absent.mkv", 1, "halvora: Could not export "},
        {in, "command.webm", 2, "writes .mkv or .mp4 files"},
    };
    for (const Case& c : cases) {
        const fs::path out = recordings.Root() / c.out;
        test::ChildProcess child(
            test::ChildCommand{HALVORA_PUBLISH_HALVORA, {"--export", c.in.string(), out.string()}, {}, {}, true},
            recordings.Root());
        EXPECT_EQ(child.Wait(60s), std::optional<int>(c.status)) << c.out << ": " << child.Out();
        EXPECT_NE(child.Out().find(c.says), std::string::npos) << child.Out();
        // stdout is a pipe here, so no "\r[" progress redraw may appear in it.
        EXPECT_EQ(child.Out().find("\r["), std::string::npos) << "no bar into a pipe";
        // The output file exists only for the case that succeeds.
        EXPECT_EQ(fs::exists(out), c.status == 0) << c.out;
    }
}

}  // namespace
}  // namespace halvora::publish_test
