// Every real window with the language files and skins: built-in texts, a
// partial file, template mode, the shipped Russian file (every caption fits
// its control, under the built-in and the dark skin), the skin chooser and the
// start-up skin.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <map>
#include <memory>

#include "app/LanguageFile.h"
#include "app/MessageTexts.h"
#include "app/QtTranslations.h"
#include "app/SkinApplier.h"
#include "app/SkinFile.h"
#include "app/TAboutBox.h"
#include "app/TFGraphConfig.h"
#include "app/TForm1.h"
#include "app/TForm2.h"
#include "app/TForm3.h"
#include "app/TForm5.h"
#include "app/TFormPublish.h"
#include "app/Version.h"
#include "app/WindowKeys.h"
#include "app/WindowTranslator.h"
#include "platform/settings/SettingsFile.h"
#include "tests/texts/CaptionFit.h"
#include "tests/texts/TextsTestSupport.h"
#include "tests/window/WindowTestSupport.h"

namespace halvora {
namespace {

using window_test::OnNextModalDialog;
using window_test::ServeFor;
using window_test::ServeUntil;
using window_test::WindowFixture;

// Converts by the view's own length rather than reading up to a terminator, so a string_view taken
// from a key list converts exactly even when it is not null-terminated.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The main window and every dialog, each opened once as the program opens it
// (shown, so that it looks its texts up), with the list it looks up.
class AllWindows {
public:
    // The main window is opened first because every dialog is parented to it, and the codec values
    // are read before the options dialog because its constructor takes them.
    explicit AllWindows(WindowFixture& fixture) : form_(fixture.Open()) {
        std::string error;
        const auto codec = fixture.Host().ReadCodecValues(error);
        // A failed read becomes an exception carrying the host's error text, so the test stops
        // here and no options dialog is ever built without codec values.
        if (!codec) {
            throw std::runtime_error(error);
        }
        about_ = std::make_unique<TAboutBox>(&form_);
        options_ = std::make_unique<TForm2>(fixture.Host(), *codec, TForm2::ApplySkinHook{}, &form_);
        recorder_ = std::make_unique<TForm3>(fixture.Host(), &form_);
        sender_ = std::make_unique<TForm5>(fixture.Host(), &form_);
        // The device lister is a lambda that gives one fixed name, so the dialog sees the same
        // single device on every machine.
        graph_ = std::make_unique<TFGraphConfig>(&form_, [] { return std::vector<std::string>{"USB camera"}; });
        publish_ = std::make_unique<TFormPublish>(fixture.Host(), &form_);
        for (QDialog* dialog : {static_cast<QDialog*>(about_.get()), static_cast<QDialog*>(options_.get()),
                                static_cast<QDialog*>(recorder_.get()), static_cast<QDialog*>(sender_.get()),
                                static_cast<QDialog*>(graph_.get()), static_cast<QDialog*>(publish_.get())}) {
            // Each dialog is shown without a modal loop, so the constructor returns with all six
            // open at once.
            dialog->show();
        }
        // Serves the event loop for 20 ms so that work queued by showing finishes before any test
        // reads a caption.
        ServeFor(std::chrono::milliseconds(20));
    }

