// A window's look-up through its real widgets: the key families, template
// mode, and the shipped Russian file.
#include "app/WindowTranslator.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <memory>

#include "app/LanguageFile.h"
#include "app/WindowKeys.h"
#include "tests/texts/TextsTestSupport.h"

namespace halvora {
namespace {

using test::FreshProgramFolder;

// Converts by the view's own length, so a component name from a key list converts exactly even
// when it is not null-terminated.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A window with one captioned component of a fitting kind for every component
// a list names, each showing its key's built-in text.
std::unique_ptr<QWidget> MakeWindow(const WindowKeyList& list) {
    // The widget kind comes from the name: "Label…" gives a QLabel, "cb…" or "CheckBox…" a
    // QCheckBox, a name containing "GroupBox" a QGroupBox, anything else a QPushButton; each is
    // parented to the window, which owns it.
    auto window = std::make_unique<QWidget>();
    for (const WindowKey& key : list.keys) {
        if (key.key == kCaptionKey) {
            window->setWindowTitle(Q(key.builtin));
        }
        for (const std::string_view name : key.components) {
            QWidget* component = nullptr;
            if (name.starts_with("Label")) {
                component = new QLabel(Q(key.builtin), window.get());
            } else if (name.starts_with("cb") || name.starts_with("CheckBox")) {
                component = new QCheckBox(Q(key.builtin), window.get());
            } else if (name.find("GroupBox") != std::string_view::npos) {
                component = new QGroupBox(Q(key.builtin), window.get());
            } else {
                component = new QPushButton(Q(key.builtin), window.get());
            }
            component->setObjectName(Q(name));
        }
    }
    return window;
}

// Every component's caption, and the title, by name.
std::map<QString, QString> Captions(const QWidget& window) {
    // Unlike the main-window tests, unnamed children are kept too, all under the empty name, so
    // the map also shows any unnamed child whose caption changes.
    std::map<QString, QString> captions{{"<title>", window.windowTitle()}};
    for (const QWidget* child : window.findChildren<QWidget*>()) {
        captions[child->objectName()] = CaptionOf(*child);
    }
    return captions;
}

using WindowTranslatorTest = FreshProgramFolder;

TEST_F(WindowTranslatorTest, AnEmptyLanguagesFolderLeavesEveryWindowBuiltIn) {
    std::filesystem::create_directories(Languages());
    for (const WindowKeyList* list : AllWindowKeyLists()) {
        auto window = MakeWindow(*list);
        EXPECT_TRUE(MissingComponents(*window, *list).isEmpty());
        const auto before = Captions(*window);
        // With no language file the look-up must leave every caption as it was and return each
        // key's built-in text.
        const auto texts = TranslateWindow(*window, *list);
        EXPECT_EQ(Captions(*window), before) << list->section;
        EXPECT_EQ(texts, BuiltinTexts(*list)) << list->section;
    }
}

TEST_F(WindowTranslatorTest, Label8ChangesAllFiveModeLabelsAndNothingElse) {
    // Lower-case key, mixed-case section and a quoted value: the value arrives without its quotes
    // on all five labels sharing the key.
    WriteLanguage("english.lng", "[Form1]\nlabel8 = \"Mode:\"\n");
    auto window = MakeWindow(Form1Keys());
    auto expected = Captions(*window);
    for (const char* name : {"Label8", "Label11", "Label15", "Label19", "Label23"}) {
        expected[name] = "Mode:";
    }
    TranslateWindow(*window, Form1Keys());
    EXPECT_EQ(Captions(*window), expected);
}

TEST_F(WindowTranslatorTest, AFamilyDefaultsToTheCaptionOfTheComponentThatNamesTheKey) {
    // The file has no Form1 section, so each key falls back to a default; this default is Label1's
    // shown caption, which replaces "something else" on Label10 too.
    WriteLanguage("english.lng", "[Language]\nLang=English\n");  // nothing for the main window
    auto window = MakeWindow(Form1Keys());
    window->findChild<QLabel*>("Label1")->setText("USB camera");
    window->findChild<QLabel*>("Label10")->setText("something else");
    TranslateWindow(*window, Form1Keys());
    for (const char* name : {"Label1", "Label10", "Label13", "Label26"}) {
        EXPECT_EQ(window->findChild<QLabel*>(name)->text(), "USB camera") << name;
    }
}

TEST_F(WindowTranslatorTest, TemplateModeWritesEveryWindowAndChangesNothingOnScreen) {
    std::filesystem::create_directories(Languages());
    SetSetting("LanguageFileName", "new.lng");
    SetSetting("LanguageFileNameR", "00");
    for (const WindowKeyList* list : AllWindowKeyLists()) {
        auto window = MakeWindow(*list);
        const auto before = Captions(*window);
        // The About window is given built-in defaults and every other window its shown captions;
        // since MakeWindow shows built-in texts, both return the built-in texts.
        const auto defaults = list == &FormQuillonTMAboutKeys() ? TextDefaults::Builtin : TextDefaults::Shown;
        EXPECT_EQ(TranslateWindow(*window, *list, defaults), BuiltinTexts(*list));
        EXPECT_EQ(Captions(*window), before) << list->section;
    }
    const SettingsFile file(Languages() / "new.lng");
    for (const WindowKeyList* list : AllWindowKeyLists()) {
        for (const WindowKey& key : list->keys) {
            EXPECT_EQ(file.ReadString(list->section, key.key, "<missing>"), key.builtin)
                << "[" << list->section << "] " << key.key;
        }
    }
}

TEST_F(WindowTranslatorTest, TheAboutWindowTakesBuiltInDefaultsNotWhatItShows) {
    std::filesystem::create_directories(Languages());
    auto window = MakeWindow(FormQuillonTMAboutKeys());
    window->setWindowTitle("placeholder");
    // With built-in defaults and no language file, the placeholder title gives way to the key's
    // built-in text.
    TranslateWindow(*window, FormQuillonTMAboutKeys(), TextDefaults::Builtin);
    EXPECT_EQ(window->windowTitle(), "About...");
}

TEST_F(WindowTranslatorTest, TheShippedRussianFileCaptionsEveryComponent) {
    UseShipped("russian.lng");
    const SettingsFile file(Languages() / "russian.lng");
    for (const WindowKeyList* list : AllWindowKeyLists()) {
        auto window = MakeWindow(*list);
        const auto texts = TranslateWindow(*window, *list);
        for (std::size_t i = 0; i < list->keys.size(); ++i) {
            const WindowKey& key = list->keys[i];
            // Read straight from the shipped file with "" as default, so the translator's result
            // is compared against the file itself.
            const QString russian = Q(file.ReadString(list->section, key.key, "", kLanguageValueChars));
            EXPECT_EQ(Q(texts[i]), russian);
            if (key.key == kCaptionKey) {
                EXPECT_EQ(window->windowTitle(), russian);
            }
            for (const std::string_view name : key.components) {
                EXPECT_EQ(CaptionOf(*window->findChild<QWidget*>(Q(name))), russian) << name;
            }
        }
    }
}

TEST_F(WindowTranslatorTest, MissingComponentsNamesWhatAWindowLacks) {
    auto window = MakeWindow(Form2Keys());
    // Label3 is removed outright; Label4's widget is renamed away and a bare QWidget takes its
    // name, which must still count as missing; the result follows the list's order.
    delete window->findChild<QWidget*>("Label3");
    auto* impostor = window->findChild<QWidget*>("Label4");
    impostor->setObjectName("renamed");
    auto* plain = new QWidget(window.get());
    plain->setObjectName("Label4");
    EXPECT_EQ(MissingComponents(*window, Form2Keys()), QStringList({"Label3", "Label4"}));
}

}  // namespace
}  // namespace halvora
