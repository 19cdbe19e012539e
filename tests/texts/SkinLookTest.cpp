// What each skin looks like where a skin can let the operator down: the
// connection rows, a ticked check box, the bitrate slider. Drawn offscreen and
// read back pixel by pixel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QListView>
#include <QSlider>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "app/ConnectionsList.h"
#include "app/SkinApplier.h"
#include "app/SkinFile.h"
#include "tests/texts/TextsTestSupport.h"

namespace halvora {
namespace {

struct LookCase {
    const char* skin;  // a shipped skin file, or "" for the built-in skin
    const char* row;   // an unselected connection row
    const char* fill;  // a checked box
    const char* tick;  // the tick on it
};

void PrintTo(const LookCase& c, std::ostream* os) { *os << (*c.skin ? c.skin : "builtin"); }

int Distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Pixels of image inside rect that are within 60 of colour.
int PixelsNear(const QImage& image, const QRect& rect, const QColor& colour) {
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            n += Distance(image.pixelColor(x, y), colour) < 60 ? 1 : 0;
        }
    }
    return n;
}

class SkinLook : public ::testing::TestWithParam<LookCase> {
protected:
    void SetUp() override {
        SkinStore store;
        if (*GetParam().skin != '\0') {
            store.LoadFile(test::BuiltProgramFolder() / "Skins" / GetParam().skin);
        }
        ApplySkin(store);

        window_.resize(240, 200);
        auto* layout = new QVBoxLayout(&window_);
        list_ = new QListView;
        list_->setObjectName("ListView2");
        list_->setItemDelegate(new ConnectionsListDelegate(list_));
        for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
            model_.appendRow(new QStandardItem(address));
        }
        list_->setModel(&model_);
        layout->addWidget(list_);
        box_ = new QCheckBox("Online");
        box_->setChecked(true);
        layout->addWidget(box_);
        slider_ = new QSlider(Qt::Horizontal);
        slider_->setRange(1, 800);
        slider_->setValue(20);
        layout->addWidget(slider_);
        window_.show();
        list_->setCurrentIndex(model_.index(0, 0));
        QApplication::processEvents();
    }
    void TearDown() override { qApp->setStyleSheet(QString()); }

    QImage Picture() { return window_.grab().toImage(); }
    // rect of child in the window's picture.
    QRect InWindow(const QWidget* child, QRect rect) const {
        return rect.translated(child->mapTo(&window_, QPoint(0, 0)));
    }

    QWidget window_;
    QStandardItemModel model_;
    QListView* list_ = nullptr;
    QCheckBox* box_ = nullptr;
    QSlider* slider_ = nullptr;
};

TEST_P(SkinLook, UnselectedRowsTakeTheSkinsRowColour) {
    const QImage picture = Picture();
    const QRect row = list_->visualRect(model_.index(2, 0));
    // Away from the text and the grid line.
    const QPoint spot = list_->viewport()->mapTo(&window_, QPoint(list_->viewport()->width() - 12, row.center().y()));
    EXPECT_EQ(picture.pixelColor(spot), QColor(GetParam().row));
}

TEST_P(SkinLook, ACheckedBoxShowsATick) {
    QStyleOptionButton option;
    option.initFrom(box_);
    const QRect indicator = InWindow(box_, box_->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box_));
    const QImage picture = Picture();
    // A filled square is all fill; a tick is a stroke of its own colour on it.
    EXPECT_GE(PixelsNear(picture, indicator, QColor(GetParam().tick)), 12);
    EXPECT_GE(PixelsNear(picture, indicator, QColor(GetParam().fill)), 12);
}

TEST_P(SkinLook, TheSliderStandsOutFromItsBackground) {
    const QImage picture = Picture();
    const QRect rect = InWindow(slider_, slider_->rect());
    const QColor background = picture.pixelColor(2, 2);
    // Nearly every column of the slider shows something apart from the
    // window behind it: the groove runs its whole length.
    int columns = 0;
    for (int x = rect.left(); x <= rect.right(); ++x) {
        bool seen = false;
        for (int y = rect.top(); y <= rect.bottom() && !seen; ++y) {
            seen = Distance(picture.pixelColor(x, y), background) > 40;
        }
        columns += seen ? 1 : 0;
    }
    EXPECT_GT(columns, rect.width() * 9 / 10) << columns << " of " << rect.width();
}

INSTANTIATE_TEST_SUITE_P(Skins, SkinLook,
                         ::testing::Values(LookCase{"", "#d4d8e4", "#3a6ea5", "#ffffff"},
                                           LookCase{"dark.skn", "#1f2228", "#4a8fd6", "#ffffff"},
                                           LookCase{"light.skn", "#eef1f6", "#1a5fb4", "#ffffff"},
                                           LookCase{"high-contrast.skn", "#000000", "#ffff00", "#000000"}),
                         [](const auto& info) {
                             const std::string name = *info.param.skin ? info.param.skin : "builtin";
                             return name.substr(0, name.find_first_of(".-"));
                         });

}  // namespace
}  // namespace halvora
