/*
 * Drives the File sender dialog (TForm5) over a running broadcast. SetUp writes two files of three
 * records each, and Open makes the dialog and finds its controls by object name. Browse answers
 * the file chooser that the browse button opens. Viewers are raw HTTP clients on the host's port,
 * and Letters maps the records they receive back to A, B and C, so order and looping can be
 * checked. TearDown destroys the dialog before the fixture closes the host.
 */
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <optional>
#include <ostream>

#include "app/TForm5.h"
#include "common/PacketHeader.h"
#include "common/ProcessClock.h"
#include "platform/registry/CodecKey.h"
#include "recording/CVideo.h"
#include "tests/dialogs/DialogsFixture.h"
#include "tests/pump/PumpTestSupport.h"

namespace halvora::dialogs_test {
namespace {

using pump_test::MediaPackets;
using pump_test::Packet;
using pump_test::Pattern;

class FileSenderDialog : public DialogsFixture {
protected:
    void SetUp() override {
        DialogsFixture::SetUp();
        // A file of three records: A, B, C; the two frames a stamp of 125 ms
        // apart (the sound record is no Ogg page, so it has none).
        a = Pattern(700, 1);
        // The first four bytes of A and C hold their stamps: 1000 and 1125, so the file's two
        // frames are 125 ms apart.
        PutLe32(reinterpret_cast<std::uint8_t*>(a.data()), 1000);
        b = Pattern(300, 2);
        c = Pattern(500, 3);
        PutLe32(reinterpret_cast<std::uint8_t*>(c.data()), 1125);
        // Both files hold the same records, so choosing the second one changes only the name that
        // is sent and stored.
        WriteFile(Dir() / "abc.str");
        WriteFile(Dir() / "other.str");
    }
    void WriteFile(const std::filesystem::path& file) {
        CVideo writer(file.string(), CVideo::Mode::Write);
        // A is the only record marked as a key, and B is the only sound record; Letters tells the
        // three apart by exactly these marks and by their bytes.
        writer.WriteRecord(static_cast<std::uint32_t>(a.size()), reinterpret_cast<const std::uint8_t*>(a.data()), 1,
                           pkVideo);
        writer.WriteRecord(static_cast<std::uint32_t>(b.size()), reinterpret_cast<const std::uint8_t*>(b.data()), 0,
                           pkAudio);
        writer.WriteRecord(static_cast<std::uint32_t>(c.size()), reinterpret_cast<const std::uint8_t*>(c.data()), 0,
                           pkVideo);
    }
    void Open() {
        dialog = std::make_unique<TForm5>(*host);
        dialog->show();
        browse = dialog->findChild<QPushButton*>("SpeedButton11");
        start = dialog->findChild<QPushButton*>("SpeedButton17");
        stop = dialog->findChild<QPushButton*>("SpeedButton18");
        name = dialog->findChild<QLineEdit*>("LabeledEdit1");
        // A control renamed in the dialog shows up here as a failed assertion instead of as a null
        // pointer later on.
        ASSERT_TRUE(browse && start && stop && name);
    }
    void Browse(const std::filesystem::path& file) {
        WhenModal<QFileDialog>([file](QFileDialog* chooser) {
            // Typed rather than selectFile(): a selection made before the
            // dialog's worker thread has listed the folder can be lost, and
            // accept() then opens the folder instead of closing.
            chooser->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(file.string()));
            static_cast<QDialog*>(chooser)->accept();
        });
        browse->click();
    }
    // Empty while no start has stored a file name, which the missing-file test relies on.
    std::optional<std::string> FileSend() { return CodecKey().Store().ReadString(kCodecKeyPath, "FileSend"); }
    // True when the pump is back on the live picture (LiveVideo equals 1) and the live sound, and
    // the host is not sending a file.
    bool Live() const { return host->Pump().LiveVideo == 1 && host->Pump().LiveAudio && !host->Sending(); }
    // The records of the file among what a viewer got, as letters (a frame's
    // stamp is moved onto the program's clock, so the bytes after it count).
    std::string Letters(const std::vector<Packet>& packets) const {
        const auto same_frame = [](const std::string& got, const std::string& sent) {
            // The sizes must match, and so must all bytes from offset 4 on; the first four bytes
            // are skipped because the stamp is rewritten in transit. For A, only bytes 4 to 699
            // are compared.
            return got.size() == sent.size() && got.compare(4, std::string::npos, sent, 4) == 0;
        };
        std::string out;
        for (const auto& p : packets) {
            if (p.kind == pkVideo && p.key == 1 && same_frame(p.payload, a))
                out += 'A';
            // B has no stamp, so it must arrive unchanged in every byte.
            if (p.payload == b && p.kind == pkAudio && p.key == 0)
                out += 'B';
            if (p.kind == pkVideo && p.key == 0 && same_frame(p.payload, c))
                out += 'C';
        }
        return out;
    }
    std::unique_ptr<spine::Client> Viewer(const char* target) {
        auto client = std::make_unique<spine::Client>(host->ListeningPort());
        // Asks for the target with an HTTP/1.0 request and turns Qt's events for up to 10 s until
        // the end of the response headers arrives, so the viewer is connected before sending
        // starts.
        client->Send(std::string("GET /") + target + " HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(client->WaitFor(
            pump, [](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }, 10s));
        return client;
    }

