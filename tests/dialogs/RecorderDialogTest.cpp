/*
 * Tests the recorder dialog (TForm3) against the fixture host. Open builds the dialog and finds
 * its start and stop buttons and its name box. StartRecording registers a WhenModal handler that
 * answers the Save dialog, then clicks start. Idle checks the three widgets and the host's
 * recording state and pump flags together. Tests pump the event loop while recording, then read
 * the file back with the stream-file helpers.
 */
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <ostream>

#include "app/TForm3.h"
#include "tests/dialogs/DialogsFixture.h"
#include "tests/support/StreamFileCheck.h"

namespace halvora::dialogs_test {
namespace {

class RecorderDialog : public DialogsFixture {
protected:
    void Open() {
        dialog = std::make_unique<TForm3>(*host);
        dialog->show();
        start = dialog->findChild<QPushButton*>("SpeedButton12");
        stop = dialog->findChild<QPushButton*>("SpeedButton13");
        name = dialog->findChild<QLineEdit*>("LabeledEdit2");
        ASSERT_NE(start, nullptr);
        ASSERT_NE(stop, nullptr);
        ASSERT_NE(name, nullptr);
    }
    // "Start record", answering the save dialog with a name typed in the
    // program folder, under the given filter.
    void StartRecording(const std::string& typed, const QString& filter = {}) {
        // typed and filter are copied in by value because the handler runs later, inside start's
        // click.
        WhenModal<QFileDialog>([this, typed, filter](QFileDialog* chooser) {
            if (!filter.isEmpty()) {
                // As the operator picks it from the file type box.
                auto* types = chooser->findChild<QComboBox*>("fileTypeCombo");
                ASSERT_NE(types, nullptr);
                const int index = types->findText(filter);
                // Sets the index and emits both signals, as an operator's pick would;
                // setCurrentIndex alone does not emit activated.
                types->setCurrentIndex(index);
                emit types->activated(index);
                emit types->textActivated(filter);
            }
            // An absolute path under the test folder, so the folder the chooser opened in does not
            // matter.
            chooser->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString((Dir() / typed).string()));
            static_cast<QDialog*>(chooser)->accept();
        });
        start->click();
    }
    // Idle only when all seven conditions hold. Either pump flag still set, or a recorder still
    // attached, counts as recording.
    bool Idle() const {
        return start->isEnabled() && !stop->isEnabled() && name->isEnabled() && !host->Recording() &&
               !host->Pump().RecordMedia && !host->Pump().RecordHeaderPages && !host->Pump().HasRecorder();
    }

    // The dialog goes before the owner it was made for: its destructor stops
    // what it may still have running there.
    void TearDown() override {
        dialog.reset();
        DialogsFixture::TearDown();
    }

    std::unique_ptr<TForm3> dialog;
    QPushButton* start = nullptr;
    QPushButton* stop = nullptr;
    QLineEdit* name = nullptr;
};

TEST_F(RecorderDialog, ShowsItsFiltersAndCancellingTheSaveDialogChangesNothing) {
    Open();
    QStringList filters;
    QString suffix;
    WhenModal<QFileDialog>([&](QFileDialog* chooser) {
        filters = chooser->nameFilters();
        suffix = chooser->defaultSuffix();
        chooser->reject();
    });
    start->click();
    // The first filter gives the default suffix "str".
    EXPECT_EQ(filters, (QStringList{"Audio Video (*.str)", "AVI (*.avi)"}));
    EXPECT_EQ(suffix, "str");
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(name->text().isEmpty());
    // Cancelling the Save dialog must not create any .str file.
    for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
        EXPECT_NE(entry.path().extension(), ".str") << entry.path();
    }
}

