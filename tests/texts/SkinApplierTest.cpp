// Showing a skin on the open windows, and the start-up skin's failure report.
#include "app/SkinApplier.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/SkinFile.h"
#include "tests/texts/TextsTestSupport.h"

namespace halvora {
namespace {

using test::BuiltProgramFolder;
using test::FreshProgramFolder;
using test::WriteFileBytes;

// The colour a window is painted with, away from its children.
QColor BackgroundOf(QWidget& window) {
    // grab() paints the window into a pixmap; point (2,2) lies within the layout's margin, where
    // no child is drawn.
    const QImage image = window.grab().toImage();
    return image.pixelColor(2, 2);
}

class SkinApplierTest : public FreshProgramFolder {
protected:
    // The style sheet is the whole application's; clearing it keeps a skin from reaching later
    // tests.
    void TearDown() override { qApp->setStyleSheet(QString()); }
};

TEST_F(SkinApplierTest, EachShippedSkinRestylesAWindowThatIsAlreadyOpen) {
    QWidget window;
    window.resize(120, 60);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("label"));
    layout->addWidget(new QPushButton("button"));
    window.show();

    SkinStore store;
    // A fresh store holds the built-in sheet, whose window background is #e8ebf0.
    ApplySkin(store);
    const QColor builtin = BackgroundOf(window);
    EXPECT_EQ(builtin, QColor("#e8ebf0"));

    struct Case {
        const char* file;
        const char* background;
    };
    // Both compressed .skn and plain .ini files are applied to the same open window without
    // reopening it.
    for (const Case& c :
         {Case{"dark.skn", "#23262b"}, Case{"light.ini", "#fbfbfa"}, Case{"high-contrast.skn", "#000000"}}) {
        store.LoadFile(BuiltProgramFolder() / "Skins" / c.file);
        ApplySkin(store);
        EXPECT_EQ(BackgroundOf(window), QColor(c.background)) << c.file;
    }
    store.UseBuiltin();
    ApplySkin(store);
    // Going back to the built-in skin restores the first colour.
    EXPECT_EQ(BackgroundOf(window), builtin);
}

TEST_F(SkinApplierTest, AnUnusableStartUpSkinIsReportedAndStopsStartUp) {
    WriteFileBytes(Home() / "broken.skn", "not a compressed skin");
    SetSetting("SKIN", (Home() / "broken.skn").string());
    qApp->setStyleSheet("QWidget { color: #123456; }");

    QString shown;
    QTimer closer;
    // StartUpSkin reports the failure in a modal box; this timer, firing every 20 ms, records its
    // text and accepts it so the call can return.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    closer.start(20);
    SkinStore store;
    EXPECT_FALSE(StartUpSkin(store, nullptr));
    EXPECT_NE(shown.indexOf("broken.skn"), -1) << shown.toStdString();
    // A failed start-up leaves the application's sheet and the store's file name as they were.
    EXPECT_EQ(qApp->styleSheet(), "QWidget { color: #123456; }");
    EXPECT_EQ(store.FileName(), "");
}

TEST_F(SkinApplierTest, AGoodStartUpSkinIsShown) {
    std::filesystem::create_directories(Home() / "Skins");
    std::filesystem::copy_file(BuiltProgramFolder() / "Skins" / "dark.skn", Home() / "Skins" / "dark.skn");
    // A relative SKIN is taken from the program folder, here Home().
    SetSetting("SKIN", "Skins/dark.skn");
    SkinStore store;
    // The expected sheet comes from the shipped dark.ini, so this also checks that the copied .skn
    // holds the same sheet, with urls resolved against Home()/Skins.
    EXPECT_TRUE(StartUpSkin(store, nullptr));
    // The sheet, with its pictures looked for beside the skin file.
    EXPECT_EQ(qApp->styleSheet().toStdString(),
              ResolveSkinUrls(LoadSkinSheet(BuiltProgramFolder() / "Skins" / "dark.ini"), Home() / "Skins"));
}

}  // namespace
}  // namespace halvora