    std::string a, b, c;
    // The dialog goes before the owner it was made for: its destructor stops
    // what it may still have running there.
    void TearDown() override {
        dialog.reset();
        DialogsFixture::TearDown();
    }

    std::unique_ptr<TForm5> dialog;
    QPushButton* browse = nullptr;
    QPushButton* start = nullptr;
    QPushButton* stop = nullptr;
    QLineEdit* name = nullptr;
};

TEST_F(FileSenderDialog, BrowseFillsTheNameAndEnablesStart) {
    Open();
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    QStringList filters;
    // The first chooser is cancelled after its filters are read, which checks that a cancelled
    // browse leaves Start disabled.
    WhenModal<QFileDialog>([&](QFileDialog* chooser) {
        filters = chooser->nameFilters();
        chooser->reject();
    });
    browse->click();
    EXPECT_EQ(filters, QStringList{"Audio Video (*.str)"});
    EXPECT_FALSE(start->isEnabled());
    Browse(Dir() / "abc.str");
    EXPECT_EQ(name->text().toStdString(), (Dir() / "abc.str").string());
    EXPECT_TRUE(start->isEnabled());
}

TEST_F(FileSenderDialog, AMissingFileIsShownAndNothingChanges) {
    Open();
    Browse(Dir() / "abc.str");
    const std::string missing = (Dir() / "gone.str").string();
    // After a valid browse, Start is enabled, but the name now points to a file that does not
    // exist.
    name->setText(QString::fromStdString(missing));
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    // The message box is read and closed from inside its own exec(), which start->click() is
    // blocked in.
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        buttons = static_cast<int>(box->buttons().size());
        box->accept();
    });
    start->click();
    EXPECT_EQ(text.toStdString(), "The file " + missing + " does not exist.");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(Live());
    EXPECT_FALSE(host->Sending());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    // A failed start stores no file name.
    EXPECT_FALSE(FileSend().has_value());
}

TEST_F(FileSenderDialog, AudioVideoViewersGetTheFileInALoopAtItsPaceAndChatViewersNoMedia) {
    auto viewer = Viewer("audiovideo");
    auto chat = Viewer("chat");
    Open();
    Browse(Dir() / "abc.str");
    const auto started = std::chrono::steady_clock::now();
    start->click();
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_FALSE(browse->isEnabled());
    EXPECT_FALSE(name->isEnabled());
    // While the file is being sent, the live picture and sound are switched off.
    EXPECT_EQ(host->Pump().LiveVideo, 0);
    EXPECT_FALSE(host->Pump().LiveAudio);

    ASSERT_TRUE(viewer->WaitFor(
        pump, [&](const std::string&) { return Letters(MediaPackets(viewer->Body())).size() >= 10; }, 20s));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const std::string letters = Letters(MediaPackets(viewer->Body()));
    EXPECT_EQ(letters.substr(0, 10), "ABCABCABCA");
    // At the file's pace: three loops of 125 ms of picture and 125 ms of gap
    // (timers may fire a little early).
    EXPECT_GE(elapsed, 3 * 250ms * 8 / 10);
    // Poll collects what the chat viewer has received; no picture or sound packet may be among it.
    chat->Poll();
    for (const auto& p : pump_test::Packets(chat->Body())) {
        EXPECT_NE(p.kind, pkVideo);
        EXPECT_NE(p.kind, pkAudio);
    }

    stop->click();
    EXPECT_TRUE(Live());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_TRUE(browse->isEnabled());
    EXPECT_TRUE(name->isEnabled());
    // Nothing more from the file (one record may have been on its way).
    Pump(100ms);
    viewer->Poll();
    // The count taken after the first 100 ms is the baseline, and it must not grow during the next
    // 400 ms.
    const auto after_stop = Letters(MediaPackets(viewer->Body())).size();
    Pump(400ms);
    viewer->Poll();
    EXPECT_EQ(Letters(MediaPackets(viewer->Body())).size(), after_stop);
}

TEST_F(FileSenderDialog, EveryStartWritesFileSend) {
    Open();
    Browse(Dir() / "abc.str");
    start->click();
    EXPECT_EQ(FileSend(), std::optional<std::string>((Dir() / "abc.str").string()));
    stop->click();
    Browse(Dir() / "other.str");
    start->click();
    EXPECT_EQ(FileSend(), std::optional<std::string>((Dir() / "other.str").string()));
    stop->click();
    start->click();  // the same file again
    EXPECT_TRUE(host->Sending());
    // Starting again without a new browse keeps the stored name of the last file.
    EXPECT_EQ(FileSend(), std::optional<std::string>((Dir() / "other.str").string()));
}

class FileSenderClosed : public FileSenderDialog, public ::testing::WithParamInterface<CloseBy> {};

TEST_P(FileSenderClosed, StopsSendingAndRestoresTheLiveMedia) {
    Open();
    Browse(Dir() / "abc.str");
    start->click();
    ASSERT_TRUE(host->Sending());
    // Each CloseBy parameter closes the dialog in a different way, and every one of them must end
    // the sending.
    CloseDialog(dialog.get(), GetParam());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(host->Sending());
    EXPECT_TRUE(Live());
}

INSTANTIATE_TEST_SUITE_P(Ways, FileSenderClosed, kEveryWayToClose);

}  // namespace
}  // namespace halvora::dialogs_test
