#include "app/TForm3.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/BroadcastHost.h"
#include "app/WindowKeys.h"
#include "app/WindowTranslator.h"

namespace halvora {
namespace {

const QString kStreamFilter = QStringLiteral("Audio Video (*.str)");
const QString kAviFilter = QStringLiteral("AVI (*.avi)");

QPushButton* Button(const char* name, const char* text, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QString::fromUtf8(name));
    b->setAutoDefault(false);
    return b;
}

}  // namespace

TForm3::TForm3(BroadcastHost& host, QWidget* parent) : QDialog(parent), host_(host) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Recorder"));

    spSkinGroupBox1 = new QGroupBox(QStringLiteral("Record video and audio into file"), this);
    spSkinGroupBox1->setObjectName(QStringLiteral("spSkinGroupBox1"));
    Label2 = new QLabel(QStringLiteral("File name:"), spSkinGroupBox1);
    Label2->setObjectName(QStringLiteral("Label2"));
    LabeledEdit2 = new QLineEdit(spSkinGroupBox1);
    LabeledEdit2->setObjectName(QStringLiteral("LabeledEdit2"));
    LabeledEdit2->setMinimumWidth(320);
    Label2->setBuddy(LabeledEdit2);
    SpeedButton12 = Button("SpeedButton12", "Start record", spSkinGroupBox1);
    SpeedButton13 = Button("SpeedButton13", "Stop record", spSkinGroupBox1);
    SpeedButton13->setEnabled(false);
    spSkinButton1 = Button("spSkinButton1", "Ok", this);
    spSkinButton2 = Button("spSkinButton2", "Cancel", this);

    auto* group = new QGridLayout(spSkinGroupBox1);
    group->addWidget(Label2, 0, 0, 1, 3);
    group->addWidget(LabeledEdit2, 1, 0, 1, 3);
    group->addWidget(SpeedButton12, 2, 0);
    group->addWidget(SpeedButton13, 2, 1);
    group->setColumnStretch(2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(spSkinButton1);
    buttons->addWidget(spSkinButton2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(spSkinGroupBox1);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(SpeedButton12, &QPushButton::clicked, this, [this] { SpeedButton12Click(); });
    connect(SpeedButton13, &QPushButton::clicked, this, [this] { SpeedButton13Click(); });
    connect(spSkinButton1, &QPushButton::clicked, this, &QDialog::accept);
    connect(spSkinButton2, &QPushButton::clicked, this, &QDialog::reject);
}

TForm3::~TForm3() {
    // A dialog destroyed without being closed still ends its recording.
    if (host_.Recorder().Recording()) {
        host_.Recorder().StopRecord();
    }
}

void TForm3::showEvent(QShowEvent* event) {
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

void TForm3::FormShow() {
    TranslateWindowOrReport(*this, Form3Keys());
}

void TForm3::SpeedButton12Click() {
    QFileDialog chooser(this);
    chooser.setObjectName(QStringLiteral("SaveDialog1"));
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setNameFilters({kStreamFilter, kAviFilter});
    chooser.setDefaultSuffix(QStringLiteral("str"));
    // A name typed without an extension takes the chosen filter's.
    connect(&chooser, &QFileDialog::filterSelected, &chooser, [&chooser](const QString& filter) {
        chooser.setDefaultSuffix(filter == kAviFilter ? QStringLiteral("avi") : QStringLiteral("str"));
    });
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return;
    }
    const QString file = chooser.selectedFiles().constFirst();
    host_.Recorder().StartRecord(file.toStdString());
    LabeledEdit2->setText(file);
    SpeedButton13->setEnabled(true);
    SpeedButton12->setEnabled(false);
    LabeledEdit2->setEnabled(false);
}

void TForm3::SpeedButton13Click() {
    host_.Recorder().StopRecord();
    SpeedButton13->setEnabled(false);
    SpeedButton12->setEnabled(true);
    LabeledEdit2->setEnabled(true);
}

void TForm3::done(int result) {
    SpeedButton13Click();
    QDialog::done(result);
}

}  // namespace halvora
