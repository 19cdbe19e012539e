/*
 * Tests the Publish window (TFormPublish) over the fixture host, with no ingest answering. Each
 * test fills a row or the HLS box, clicks, and then checks the outputs listed by
 * host->Publishing(), the widgets' text and enabled state, and the PUBLISH settings. The outputs
 * belong to the host, not the window, so a window opened again shows a row that is still running.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>

#include "app/TFormPublish.h"
#include "platform/settings/SettingsFile.h"
#include "tests/dialogs/DialogsFixture.h"
#include "tests/spine/SpineSupport.h"

namespace halvora::dialogs_test {
namespace {

using namespace std::chrono_literals;

// The Publish window over a running broadcast: no ingest answers here (the
// real ingest is tested in tests/publish); the rows' verbs, states, memory and
// the HLS folder are.
class PublishDialog : public DialogsFixture {
protected:
    void Open() {
        // Replaces any earlier window; the unique_ptr destroys the previous one.
        dialog = std::make_unique<TFormPublish>(*host);
        dialog->show();
    }
    template <class W>
    W* Child(const char* name) {
        // Uses EXPECT, not ASSERT, so a missing child is reported and the caller gets nullptr.
        auto* w = dialog->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void TearDown() override {
        // The window is destroyed before the fixture's TearDown, while the host it refers to still
        // exists.
        dialog.reset();
        DialogsFixture::TearDown();
    }
    std::unique_ptr<TFormPublish> dialog;
};

TEST_F(PublishDialog, ARowStartsAndStopsItsOutputShowsItsStateAndIsRemembered) {
    Open();
    // Nothing listens on a free port, so the row's connection is refused and the output keeps
    // retrying.
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(spine::FreePort()) + "/live";
    Child<QLineEdit>("EditUrl2")->setText(QString::fromStdString(url));
    Child<QLineEdit>("EditKey2")->setText("my-key");
    EXPECT_EQ(Child<QLineEdit>("EditKey2")->echoMode(), QLineEdit::Password);
    auto* start = Child<QPushButton>("ButtonStart2");
    start->click();

    const auto outputs = host->Publishing().Outputs();
    ASSERT_EQ(outputs.size(), 1u);
    // The published address is the URL, a slash and the key.
    EXPECT_EQ(outputs[0].address, url + "/my-key");
    EXPECT_EQ(start->text(), "Stop");
    EXPECT_FALSE(Child<QLineEdit>("EditUrl2")->isEnabled());
    auto* state = Child<QLabel>("LabelState2");
    EXPECT_TRUE(PumpUntil([&] { return state->toolTip().startsWith("trying again: "); }, 20s))
        << state->toolTip().toStdString();
    EXPECT_NE(state->toolTip().indexOf("Connection refused"), -1) << state->toolTip().toStdString();
    // The key never appears in the state tooltip, even when the error is shown.
    EXPECT_EQ(state->toolTip().indexOf("my-key"), -1);
    EXPECT_EQ(Child<QLabel>("LabelState1")->text(), "not publishing");

    const SettingsFile setup = SettingsFile::Setup();
    EXPECT_EQ(setup.ReadString("PUBLISH", "Url2", ""), url);
    EXPECT_EQ(setup.ReadString("PUBLISH", "Key2", ""), "my-key");

    // Closed and opened again, the row shows what still runs.
    dialog->accept();
    // The output outlives the closed window, so the new window shows the row as running with its
    // saved URL.
    Open();
    EXPECT_EQ(Child<QLineEdit>("EditUrl2")->text().toStdString(), url);
    EXPECT_EQ(Child<QPushButton>("ButtonStart2")->text(), "Stop");
    Child<QPushButton>("ButtonStart2")->click();
    EXPECT_TRUE(host->Publishing().Outputs().empty());
    EXPECT_EQ(Child<QPushButton>("ButtonStart2")->text(), "Start");
    EXPECT_TRUE(Child<QLineEdit>("EditUrl2")->isEnabled());
}

TEST_F(PublishDialog, AnAddressThatIsNotAnIngestIsSaidAndNothingStarts) {
    Open();
    // An http address is refused with a message, and nothing is added to the outputs.
    Child<QLineEdit>("EditUrl1")->setText("http://example.org/live");
    QString said;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        said = box->text();
        box->accept();
    });
    Child<QPushButton>("ButtonStart1")->click();
    EXPECT_TRUE(said.startsWith("This address cannot be published to: ")) << said.toStdString();
    EXPECT_TRUE(host->Publishing().Outputs().empty());
    EXPECT_EQ(Child<QPushButton>("ButtonStart1")->text(), "Start");
}

TEST_F(PublishDialog, TheHlsBoxWritesIntoItsFolderAndAsksForOneFirst) {
    Open();
    auto* box = Child<QCheckBox>("CheckBoxHls");
    QString said;
    WhenModal<QMessageBox>([&](QMessageBox* message) {
        said = message->text();
        message->accept();
    });
    // With the folder box empty, clicking is refused and the box stays unchecked.
    box->click();
    EXPECT_EQ(said, "Name the folder to write HLS into first.");
    EXPECT_FALSE(box->isChecked());

    // The test tone gives sound; no camera, so only once a picture comes does
    // a segment start: the folder and the running state are what shows here.
    const auto folder = Dir() / "hls";
    Child<QLineEdit>("EditHls")->setText(QString::fromStdString(folder.string()));
    box->click();
    EXPECT_TRUE(box->isChecked());
    ASSERT_EQ(host->Publishing().Outputs().size(), 1u);
    // The folder is created once HLS runs; the test waits up to 10 s for it.
    EXPECT_TRUE(PumpUntil([&] { return std::filesystem::is_directory(folder); }, 10s));
    box->click();
    EXPECT_TRUE(host->Publishing().Outputs().empty());
    EXPECT_EQ(Child<QLabel>("LabelHlsState")->text(), "not publishing");
}

}  // namespace
}  // namespace halvora::dialogs_test
