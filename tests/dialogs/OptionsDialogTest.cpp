/*
 * Drives the Options dialog (TForm2) directly over the fixture's running host, without the main
 * window. Open reads the codec values first and hands them to the dialog, so the dialog always
 * starts from what the registry holds. Each test edits boxes, clicks OK or Cancel, and then checks
 * three stores: the codec registry key through Stored, the settings file through Setting, and the
 * host's listening port. Parameterised suites cover how a stored bitrate is shown and written
 * back, and which inputs OK refuses. Other tests cover languages, template mode, skins, a missing
 * codec value and a port given on the command line.
 */
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>

#include <optional>
#include <ostream>

#include "app/TForm2.h"
#include "app/TForm3.h"
#include "app/TForm5.h"
#include "platform/registry/CodecKey.h"
#include "platform/settings/SettingsFile.h"
#include "tests/dialogs/DialogsFixture.h"
#include "tests/support/FileBytes.h"

namespace halvora::dialogs_test {
namespace {

using test::WriteFileBytes;

class OptionsDialog : public DialogsFixture {
protected:
    // The language files must exist before any test calls Open, because the dialog lists them when
    // it is built. Only files with a Lang entry are offered. german.lng also carries captions for
    // Form2, Form3 and Form5, which the language test reads back.
    void SetUp() override {
        DialogsFixture::SetUp();
        const auto languages = Home() / "Languages";
        WriteFileBytes(languages / "english.lng", "[Language]\nLang=English\n");
        WriteFileBytes(languages / "german.lng",
                       "[Language]\nLang=Deutsch\n[Form2]\nCaption=Optionen...\nLabel1=Kodierungsbitrate\n"
                       "[Form3]\nCaption=Aufnahme\n[Form5]\nCaption=Dateisender\n");
        WriteFileBytes(languages / "draft.lng", "[Form2]\nCaption=Entwurf\n");  // no Lang: not offered
    }
    // The dialog as the Options button makes it, shown without a modal loop.
    void Open() {
        std::string error;
        // ReadCodecValues fills error when it returns nothing, so a failed read shows its reason
        // in the assertion.
        const auto opened = host->ReadCodecValues(error);
        ASSERT_TRUE(opened.has_value()) << error;
        // The callback only records the file name the dialog asks to apply, so the skin test can
        // see the request without any real styling.
        dialog = std::make_unique<TForm2>(*host, *opened, [this](const std::string& f) { applied_skin = f; });
        dialog->show();
        edit2 = dialog->findChild<QLineEdit*>("Edit2");
        slider = dialog->findChild<QSlider*>("TrackBar1");
        port = dialog->findChild<QLineEdit*>("LabeledEdit3");
        languages = dialog->findChild<QComboBox*>("spSkinComboBox1");
        ok = dialog->findChild<QPushButton*>("spSkinButton1");
        cancel = dialog->findChild<QPushButton*>("spSkinButton2");
        ASSERT_TRUE(edit2 && slider && port && languages && ok && cancel);
    }
    std::int32_t Stored(const char* value) { return CodecKey().ReadInteger(value); }
    // Gives "(none)" for an absent key, so a test can tell "never written" apart from any stored
    // value.
    std::string Setting(const char* key) { return SettingsFile::Setup().ReadString("SETTINGS", key, "(none)"); }
    // The operator picks a language from the box.
    void Choose(int index) {
        // setCurrentIndex does not emit activated, so the signal is emitted by hand to act as the
        // operator. The language test relies on this: selecting at show does not count as a
        // choice, but this does.
        languages->setCurrentIndex(index);
        emit languages->activated(index);
    }

