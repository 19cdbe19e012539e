// The main window's Recorder, File sender and Options buttons, end to end: a
// recording made from the window is sent back to a connected viewer, and a new
// bitrate from the Options dialog restarts the compressor under the viewer.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

#include "app/TForm2.h"
#include "app/TForm3.h"
#include "app/TForm5.h"
#include "common/PacketHeader.h"
#include "platform/registry/CodecKey.h"
#include "tests/support/ScopedTempFolder.h"
#include "tests/support/StreamFileCheck.h"
#include "tests/window/WindowTestSupport.h"

namespace halvora::window_test {
namespace {

void Click(QWidget* dialog, const char* button) {
    auto* b = dialog->findChild<QPushButton*>(button);
    ASSERT_NE(b, nullptr) << button;
    b->click();
}

void ChooseFile(const std::filesystem::path& file) {
    OnNextModalDialog([file](QWidget* w) {
        auto* chooser = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(chooser, nullptr);
        chooser->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(file.string()));
        static_cast<QDialog*>(chooser)->accept();
    });
}

class MainWindowButtons : public ::testing::Test {
protected:
    HostOptions Broadcast() {
        HostOptions options;
        options.test_tone = true;
        options.test_pattern = true;
        options.camera = 0;
        return options;
    }
    WindowFixture fixture;
    test::ScopedTempFolder files;
};

TEST_F(MainWindowButtons, ARecordingMadeFromTheWindowIsSentBackToAConnectedViewer) {
    TForm1& form = fixture.Open(Broadcast());
    auto viewer = fixture.OpenStream("audiovideo", "127.0.0.1");
    const auto file = files.Path() / "show.str";

    bool recorder_opened = false;
    OnNextModalDialog([&](QWidget* w) {
        recorder_opened = dynamic_cast<TForm3*>(w) != nullptr;
        ChooseFile(file);
        Click(w, "SpeedButton12");
        ServeFor(2s);
        Click(w, "SpeedButton13");
        Click(w, "spSkinButton1");
    });
    form.findChild<QPushButton*>("SpeedButton12")->click();
    ASSERT_TRUE(recorder_opened);
    EXPECT_FALSE(fixture.Host().Recording());
    const auto records = test::ReadStreamFileRecords(file);
    ASSERT_GE(records.size(), 10u);

    // Sent back: the viewer gets the file's records, in the file's order.
    bool sender_opened = false;
    bool received = false;
    OnNextModalDialog([&](QWidget* w) {
        sender_opened = dynamic_cast<TForm5*>(w) != nullptr;
        ChooseFile(file);
        Click(w, "SpeedButton11");
        const std::size_t before = StreamPackets(viewer->Received()).size();
        Click(w, "SpeedButton17");
        received =
            viewer->WaitFor([](std::chrono::milliseconds d) { ServeFor(d); },
                            [&](const std::string& r) { return StreamPackets(r).size() >= before + 40; }, kPatience);
        Click(w, "spSkinButton2");
    });
    form.findChild<QPushButton*>("SpeedButton13")->click();
    ASSERT_TRUE(sender_opened);
    ASSERT_TRUE(received);
    EXPECT_FALSE(fixture.Host().Sending());

    const auto packets = StreamPackets(viewer->Received());
    std::size_t at = 0;
    while (at < packets.size() &&
           !(packets[at].payload == std::string(records[0].payload.begin(), records[0].payload.end()) &&
             packets[at].kind == records[0].kind)) {
        ++at;
    }
    ASSERT_LT(at, packets.size()) << "the file's first record never arrived";
    for (std::size_t i = 0; i < 10; ++i) {
        ASSERT_LT(at + i, packets.size());
        EXPECT_EQ(packets[at + i].payload, std::string(records[i].payload.begin(), records[i].payload.end()))
            << "record " << i;
        EXPECT_EQ(packets[at + i].kind, records[i].kind);
        EXPECT_EQ(packets[at + i].key, records[i].key);
    }
}

TEST_F(MainWindowButtons, OptionsStoresTheBitrateAndThePictureGoesOnFromANewKeyFrame) {
    // OK stores the chosen language too, so one must be listed.
    std::filesystem::create_directories(fixture.Folder() / "Languages");
    std::ofstream(fixture.Folder() / "Languages" / "english.lng") << "[Language]\nLang=English\n";
    // Key frames far apart, so that a key frame soon after the apply can only
    // be the reopened compressor's first frame.
    CodecKey().WriteInteger("Max Keyframe Interval", 500);
    TForm1& form = fixture.Open(Broadcast());
    auto viewer = fixture.OpenStream("audiovideo", "127.0.0.1");
    const auto serve = [](std::chrono::milliseconds d) { ServeFor(d); };
    const auto video_count = [](const std::string& r) {
        int n = 0;
        for (const auto& p : StreamPackets(r))
            n += p.kind == pkVideo ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(viewer->WaitFor(
        serve, [&](const std::string& r) { return video_count(r) >= 3; }, kPatience));

    bool options_opened = false;
    OnNextModalDialog([&](QWidget* w) {
        options_opened = dynamic_cast<TForm2*>(w) != nullptr;
        w->findChild<QLineEdit*>("Edit2")->setText("400");
        Click(w, "spSkinButton1");
    });
    form.findChild<QPushButton*>("SpeedButton14")->click();
    ASSERT_TRUE(options_opened);
    EXPECT_EQ(CodecKey().ReadInteger("Bitrate"), 400000);
    EXPECT_TRUE(fixture.Host().CaptureTimerRunning());

    // The compressor was opened again: its first frame is a key frame, and
    // the picture goes on.
    viewer->Poll();
    const std::size_t from = StreamPackets(viewer->Received()).size();
    ASSERT_TRUE(viewer->WaitFor(
        serve, [&](const std::string& r) { return StreamPackets(r).size() >= from + 12; }, kPatience));
    std::vector<Packet> after;
    const auto packets = StreamPackets(viewer->Received());
    for (std::size_t i = from; i < packets.size(); ++i) {
        if (packets[i].kind == pkVideo)
            after.push_back(packets[i]);
    }
    // Frames queued before the apply may still arrive after it: they wait up to
    // the wake delay for the batched wake-up. So a few frames of the old
    // compressor may come first, then the new one's key frame.
    ASSERT_GE(after.size(), 4u);
    const auto first_key = std::find_if(after.begin(), after.end(), [](const Packet& p) { return p.key == 1; });
    ASSERT_NE(first_key, after.end()) << "no key frame in " << after.size() << " frames after the apply";
    EXPECT_LE(first_key - after.begin(), 3) << "the key frame came only after older frames than one wake-up holds";
}

}  // namespace
}  // namespace halvora::window_test
