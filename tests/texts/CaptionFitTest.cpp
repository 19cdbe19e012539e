// The width check that the window tests use on every caption: it must see a
// caption that is cut off, and pass one that fits.
#include "tests/texts/CaptionFit.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace halvora::test {
namespace {

TEST(CaptionFitTest, ReportsEachKindOfComponentOnlyWhenItsTextIsTooWide) {
    const QString long_text = "Остановить отправку файла немедленно";
    for (const bool narrow : {true, false}) {
        QWidget window;
        window.resize(900, 300);
        const int width = narrow ? 60 : 500;
        auto* label = new QLabel(long_text, &window);
        label->setObjectName("label");
        label->setGeometry(0, 0, width, 20);
        auto* button = new QPushButton(long_text, &window);
        button->setObjectName("button");
        button->setGeometry(0, 30, width, 25);
        auto* check = new QCheckBox(long_text, &window);
        check->setObjectName("check");
        check->setGeometry(0, 60, width, 20);
        auto* group = new QGroupBox(long_text, &window);
        group->setObjectName("group");
        group->setGeometry(0, 90, width, 60);
        auto* hidden = new QLabel(long_text, &window);
        hidden->setGeometry(0, 160, 10, 20);
        hidden->hide();
        const QStringList problems = CaptionsThatDoNotFit(window);
        EXPECT_EQ(problems.size(), narrow ? 4 : 0) << problems.join("\n").toStdString();
    }
}

}  // namespace
}  // namespace halvora::test
