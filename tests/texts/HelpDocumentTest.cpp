// The Help button opens the guide of the current language, through the
// desktop's handler of file addresses (replaced here by a recorder).
#include "app/HelpDocument.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include "tests/texts/TextsTestSupport.h"

namespace halvora {
namespace {

using test::FreshProgramFolder;

// Stands in for the desktop's handler; QDesktopServices calls the handler's slot by name, so open
// must be a slot and the class needs moc, hence the .moc include at the end.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

class HelpDocumentTest : public FreshProgramFolder {
protected:
    void SetUp() override {
        FreshProgramFolder::SetUp();
        // From here every file URL that OpenHelpDocument asks to open lands in recorder_ instead
        // of a viewer.
        QDesktopServices::setUrlHandler("file", &recorder_, "open");
    }
    // Removed so the handler never points at a recorder that died with this fixture.
    void TearDown() override { QDesktopServices::unsetUrlHandler("file"); }
    UrlRecorder recorder_;
};

TEST_F(HelpDocumentTest, OpensTheGuideTheCurrentLanguageNames) {
    UseShipped("russian.lng");
    EXPECT_TRUE(OpenHelpDocument());
    ASSERT_EQ(recorder_.opened.size(), 1);
    EXPECT_EQ(recorder_.opened[0].toLocalFile().toStdString(), (Home() / "HELP" / "Halvora_Guide_ru.html").string());
}

TEST_F(HelpDocumentTest, AGuideNameOutsideTheHelpFolderOpensNothing) {
    WriteLanguage("english.lng", "[Language]\nHelpFile=../setup.ini\n");
    EXPECT_FALSE(OpenHelpDocument());
    EXPECT_TRUE(recorder_.opened.isEmpty());
}

}  // namespace
}  // namespace halvora

#include "HelpDocumentTest.moc"