    std::unique_ptr<TForm2> dialog;
    QLineEdit* edit2 = nullptr;
    QSlider* slider = nullptr;
    QLineEdit* port = nullptr;
    QComboBox* languages = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    std::string applied_skin;
};

// stored and stored_after_ok are registry values. slider and shown are the dialog's figures, a
// thousandth of those. For example, 300000 shows as 300 and OK writes 300000 back.
struct BitrateCase {
    const char* name;
    std::uint32_t stored;
    int slider;
    const char* shown;
    const char* typed;  // nullptr: left as shown
    std::int32_t stored_after_ok;
};
// Lets gtest print a case by its name.
void PrintTo(const BitrateCase& c, std::ostream* os) { *os << c.name; }

class OptionsBitrate : public OptionsDialog, public ::testing::WithParamInterface<BitrateCase> {};

// Each case seeds the registry, opens the dialog, optionally types, and clicks OK. The interval
// stays at the 10 seeded by the fixture. The capture timer must be running again after the apply.
TEST_P(OptionsBitrate, SliderEdit2AndWhatOkStores) {
    const auto& c = GetParam();
    env.SetCodecValue("Bitrate", c.stored);
    Open();
    EXPECT_EQ(slider->value(), c.slider);
    EXPECT_EQ(edit2->text().toStdString(), c.shown);
    if (c.typed != nullptr)
        edit2->setText(c.typed);
    ok->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(Stored("Bitrate"), c.stored_after_ok);
    EXPECT_EQ(Stored("Max Keyframe Interval"), 10);
    EXPECT_TRUE(host->CaptureTimerRunning());
}

// Four cases. 1234567 is clamped to 800 on the slider, so OK stores 800000. A typed 2000 is stored
// as 2000000 even though it is past the slider's range. 500 shows as 1, so OK stores 1000. The
// last argument names each instance after its name field.
INSTANTIATE_TEST_SUITE_P(Cases, OptionsBitrate,
                         ::testing::Values(BitrateCase{"Kept", 300000, 300, "300", nullptr, 300000},
                                           BitrateCase{"ClampedBySlider", 1234567, 800, "800", nullptr, 800000},
                                           BitrateCase{"TypedBeyondSlider", 20000, 20, "20", "2000", 2000000},
                                           BitrateCase{"BelowSlider", 500, 1, "1", nullptr, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OptionsDialog, AnEditedKeyFrameIntervalIsStored) {
    Open();
    // spSkinEdit2 is the key frame interval box, in the same units the registry stores.
    dialog->findChild<QLineEdit*>("spSkinEdit2")->setText("30");
    ok->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(Stored("Max Keyframe Interval"), 30);
}

// Beside the bitrate asked for, the dialog shows what the codec sends, kept
// up to date while it is open.
TEST_F(OptionsDialog, ShowsTheVideoRateActuallySent) {
    // Once more than a second has been sampled (however busy the machine).
    for (int i = 0; i < 150 && !host->VideoKbitPerSecond(); ++i) {
        Pump(100ms);
    }
    // The loop above waits at most 150 × 100 ms = 15 s for the host to report a rate. The label is
    // only checked once the host has one.
    ASSERT_TRUE(host->VideoKbitPerSecond().has_value());
    Open();
    auto* rate = dialog->findChild<QLabel*>("LabelVideoRate");
    ASSERT_NE(rate, nullptr);
    EXPECT_TRUE(rate->text().startsWith("Video sent now: ")) << rate->text().toStdString();
    EXPECT_TRUE(rate->text().endsWith(" Kbps (the last 10 s)")) << rate->text().toStdString();
}

TEST_F(OptionsDialog, MovingTheSliderWritesEdit2) {
    Open();
    // Moving the slider writes Edit2 in the same units, with no conversion: 456 becomes "456".
    slider->setValue(456);
    EXPECT_EQ(edit2->text(), "456");
}

// A null field leaves its box as the dialog opened it. focused names the box that should hold
// focus after the refusal; null skips that check.
struct RefusedCase {
    const char* name;
    const char* bitrate;
    const char* port;
    const char* interval = nullptr;
    const char* focused = nullptr;  // the box to mend
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class OptionsRefused : public OptionsDialog, public ::testing::WithParamInterface<RefusedCase> {};

// After the refusal the dialog stays visible, and none of the four stores changes. The bitrate
// stays at the seeded 20000, the language stays unset, the port stays the same and the interval
// stays at 10.
TEST_P(OptionsRefused, KeepsTheDialogOpenWithAMessageAndStoresNothing) {
    Open();
    const int listening = host->ListeningPort();
    if (GetParam().bitrate != nullptr)
        edit2->setText(GetParam().bitrate);
    if (GetParam().port != nullptr)
        port->setText(GetParam().port);
    if (GetParam().interval != nullptr)
        dialog->findChild<QLineEdit*>("spSkinEdit2")->setText(GetParam().interval);
    QString message;
    // Registered before the click, because the message box runs its own modal loop inside OK's
    // handler.
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        message = box->text();
        box->accept();
    });
    ok->click();
    EXPECT_FALSE(message.isEmpty());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(Stored("Bitrate"), 20000);
    EXPECT_EQ(Setting("LanguageFileName"), "(none)");
    EXPECT_EQ(host->ListeningPort(), listening);
    EXPECT_EQ(Stored("Max Keyframe Interval"), 10);
    if (GetParam().focused != nullptr) {
        EXPECT_EQ(dialog->focusWidget(), dialog->findChild<QLineEdit*>(GetParam().focused));
    }
}

// Port 70000 lies above the 16-bit port range. The interval cases test 0 and 1001 from outside the
// range, and only these cases check which box has focus.
INSTANTIATE_TEST_SUITE_P(Inputs, OptionsRefused,
                         ::testing::Values(RefusedCase{"BitrateNotANumber", "fast", nullptr},
                                           RefusedCase{"BitrateZero", "0", nullptr},
                                           RefusedCase{"PortTooHigh", nullptr, "70000"},
                                           RefusedCase{"PortEmpty", nullptr, ""},
                                           RefusedCase{"IntervalZero", nullptr, nullptr, "0", "spSkinEdit2"},
                                           RefusedCase{"IntervalTooLong", nullptr, nullptr, "1001", "spSkinEdit2"},
                                           RefusedCase{"IntervalNotANumber", nullptr, nullptr, "often", "spSkinEdit2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OptionsDialog, ANewPortDropsTheViewerAndServesOnTheNewPort) {
    const int old_port = host->ListeningPort();
    // The viewer asks for the stream on the old port and waits for the end of the response header,
    // so it is a live connection when OK is clicked.
    spine::Client viewer(old_port);
    viewer.Send("GET /audiovideo HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(viewer.WaitFor(
        pump, [](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }, 10s));
    Open();
    const int new_port = spine::FreePort();
    port->setText(QString::number(new_port));
    ok->click();
    // Applying a new port closes the connected viewer. The server then listens on the new port,
    // and the registry stores it.
    EXPECT_TRUE(viewer.WaitForEof(pump, 10s));
    EXPECT_EQ(host->ListeningPort(), new_port);
    EXPECT_TRUE(spine::PortAccepts(new_port));
    EXPECT_EQ(Stored("PortNumber"), new_port);
}

TEST_F(OptionsDialog, ListsLanguagesByNameAndAChoiceStandsAfterCancel) {
    Open();
    // draft.lng has no Lang entry, so only two names are listed, in the order english, then
    // German.
    ASSERT_EQ(languages->count(), 2);  // draft.lng has no Lang
    EXPECT_EQ(languages->itemText(0), "English");
    EXPECT_EQ(languages->itemText(1), "Deutsch");
    EXPECT_EQ(languages->currentIndex(), 0);  // english.lng, the default
    EXPECT_EQ(Setting("LanguageFileName"), "(none)") << "selecting at show is not a choice";
    Choose(1);
    EXPECT_EQ(Setting("LanguageFileName"), "german.lng");
    cancel->click();
    // A language choice is written when it is made, so Cancel does not undo it. The bitrate is
    // left alone.
    EXPECT_EQ(Setting("LanguageFileName"), "german.lng");
    EXPECT_EQ(Stored("Bitrate"), 20000);
}

TEST_F(OptionsDialog, ANameDifferingOnlyInLetterCaseSelectsTheFirstEntry) {
    // The stored name differs from german.lng only in letter case. The dialog falls back to the
    // first entry, and OK writes english.lng.
    SettingsFile::Setup().WriteString("SETTINGS", "LanguageFileName", "German.lng");
    Open();
    EXPECT_EQ(languages->currentIndex(), 0);
    ok->click();
    EXPECT_EQ(Setting("LanguageFileName"), "english.lng");
}

TEST_F(OptionsDialog, TheDialogsTakeTheirTextsFromTheCurrentLanguage) {
    SettingsFile::Setup().WriteString("SETTINGS", "LanguageFileName", "german.lng");
    Open();
    EXPECT_EQ(dialog->windowTitle(), "Optionen...");
    EXPECT_EQ(dialog->findChild<QLabel*>("Label1")->text(), "Kodierungsbitrate");
    // The German file has no Label2 entry, so the built-in text stays.
    EXPECT_EQ(dialog->findChild<QLabel*>("Label2")->text(), "Key Frame Interval");  // built in
    EXPECT_EQ(languages->currentIndex(), 1);
    // The recorder and file sender dialogs take the current language when shown, so their titles
    // come from the German file too.
    TForm3 recorder(*host);
    recorder.show();
    EXPECT_EQ(recorder.windowTitle(), "Aufnahme");
    TForm5 sender(*host);
    sender.show();
    EXPECT_EQ(sender.windowTitle(), "Dateisender");
}

TEST_F(OptionsDialog, TemplateModeWritesTheBuiltInTexts) {
    // With LanguageFileNameR set to "1", showing each dialog writes its built-in texts into
    // new.lng under its form's section. The dialog itself keeps the built-in English title.
    SettingsFile::Setup().WriteString("SETTINGS", "LanguageFileName", "new.lng");
    SettingsFile::Setup().WriteString("SETTINGS", "LanguageFileNameR", "1");
    Open();
    TForm3 recorder(*host);
    recorder.show();
    TForm5 sender(*host);
    sender.show();
    const SettingsFile written(Home() / "Languages" / "new.lng");
    EXPECT_EQ(written.ReadString("Form2", "Caption", ""), "Options...");
    EXPECT_EQ(written.ReadString("Form2", "spSkinButton3", ""), "Skin");
    EXPECT_EQ(written.ReadString("Form3", "SpeedButton13", ""), "Stop record");
    EXPECT_EQ(written.ReadString("Form5", "SpeedButton11", ""), "Browse...");
    EXPECT_EQ(dialog->windowTitle(), "Options...");
}

TEST_F(OptionsDialog, AChosenSkinIsAppliedAtOnceAndStoredOnlyByOk) {
    const auto skin = Home() / "Skins" / "dark.skn";
    WriteFileBytes(skin, "compressed style sheet");
    Open();
    QString folder;
    WhenModal<QFileDialog>([&](QFileDialog* chooser) {
        folder = chooser->directory().absolutePath();
        chooser->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(skin.string()));
        static_cast<QDialog*>(chooser)->accept();
    });
    dialog->findChild<QPushButton*>("spSkinButton3")->click();
    // The skin chooser opens in the Skins folder under the home folder.
    EXPECT_EQ(folder.toStdString(), (Home() / "Skins").string());
    EXPECT_EQ(applied_skin, skin.string());
    // A picked skin is applied at once through the callback and the host. SKIN in the settings is
    // written only when a later dialog is closed with OK.
    EXPECT_EQ(host->SkinFileName(), skin.string());
    cancel->click();
    EXPECT_EQ(Setting("SKIN"), "(none)");
    Open();
    ok->click();
    EXPECT_EQ(Setting("SKIN"), skin.string());
}

// Opening needs all three codec values: a missing one is an error message and
// no dialog.
TEST_F(OptionsDialog, AMissingCodecValueIsAnErrorMessageAndNoDialog) {
    // The running host is closed and dropped. The bare environment then sets only Bitrate and
    // PortNumber, leaving Max Keyframe Interval missing.
    host->FormClose();
    host.reset();
    test::CodecTestEnvironment bare;
    bare.SetCodecValue("Bitrate", 20000);
    bare.SetCodecValue("PortNumber", 80);
    BroadcastHost unstarted(*main_thread, *main_thread, HostOptions{});
    QString message;
    bool options_shown = false;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        message = box->text();
        options_shown = dynamic_cast<TForm2*>(box->parentWidget()) != nullptr;
        box->accept();
    });
    // With a codec value missing, RunOptionsDialog returns Rejected. Its message names the missing
    // value, the message box has no TForm2 parent, and no TForm2 is left among the top-level
    // widgets.
    EXPECT_EQ(TForm2::RunOptionsDialog(unstarted, nullptr), QDialog::Rejected);
    EXPECT_NE(message.indexOf("Max Keyframe Interval"), -1) << message.toStdString();
    EXPECT_FALSE(options_shown);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_EQ(dynamic_cast<TForm2*>(w), nullptr);
    }
}

}  // namespace
}  // namespace halvora::dialogs_test

