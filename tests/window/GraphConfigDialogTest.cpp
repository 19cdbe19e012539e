// The capture graph dialog over a given device list, and how chat bytes are
// shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include "app/ChatText.h"
#include "app/TFGraphConfig.h"
#include "tests/window/WindowTestSupport.h"

namespace halvora::window_test {
namespace {

// A record as a capture component fills it, with the audio and file settings a
// confirmed dialog resets.
TGraphConfig FilledRecord(const std::string& source) {
    // Every field is set away from a default-constructed record, so the Ok test can tell which
    // fields the dialog rewrites and which come back at their defaults.
    TGraphConfig c;
    c.VideoCaptureSource = source;
    c.AudioCaptureSource = "Mic";
    c.WantPreview = true;
    c.WantBitmaps = true;
    c.WantDVAudio = true;
    c.WantCapture = true;
    c.WantAudio = true;
    c.UseTempFile = true;
    c.DoPreallocFile = true;
    c.WantAudioPreview = false;
    c.DVResolution = TGraphConfig::dvrHalf;
    c.BitmapPixelFormat = TGraphConfig::pf24bit;
    c.VideoCaptureMode = 3;
    c.CaptureFileName = "mine.avi";
    c.PreallocFileSize = 1234;
    c.VideoCompressorState = "state";
    return c;
}

// Holds what the dialog showed when it opened, read before the answer runs. The value -2 marks a
// field that was never read, which differs from the -1 a combo box reports when nothing is
// selected.
struct DialogRun {
    bool result = false;
    int preselected_source = -2;
    int preselected_dv = -2;
    bool preview_checked = false;
};

// The handler is registered first because EditGraphConfig opens the modal dialog and returns only
// once the handler's answer has closed it. The device lister returns a copy of devices, and run is
// captured by reference because it outlives the handler's call.
DialogRun Edit(TGraphConfig& config, std::vector<std::string> devices, std::function<void(TFGraphConfig&)> answer) {
    DialogRun run;
    OnNextModalDialog([&run, answer = std::move(answer)](QWidget* dialog) {
        auto& d = dynamic_cast<TFGraphConfig&>(*dialog);
        run.preselected_source = d.cbVSources->currentIndex();
        run.preselected_dv = d.cbDVResolution->currentIndex();
        run.preview_checked = d.cbWantPreview->isChecked();
        answer(d);
    });
    // The tests expect true after Ok and false after Cancel.
    run.result = EditGraphConfig(config, nullptr, [devices] { return devices; });
    return run;
}

// Ok and Cancel are the dialog's two buttons, in the roles the tests below give them.
void Ok(TFGraphConfig& d) { d.spSkinButton1->click(); }
void Cancel(TFGraphConfig& d) { d.spSkinButton2->click(); }

TEST(CaptureDialog, PreselectsTheRecordsDeviceAndResolution) {
    TGraphConfig config = FilledRecord("Cam B");
    const DialogRun run = Edit(config, {"Cam A", "Cam B"}, Cancel);
    EXPECT_EQ(run.preselected_source, 1);
    EXPECT_EQ(run.preselected_dv, TGraphConfig::dvrHalf);  // "Half"
    EXPECT_TRUE(run.preview_checked);
}

// With {"Other", "Cam", "Cam"} the expected index is 1, not 2, so the match stops at the first
// equal name.
TEST(CaptureDialog, OfTwoDevicesWithOneNameTheFirstIsPreselected) {
    TGraphConfig config = FilledRecord("Cam");
    EXPECT_EQ(Edit(config, {"Other", "Cam", "Cam"}, Cancel).preselected_source, 1);
}

// A device that is not in the list leaves the combo at -1, and confirming with nothing selected
// writes an empty source instead of keeping "Gone".
TEST(CaptureDialog, AnUnpluggedDeviceIsNotSelectedAndOkGivesAnEmptySource) {
    TGraphConfig config = FilledRecord("Gone");
    const DialogRun run = Edit(config, {"Cam A"}, Ok);
    EXPECT_EQ(run.preselected_source, -1);
    EXPECT_TRUE(run.result);
    EXPECT_EQ(config.VideoCaptureSource, "");
}

// The dialog's controls are changed before Cancel, so the test also proves that those edits never
// reach the record.
TEST(CaptureDialog, CancelLeavesTheRecordAsTheCallerFilledIt) {
    TGraphConfig config = FilledRecord("Cam A");
    const TGraphConfig before = config;
    EXPECT_FALSE(Edit(config, {"Cam A"}, [](TFGraphConfig& d) {
                     d.cbDVResolution->setCurrentIndex(TGraphConfig::dvrFull);
                     d.cbWantDVAudio->setChecked(false);
                     Cancel(d);
                 }).result);
    EXPECT_EQ(config, before);
}

// The expected record starts from defaults, so the audio, capture, file and compressor values that
// FilledRecord set must come back cleared. Only the fields the dialog shows survive.
TEST(CaptureDialog, OkRewritesTheRecordFromTheDialogOverAClearedOne) {
    TGraphConfig config = FilledRecord("Cam A");
    EXPECT_TRUE(Edit(config, {"Cam A", "Cam B"}, [](TFGraphConfig& d) {
                    d.cbVSources->setCurrentIndex(1);
                    d.cbDVResolution->setCurrentIndex(TGraphConfig::dvrFull);
                    d.cbWantDVAudio->setChecked(false);
                    Ok(d);
                }).result);
    TGraphConfig expected;  // cleared
    expected.VideoCaptureSource = "Cam B";
    expected.DVResolution = TGraphConfig::dvrFull;
    expected.WantPreview = true;  // shown, not changeable: carried over
    expected.WantBitmaps = true;
    expected.WantDVAudio = false;
    expected.BitmapPixelFormat = TGraphConfig::pf24bit;
    EXPECT_EQ(config, expected);
}

// The dialog is built directly, without EditGraphConfig, to inspect its widgets. The names are the
// ones the other tests and the screenshot program look up with findChild.
TEST(CaptureDialog, HasItsComponentsWithThePreviewAndFormatFixed) {
    TFGraphConfig dialog(nullptr, [] { return std::vector<std::string>{"Cam A", "Cam B"}; });
    EXPECT_EQ(dialog.windowTitle(), "Capture graph configuration");
    EXPECT_EQ(dialog.cbVSources->count(), 2);
    EXPECT_FALSE(dialog.cbWantPreview->isEnabled());
    EXPECT_FALSE(dialog.cbWantBitmaps->isEnabled());
    EXPECT_TRUE(dialog.cbWantDVAudio->isEnabled());
    EXPECT_FALSE(dialog.cbPixelFormat->isEnabled());
    EXPECT_EQ(dialog.cbDVResolution->itemText(3), "Quater");
    EXPECT_EQ(dialog.cbPixelFormat->itemText(8), "pfCustom");
    for (const char* name :
         {"cbWantPreview", "cbWantBitmaps", "cbWantDVAudio", "spSkinGroupBox1", "Label2", "cbVSources", "Label3",
          "cbDVResolution", "Label5", "Label4", "cbPixelFormat", "spSkinButton1", "spSkinButton2"}) {
        EXPECT_NE(dialog.findChild<QWidget*>(name), nullptr) << name;
    }
}

TEST(CaptureDialog, AFailingDeviceListOpensAnEmptyList) {
    // A lister that throws still gives a dialog that opens, with no devices listed.
    TFGraphConfig dialog(nullptr, []() -> std::vector<std::string> { throw std::runtime_error("no devices"); });
    EXPECT_EQ(dialog.cbVSources->count(), 0);
}

struct TextCase {
    const char* name;
    std::string bytes;
    QString shown;
};

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ChatDisplay : public ::testing::TestWithParam<TextCase> {};

TEST_P(ChatDisplay, ShowsUtf8WhereValidElseWindows1251) {
    EXPECT_EQ(ChatTextForDisplay(GetParam().bytes), GetParam().shown);
}

// The last argument names each instance after TextCase::name, so a failure reads as, for example,
// Texts/ChatDisplay.Cp1251Cyrillic.
INSTANTIATE_TEST_SUITE_P(
    Texts, ChatDisplay,
    ::testing::Values(TextCase{"Ascii", "ann: hi", "ann: hi"},
                      TextCase{"Utf8Cyrillic", "\xD0\xBF\xD1\x80\xD0\xB8", QString::fromUtf8("при")},
                      TextCase{"Cp1251Cyrillic", "\xCF\xF0\xE8\xE2\xE5\xF2", QString::fromUtf8("Привет")},
                      TextCase{"Cp1251YoAndPunctuation", "\xA8\xB8\x85\x96", QString::fromUtf8("Ёё…–")},
                      TextCase{"TruncatedUtf8IsNotUtf8", "ab\xD0", QString::fromUtf8("abР")},
                      TextCase{"Empty", "", QString()}),
    [](const auto& info) { return std::string(info.param.name); });

// Typed text goes out as UTF-8, not in the windows-1251 that the display falls back to.
TEST(ChatInput, IsSentAsUtf8) { EXPECT_EQ(ChatTextFromInput(QString::fromUtf8("ёж")), "\xD1\x91\xD0\xB6"); }

}  // namespace
}  // namespace halvora::window_test