TEST_F(RecorderDialog, StartAndStopMoveBetweenIdleAndRecording) {
    Open();
    EXPECT_TRUE(Idle());
    StartRecording("show");
    const auto file = Dir() / "show.str";
    // "show" was typed with no suffix, and the recording is named show.str.
    EXPECT_EQ(name->text().toStdString(), file.string());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_FALSE(name->isEnabled());
    EXPECT_TRUE(host->Pump().RecordMedia);
    EXPECT_TRUE(host->Pump().RecordHeaderPages);
    EXPECT_TRUE(std::filesystem::exists(file));
    Pump(1500ms);
    stop->click();
    EXPECT_TRUE(Idle());
    const auto records = test::ReadStreamFileRecords(file);
    EXPECT_FALSE(records.empty());
    // Stopped means closed: nothing more is written.
    const auto size = std::filesystem::file_size(file);
    // Waits 500 ms and compares sizes, so any write after stop would show as growth.
    Pump(500ms);
    EXPECT_EQ(std::filesystem::file_size(file), size);
}

// A file that cannot be created (here its folder is a plain file) is said in
// a message box, and the dialog stays stopped.
TEST_F(RecorderDialog, AFileThatCannotBeCreatedIsSaidAndTheDialogStaysStopped) {
    Open();
    { std::ofstream(Dir() / "not-a-folder") << "x"; }
    QString said;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        said = box->text();
        box->accept();
    });
    // Its folder is a plain file, so creating it fails with "Not a directory".
    StartRecording("not-a-folder/show.str");
    const auto file = Dir() / "not-a-folder" / "show.str";
    EXPECT_EQ(said.toStdString(),
              "Cannot create the file " + file.string() + ": Not a directory. Nothing is recorded.");
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(name->text().isEmpty());
}

// The Save dialog opens in the user's Videos folder, then where the last
// recording was saved, not wherever another dialog was last.
TEST_F(RecorderDialog, TheSaveDialogOpensInTheVideosFolderThenWhereTheLastRecordingWent) {
    const auto videos = Dir() / "My Videos";
    std::filesystem::create_directories(videos);
    {
        // user-dirs.dirs under XDG_CONFIG_HOME names the Videos folder, which the Save dialog
        // opens in first.
        std::ofstream dirs(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs");
        dirs << "XDG_VIDEOS_DIR=\"" << videos.string() << "\"\n";
    }
    Open();
    // Opens the Save dialog, records its folder, and cancels it.
    const auto opened_in = [this] {
        QString folder;
        WhenModal<QFileDialog>([&folder](QFileDialog* chooser) {
            folder = chooser->directory().absolutePath();
            chooser->reject();
        });
        start->click();
        return folder.toStdString();
    };
    EXPECT_EQ(opened_in(), videos.string());
    const auto elsewhere = Dir() / "shows";
    std::filesystem::create_directories(elsewhere);
    StartRecording("shows/first.str");
    stop->click();
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "first.str"));
    // After a recording in shows, the next Save dialog opens there.
    EXPECT_EQ(opened_in(), elsewhere.string());
}

TEST_F(RecorderDialog, TheAviFilterWritesAStreamFileNamedAvi) {
    Open();
    StartRecording("clip", "AVI (*.avi)");
    // Picking the AVI filter names the file clip.avi. It is still read back as a stream-file
    // recording with audio records and a header set, and no clip.str is written.
    EXPECT_EQ(name->text().toStdString(), (Dir() / "clip.avi").string());
    Pump(1500ms);
    stop->click();
    const auto rec = test::ReadRecording(Dir() / "clip.avi");
    EXPECT_GT(rec.audio_records, 0);
    EXPECT_TRUE(rec.header_set_found);
    EXPECT_FALSE(std::filesystem::exists(Dir() / "clip.str"));
}

// However the dialog is closed, the recording stops and the file is closed.
class RecorderClosed : public RecorderDialog, public ::testing::WithParamInterface<CloseBy> {};

TEST_P(RecorderClosed, StopsTheRecordingAndClosesTheFile) {
    Open();
    StartRecording("show");
    ASSERT_TRUE(host->Recording());
    Pump(500ms);
    // Each way of closing from kEveryWayToClose must leave the dialog hidden and idle, and the
    // file no longer growing.
    CloseDialog(dialog.get(), GetParam());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(Idle());
    const auto size = std::filesystem::file_size(Dir() / "show.str");
    Pump(500ms);
    EXPECT_EQ(std::filesystem::file_size(Dir() / "show.str"), size);
}