    TForm1& Form() { return form_; }
    // Seven pairs, main window first, each with the key list that window looks up; the dialog
    // pointers stay owned by this object, so the pairs are valid only while it lives.
    std::vector<std::pair<QWidget*, const WindowKeyList*>> Each() {
        return {{&form_, &Form1Keys()},
                {options_.get(), &Form2Keys()},
                {recorder_.get(), &Form3Keys()},
                {sender_.get(), &Form5Keys()},
                {graph_.get(), &FGraphConfigKeys()},
                {about_.get(), &FormQuillonTMAboutKeys()},
                {publish_.get(), &FormPublishKeys()}};
    }

private:
    // A reference: the fixture owns the main window, while this object owns only the dialogs
    // below.
    TForm1& form_;
    // Dialogs are owned here even though they are parented to the main form, so they go when this
    // object does, which in each test is before the fixture that owns the form.
    std::unique_ptr<TAboutBox> about_;
    std::unique_ptr<TForm2> options_;
    std::unique_ptr<TForm3> recorder_;
    std::unique_ptr<TForm5> sender_;
    std::unique_ptr<TFGraphConfig> graph_;
    std::unique_ptr<TFormPublish> publish_;
};

// Every caption of a window, and its title, by component name.
std::map<QString, QString> Captions(const QWidget& window) {
    // The title is stored under "<title>" before any child is read; a child with that object name
    // would overwrite it.
    std::map<QString, QString> captions{{"<title>", window.windowTitle()}};
    // findChildren searches recursively, so components inside group boxes are included; unnamed
    // children are skipped, and for two children of the same name the one found last wins.
    for (const QWidget* child : window.findChildren<QWidget*>()) {
        if (!child->objectName().isEmpty()) {
            captions[child->objectName()] = CaptionOf(*child);
        }
    }
    return captions;
}

// Checks that each key's components (or the title) show texts[i].
void ExpectShows(QWidget& window, const WindowKeyList& list, const std::vector<std::string>& texts) {
    // texts is read in step with list.keys, so texts[i] must belong to keys[i] and texts must be
    // at least as long as the list.
    for (std::size_t i = 0; i < list.keys.size(); ++i) {
        const WindowKey& key = list.keys[i];
        // The caption key sets the window title and may also name components, which the inner loop
        // checks as well.
        if (key.key == kCaptionKey) {
            EXPECT_EQ(window.windowTitle(), Q(texts[i])) << list.section;
        }
        for (const std::string_view name : key.components) {
            const QWidget* component = window.findChild<QWidget*>(Q(name));
            // ASSERT returns from this helper, so once a component is missing the remaining keys
            // of the list are not checked.
            ASSERT_NE(component, nullptr) << list.section << ": " << name;
            EXPECT_EQ(CaptionOf(*component), Q(texts[i])) << list.section << ": " << name;
        }
    }
}

// Reads the shipped file directly rather than through the program, so the expectation does not
// depend on the look-up under test; an absent key yields "<missing>", which no caption shows, so
// it fails visibly, and kLanguageValueChars is passed as the length limit.
std::vector<std::string> ShippedTexts(const std::string& file, const WindowKeyList& list) {
    const SettingsFile language(test::BuiltProgramFolder() / "Languages" / file);
    std::vector<std::string> texts;
    for (const WindowKey& key : list.keys) {
        texts.push_back(language.ReadString(list.section, key.key, "<missing>", kLanguageValueChars));
    }
    return texts;
}

// Takes the folder explicitly, since these tests work in a WindowFixture's folder, and overwrites
// an existing copy so calling it twice for the same file does not fail.
void UseShippedLanguage(const std::filesystem::path& home, const std::string& file) {
    std::filesystem::create_directories(home / "Languages");
    std::filesystem::copy_file(test::BuiltProgramFolder() / "Languages" / file, home / "Languages" / file,
                               std::filesystem::copy_options::overwrite_existing);
    SettingsFile(home / "setup.ini").WriteString("SETTINGS", "LanguageFileName", file);
}

// Accepts the next message box shown and keeps its text in shown.
void AcceptNextMessageBox(QString& shown) {
    // The handler is armed here, so this must be called before the action that opens the box; a
    // dialog that is not a message box is left alone and shown keeps its value.
    OnNextModalDialog([&shown](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            shown = box->text();
            box->accept();
        }
    });
}

class WindowTexts : public ::testing::Test {
protected:
    // ApplySkin and the skin chooser set the sheet on the whole application, so it is cleared here
    // or it would carry into later tests.
    void TearDown() override { qApp->setStyleSheet(QString()); }
    WindowFixture fixture;
};

TEST_F(WindowTexts, EveryWindowHasAComponentForEachKeyItLooksUp) {
    AllWindows windows(fixture);
    for (auto [window, list] : windows.Each()) {
        // MissingComponents runs a second time only to build the failure message.
        EXPECT_TRUE(MissingComponents(*window, *list).isEmpty())
            << list->section << ": " << MissingComponents(*window, *list).join(", ").toStdString();
    }
}

// A Languages folder with no file in it: every window must show built-in texts and start-up must
// still reach listening, which the port check shows.
TEST_F(WindowTexts, AnEmptyLanguagesFolderLeavesEveryWindowBuiltIn) {
    std::filesystem::create_directories(fixture.Folder() / "Languages");
    AllWindows windows(fixture);
    for (auto [window, list] : windows.Each()) {
        ExpectShows(*window, *list, BuiltinTexts(*list));
    }
    EXPECT_EQ(windows.Form().ActiveText, "Active");
    EXPECT_EQ(windows.Form().InactiveText, "Inactive");
    // Panel 0 shows the active text and panel 4 the inactive one, so both strings reach the panels
    // and not only the form's fields.
    EXPECT_EQ(windows.Form().Panels[0].active->text(), "Active");
    EXPECT_EQ(windows.Form().Panels[4].active->text(), "Inactive");
    EXPECT_GT(fixture.Host().ListeningPort(), 0) << "start-up went on";
}

TEST_F(WindowTexts, AFileGivingOnlyLabel8ChangesTheFiveModeLabelsAndNothingElse) {
    std::map<QString, QString> builtin;
    {
        // The built-in captions come from a separate fixture in its own folder, closed at the end
        // of the block before the one under test opens.
        WindowFixture plain;
        builtin = Captions(plain.Open());
    }
    // The section is lower case, the key upper case and padded with spaces, and the value quoted;
    // the expectation keeps the spaces inside the quotes and drops the quotes themselves.
    test::WriteFileBytes(fixture.Folder() / "Languages" / "english.lng", "[form1]\n  LABEL8 = \" Mode: \"\n");
    auto expected = builtin;
    // These five labels share the Label8 key, so one value changes all of them; every other
    // caption must equal its built-in text.
    for (const char* name : {"Label8", "Label11", "Label15", "Label19", "Label23"}) {
        expected[name] = " Mode: ";
    }
    EXPECT_EQ(Captions(fixture.Open()), expected);
}

TEST_F(WindowTexts, TemplateModeWritesEveryKeyOfEveryWindowAndChangesNothingOnScreen) {
    // Both values turn template mode on; each gets its own fixture and folder, so the second run
    // starts with no fresh.lng left by the first.
    for (const char* mode : {"1", "00"}) {
        WindowFixture run;
        std::filesystem::create_directories(run.Folder() / "Languages");
        SettingsFile setup(run.Folder() / "setup.ini");
        setup.WriteString("SETTINGS", "LanguageFileName", "fresh.lng");
        setup.WriteString("SETTINGS", "LanguageFileNameR", mode);
        AllWindows windows(run);
        for (auto [window, list] : windows.Each()) {
            ExpectShows(*window, *list, BuiltinTexts(*list));
        }
        EXPECT_EQ(windows.Form().ActiveText, "Active");
        EXPECT_EQ(windows.Form().InactiveText, "Inactive");
        // The template must hold every window key and every message key, each with its built-in
        // text, even though nothing on screen changed.
        const SettingsFile written(run.Folder() / "Languages" / "fresh.lng");
        for (const WindowKeyList* list : AllWindowKeyLists()) {
            for (const WindowKey& key : list->keys) {
                EXPECT_EQ(written.ReadString(list->section, key.key, "<missing>"), key.builtin)
                    << mode << ": [" << list->section << "] " << key.key;
            }
        }
        for (const WindowKey& key : MessageKeys().keys) {
            EXPECT_EQ(written.ReadString(kMessagesSection, key.key, "<missing>", kLanguageValueChars), key.builtin)
                << mode << ": [Messages] " << key.key;
        }
        // Writing the template does not stop start-up.
        EXPECT_GT(run.Host().ListeningPort(), 0) << mode;
    }
}

// Nothing sets LanguageFileName, so the message naming english.lng shows which file is used when
// none is stored; the contacts file is never created because start-up stops at the message.
TEST_F(WindowTexts, TemplateModeThatCannotWriteStopsStartUpWithAMessage) {
    // No Languages folder to write into.
    SettingsFile setup(fixture.Folder() / "setup.ini");
    setup.WriteString("SETTINGS", "LanguageFileNameR", "1");
    QString shown;
    AcceptNextMessageBox(shown);
    fixture.Open();
    EXPECT_NE(shown.indexOf("english.lng"), -1) << shown.toStdString();
    EXPECT_FALSE(std::filesystem::exists(fixture.ContactsFile()));
}

// Russian under the built-in skin and under the dark skin: every caption of
// every window is the Russian text and fits its control.
class RussianWindows : public WindowTexts, public ::testing::WithParamInterface<const char*> {};

TEST_P(RussianWindows, EveryCaptionIsRussianAndFitsItsControl) {
    UseShippedLanguage(fixture.Folder(), "russian.lng");
    SkinStore skin;
    // An empty parameter keeps the built-in skin; any other value is loaded from the built program
    // folder's Skins.
    if (*GetParam() != '\0') {
        skin.LoadFile(test::BuiltProgramFolder() / "Skins" / GetParam());
    }
    ApplySkin(skin);
    AllWindows windows(fixture);
    for (auto [window, list] : windows.Each()) {
        ExpectShows(*window, *list, ShippedTexts("russian.lng", *list));
        // Both checks return the offending components, joined into the failure message so every
        // cut caption or overlap is listed at once.
        const QStringList cut = test::CaptionsThatDoNotFit(*window);
        EXPECT_TRUE(cut.isEmpty()) << list->section << ":\n" << cut.join("\n").toStdString();
        const QStringList over = test::ComponentsOverGroupFrames(*window);
        EXPECT_TRUE(over.isEmpty()) << list->section << ":\n" << over.join("\n").toStdString();
    }
    // Entry 13 of the main window's list is the text the active panel must show in Russian.
    EXPECT_EQ(windows.Form().Panels[0].active->text(), Q(ShippedTexts("russian.lng", Form1Keys())[13]));
}

// The same four skins with the English file, checking fit only, since English captions are the
// built-in ones.
TEST_P(RussianWindows, EnglishCaptionsFitToo) {
    UseShippedLanguage(fixture.Folder(), "english.lng");
    SkinStore skin;
    if (*GetParam() != '\0') {
        skin.LoadFile(test::BuiltProgramFolder() / "Skins" / GetParam());
    }
    ApplySkin(skin);
    AllWindows windows(fixture);
    for (auto [window, list] : windows.Each()) {
        const QStringList cut = test::CaptionsThatDoNotFit(*window);
        EXPECT_TRUE(cut.isEmpty()) << list->section << ":\n" << cut.join("\n").toStdString();
    }
}

// What the program tells the operator besides its captions is Russian too:
// a message box, the About text, the file kinds of a file dialog.
TEST_F(WindowTexts, UnderRussianTheMessagesAreRussian) {
    UseShippedLanguage(fixture.Folder(), "russian.lng");
    // Reads a Russian message straight from the shipped file and fills its placeholders in order
    // with values.
    const auto message = [](std::string_view key, std::vector<std::string> values) {
        const SettingsFile language(test::BuiltProgramFolder() / "Languages" / "russian.lng");
        return Q(FillValues(language.ReadString(kMessagesSection, key, "<missing>", kLanguageValueChars), values));
    };
    AllWindows windows(fixture);
    QString shown;
    AcceptNextMessageBox(shown);
    // Clicking the third panel's control raises a message box whose text is filled with "3".
    QTest::mouseClick(windows.Form().Panels[2].active, Qt::LeftButton);
    EXPECT_EQ(shown, message("CameraHasNoPicture", {"3"}));
    EXPECT_EQ(windows.Form().findChild<QLabel*>("Version")->text(),
              message("AboutVersion", {kProductVersion}) + '\n' + message("AboutTagline", {}));
    const auto* rate = windows.Form().findChild<QLabel*>("LabelVideoRate");
    ASSERT_NE(rate, nullptr);
    // The measured rate cannot be known ahead, so "\x01" stands as a marker and only the text
    // before it is compared; for a filled text "A\x01B" the label must start with "A", unless it
    // shows the not-measured text.
    const QString measured = message("VideoSentNow", {"\x01"});
    EXPECT_TRUE(rate->text() == message("VideoNotMeasured", {}) ||
                rate->text().startsWith(measured.left(measured.indexOf('\x01'))))
        << rate->text().toStdString();
}

// Test names are cut at the first '.' or '-', because gtest names allow neither: "" becomes
// "builtin", "dark.skn" becomes "dark" and "high-contrast.skn" becomes "high".
INSTANTIATE_TEST_SUITE_P(Skins, RussianWindows, ::testing::Values("", "dark.skn", "light.skn", "high-contrast.skn"),
                         [](const auto& info) {
                             std::string name = *info.param ? info.param : "builtin";
                             return name.substr(0, name.find_first_of(".-"));
                         });

// The Options dialog's Skin button, through the main window.
class SkinChooser : public WindowTexts {
protected:
    // Opens Options from the main window, chooses file with Skin, then closes
    // the dialog with Ok or Cancel.
    void ChooseInOptions(const std::filesystem::path& file, bool ok) {
        // Each handler is armed before the action that opens the dialog it serves: Options arms
        // the chooser's handler, then presses spSkinButton3; the chooser arms the next one, then
        // accepts.
        OnNextModalDialog([file, ok](QWidget* options) {
            OnNextModalDialog([file, ok, options](QWidget* chooser) {
                auto* dialog = qobject_cast<QFileDialog*>(chooser);
                ASSERT_NE(dialog, nullptr);
                // The typed name, not selectFile(): the dialog's file list is
                // filled by a worker thread, and a selection made before it
                // is done can be lost, leaving accept() to open the folder.
                auto* typed = dialog->findChild<QLineEdit*>("fileNameEdit");
                ASSERT_NE(typed, nullptr);
                typed->setText(QString::fromStdString(file.string()));
                // A refused skin reports itself in a message box over Options.
                OnNextModalDialog([options, ok](QWidget* next) {
                    // A refused skin puts a message box first, so it is accepted and Options is
                    // closed by a further handler; otherwise the next dialog is taken as Options
                    // itself. spSkinButton1 is pressed for Ok, spSkinButton2 for Cancel.
                    if (auto* box = qobject_cast<QMessageBox*>(next)) {
                        box->accept();
                        OnNextModalDialog([ok](QWidget* again) {
                            again->findChild<QPushButton*>(ok ? "spSkinButton1" : "spSkinButton2")->click();
                        });
                    } else {
                        next->findChild<QPushButton*>(ok ? "spSkinButton1" : "spSkinButton2")->click();
                    }
                    (void)options;
                });
                QMetaObject::invokeMethod(dialog, "accept");
            });
            options->findChild<QPushButton*>("spSkinButton3")->click();
        });
        // All the nested handlers run inside this click, each modal dialog being served by the
        // handler armed for it, so the whole choice is over when it returns.
        QTest::mouseClick(fixture.Form().SpeedButton14, Qt::LeftButton);
    }
    std::string StoredSkin() {
        return SettingsFile(fixture.Folder() / "setup.ini").ReadString("SETTINGS", "SKIN", "<none>");
    }
    QColor Background() {
        // Reads the bottom row, two pixels in from the right edge, a spot expected to show the
        // window background.
        return fixture.Form().grab().toImage().pixelColor(fixture.Form().width() - 2, fixture.Form().height() - 1);
    }
};

TEST_F(SkinChooser, ASkinChosenInOptionsRestylesTheOpenWindowsAndOnlyOkStoresIt) {
    UseShippedLanguage(fixture.Folder(), "english.lng");  // Ok needs a language to store
    std::filesystem::create_directories(fixture.Folder() / "Skins");
    for (const char* name : {"dark.skn", "light.ini", "high-contrast.skn"}) {
        std::filesystem::copy_file(test::BuiltProgramFolder() / "Skins" / name, fixture.Folder() / "Skins" / name);
    }
    fixture.Open();
    const QColor builtin = Background();

    // Cancel still leaves the chosen skin on screen; only storing it is withheld.
    ChooseInOptions(fixture.Folder() / "Skins" / "dark.skn", false);
    // The chosen dark.skn must put on the application the same sheet as the built folder's
    // dark.ini, with its URLs resolved against the folder the skin was chosen from.
    EXPECT_EQ(
        qApp->styleSheet().toStdString(),
        ResolveSkinUrls(LoadSkinSheet(test::BuiltProgramFolder() / "Skins" / "dark.ini"), fixture.Folder() / "Skins"));
    EXPECT_NE(Background(), builtin) << "the open main window is restyled";
    EXPECT_EQ(Background(), QColor("#23262b"));
    EXPECT_EQ(StoredSkin(), "<none>") << "Cancel stores nothing";

    ChooseInOptions(fixture.Folder() / "Skins" / "high-contrast.skn", true);
    EXPECT_EQ(Background(), QColor("#000000"));
    // Ok stores the full path of the chosen file under SETTINGS/SKIN, and the main window reports
    // that same name.
    EXPECT_EQ(StoredSkin(), (fixture.Folder() / "Skins" / "high-contrast.skn").string());
    EXPECT_EQ(fixture.Form().Skin().FileName(), StoredSkin());
}

TEST_F(SkinChooser, ADamagedSkinIsRefusedAndTheSkinOnScreenStays) {
    UseShippedLanguage(fixture.Folder(), "english.lng");
    // good.ini holds a plain style sheet, while broken.skn holds bytes that are not zlib data.
    test::WriteFileBytes(fixture.Folder() / "Skins" / "good.ini", "QWidget { background-color: #336699; }");
    test::WriteFileBytes(fixture.Folder() / "Skins" / "broken.skn", "this is not zlib");
    fixture.Open();
    ChooseInOptions(fixture.Folder() / "Skins" / "good.ini", false);
    ASSERT_EQ(Background(), QColor("#336699"));
    // The refusal and its message box come before Ok, so Ok stores the skin still on screen,
    // good.ini, and not the refused one.
    ChooseInOptions(fixture.Folder() / "Skins" / "broken.skn", true);
    EXPECT_EQ(Background(), QColor("#336699"));
    EXPECT_EQ(StoredSkin(), (fixture.Folder() / "Skins" / "good.ini").string()) << "Ok stores the skin on screen";
}

TEST_F(SkinChooser, StartUpShowsTheStoredSkinAndAnUnreadableOneStopsStartUp) {
    {
        WindowFixture run;
        std::filesystem::create_directories(run.Folder() / "Skins");
        std::filesystem::copy_file(test::BuiltProgramFolder() / "Skins" / "dark.skn",
                                   run.Folder() / "Skins" / "dark.skn");
        SettingsFile(run.Folder() / "setup.ini")
            .WriteString("SETTINGS", "SKIN", (run.Folder() / "Skins" / "dark.skn").string());
        // The stored skin must be on screen as soon as the main window opens, and start-up must go
        // on to listening.
        TForm1& form = run.Open();
        EXPECT_EQ(form.grab().toImage().pixelColor(form.width() - 2, form.height() - 1), QColor("#23262b"));
        EXPECT_EQ(form.Skin().FileName(), (run.Folder() / "Skins" / "dark.skn").string());
        EXPECT_GT(run.Host().ListeningPort(), 0);
    }
    // The first run's skin is still on the application after its fixture is gone, so it is cleared
    // before the second run.
    qApp->setStyleSheet(QString());
    // The stored skin names a file that does not exist, so start-up must stop with a message
    // naming it and create no contacts file.
    SettingsFile(fixture.Folder() / "setup.ini")
        .WriteString("SETTINGS", "SKIN", (fixture.Folder() / "gone.skn").string());
    QString shown;
    AcceptNextMessageBox(shown);
    fixture.Open();
    EXPECT_NE(shown.indexOf("gone.skn"), -1) << shown.toStdString();
    EXPECT_FALSE(std::filesystem::exists(fixture.ContactsFile())) << "start-up went no further";
}

// Under Russian, Qt's own texts (message box buttons, file dialogs) are in
// Russian too; under English nothing is loaded.
struct QtTextsCase {
    // language is written as LanguageFileName, loaded is what InstallQtTranslations must return,
    // and cancel is the UTF-8 text Qt's Cancel must translate to.
    const char* language;
    bool loaded;
    const char* cancel;
};

class QtOwnTexts : public ::testing::TestWithParam<QtTextsCase> {};

TEST_P(QtOwnTexts, FollowTheLanguage) {
    // Uses its own fixture rather than WindowTexts, since no skin is applied here.
    WindowFixture fixture;
    SettingsFile(fixture.Folder() / "setup.ini").WriteString("SETTINGS", "LanguageFileName", GetParam().language);
    EXPECT_EQ(InstallQtTranslations(), GetParam().loaded);
    // With no translator installed, translate gives back its source text, so the English case
    // expects "Cancel" unchanged.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), GetParam().cancel);
}

INSTANTIATE_TEST_SUITE_P(Languages, QtOwnTexts,
                         ::testing::Values(QtTextsCase{"russian.lng", true,
                                                       "\xD0\x9E\xD1\x82\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xB0"},
                                           QtTextsCase{"english.lng", false, "Cancel"}),
                         [](const auto& info) { return std::string(info.param.loaded ? "Russian" : "English"); });

}  // namespace
}  // namespace halvora