namespace halvora::dialogs_test {
namespace {

// Started with --port: the dialog shows the port the server listens on, says
// that it is this run's, and OK leaves the stored port alone unless the
// operator changes it.
class OptionsWithCommandLinePort : public OptionsDialog {
protected:
    HostOptions Options() override {
        HostOptions options = OptionsDialog::Options();
        // A free port given as if on the command line, so the live port differs from the stored
        // one.
        options.port = spine::FreePort();
        return options;
    }
};

TEST_F(OptionsWithCommandLinePort, ShowsTheLivePortSaysWhyAndKeepsTheStoredOne) {
    const std::int32_t stored = Stored("PortNumber");
    Open();
    // The premise of the test: the server listens on the command-line port, not the stored one.
    ASSERT_NE(host->ListeningPort(), stored);
    EXPECT_EQ(port->text().toInt(), host->ListeningPort());
    auto* note = dialog->findChild<QLabel*>("LabelPortNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    // The note is shown and names the stored port next to the live one.
    EXPECT_TRUE(note->text().contains(QString::number(stored))) << note->text().toStdString();
    const int listening = host->ListeningPort();
    // OK with the port box unchanged moves nothing: the server stays on its port, and the stored
    // port is kept.
    ok->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(host->ListeningPort(), listening) << "an unchanged port does not move the server";
    EXPECT_EQ(Stored("PortNumber"), stored);
}

}  // namespace
}  // namespace halvora::dialogs_test