INSTANTIATE_TEST_SUITE_P(Ways, RecorderClosed, kEveryWayToClose);

// With a camera: a recording made with no viewer connected holds video and
// audio, and both decode.
class RecorderWithCamera : public RecorderDialog {
protected:
    HostOptions Options() override {
        HostOptions options = RecorderDialog::Options();
        options.test_pattern = true;
        // Turns on the test pattern and camera 0, so the recording holds video as well as audio.
        options.camera = 0;
        return options;
    }
};

TEST_F(RecorderWithCamera, ARecordingWithNoViewerHoldsVideoAndAudioThatDecode) {
    // No stream is open, so the recording cannot depend on a viewer.
    ASSERT_EQ(host->Server().Streams(), 0u);
    Open();
    StartRecording("show");
    Pump(3s);
    stop->click();
    const auto rec = test::ReadRecording(Dir() / "show.str");
    EXPECT_GE(rec.video_records, 10);
    EXPECT_GT(rec.video_decoded, 0);
    EXPECT_EQ(rec.video_failed, 0);
    EXPECT_GE(rec.audio_records, 5);
    EXPECT_TRUE(rec.header_set_found);
    // No audio packet may come before the header set, and no sound may be refused on decoding.
    EXPECT_EQ(rec.audio_packets_before_headers, 0);
    EXPECT_EQ(rec.sound.refused, 0);
    EXPECT_GT(rec.sound.pcm.size(), 4000u);
}

}  // namespace
}  // namespace halvora::dialogs_test

namespace halvora::dialogs_test {
namespace {

// "Export..." after a recording: the save dialog offers MKV and MP4 beside
// the recording, the export shows its progress, and the outcome is said.
TEST_F(RecorderDialog, ExportWritesTheRecordingAsAVideoFileAndSaysSo) {
    Open();
    auto* exporter = dialog->findChild<QPushButton*>("SpeedButton19");
    ASSERT_NE(exporter, nullptr);
    StartRecording("show");
    // Export is disabled while the file is being written and enabled once recording stops.
    EXPECT_FALSE(exporter->isEnabled()) << "not while the file is being written";
    Pump(2500ms);
    stop->click();
    EXPECT_TRUE(exporter->isEnabled());

    QStringList filters;
    QString proposed;
    QString said;
    WhenModal<QFileDialog>([&](QFileDialog* chooser) {
        filters = chooser->nameFilters();
        proposed = chooser->findChild<QLineEdit*>("fileNameEdit")->text();
        auto* types = chooser->findChild<QComboBox*>("fileTypeCombo");
        ASSERT_NE(types, nullptr);
        // Index 1 is the MP4 filter; the name proposed from the first filter is show.mkv.
        types->setCurrentIndex(1);
        emit types->activated(1);
        emit types->textActivated(types->itemText(1));
        chooser->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString((Dir() / "show").string()));
        // Registered inside the chooser handler, before accept, because the outcome box only
        // appears once the chooser is accepted and the export runs.
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            said = box->text();
            box->accept();
        });
        static_cast<QDialog*>(chooser)->accept();
    });
    exporter->click();

    EXPECT_EQ(filters, (QStringList{"Matroska video (*.mkv)", "MP4 video (*.mp4)"}));
    EXPECT_EQ(proposed, "show.mkv");
    const auto out = Dir() / "show.mp4";
    EXPECT_TRUE(said.startsWith("Exported ")) << said.toStdString();
    EXPECT_TRUE(said.endsWith(QString::fromStdString(out.string()) + ".")) << said.toStdString();
    ASSERT_TRUE(std::filesystem::exists(out));
    EXPECT_GT(std::filesystem::file_size(out), 1000u);
    std::ifstream head(out, std::ios::binary);
    std::string box(8, '\0');
    head.read(box.data(), 8);
    // An MP4 file starts with a box whose type, bytes 4 to 7, is "ftyp".
    EXPECT_EQ(box.substr(4), "ftyp") << "an MP4 file";
    // No ".exporting" file may be left in the folder after the export.
    for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
        EXPECT_EQ(entry.path().string().find(".exporting"), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace halvora::dialogs_test
