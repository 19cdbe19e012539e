#include "app/TForm5.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/BroadcastHost.h"
#include "app/WindowKeys.h"
#include "app/WindowTranslator.h"

namespace halvora {
namespace {

QPushButton* Button(const char* name, const char* text, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QString::fromUtf8(name));
    b->setAutoDefault(false);
    return b;
}

}  // namespace

TForm5::TForm5(BroadcastHost& host, QWidget* parent) : QDialog(parent), host_(host) {
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("File sender"));

    spSkinGroupBox1 = new QGroupBox(QStringLiteral("Video file source"), this);
    spSkinGroupBox1->setObjectName(QStringLiteral("spSkinGroupBox1"));
    Label1 = new QLabel(QStringLiteral("File name:"), spSkinGroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    LabeledEdit1 = new QLineEdit(spSkinGroupBox1);
    LabeledEdit1->setObjectName(QStringLiteral("LabeledEdit1"));
    LabeledEdit1->setMinimumWidth(320);
    Label1->setBuddy(LabeledEdit1);
    SpeedButton11 = Button("SpeedButton11", "Browse...", spSkinGroupBox1);
    SpeedButton17 = Button("SpeedButton17", "Start send", spSkinGroupBox1);
    SpeedButton18 = Button("SpeedButton18", "Stop send", spSkinGroupBox1);
    SpeedButton17->setEnabled(false);
    SpeedButton18->setEnabled(false);
    spSkinButton1 = Button("spSkinButton1", "Ok", this);
    spSkinButton2 = Button("spSkinButton2", "Cancel", this);

    auto* group = new QGridLayout(spSkinGroupBox1);
    group->addWidget(Label1, 0, 0, 1, 4);
    group->addWidget(LabeledEdit1, 1, 0, 1, 3);
    group->addWidget(SpeedButton11, 1, 3);
    group->addWidget(SpeedButton17, 2, 0);
    group->addWidget(SpeedButton18, 2, 1);
    group->setColumnStretch(2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(spSkinButton1);
    buttons->addWidget(spSkinButton2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(spSkinGroupBox1);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(SpeedButton11, &QPushButton::clicked, this, [this] { SpeedButton11Click(); });
    connect(SpeedButton17, &QPushButton::clicked, this, [this] { SpeedButton17Click(); });
    connect(SpeedButton18, &QPushButton::clicked, this, [this] { SpeedButton18Click(); });
    connect(spSkinButton1, &QPushButton::clicked, this, &QDialog::accept);
    connect(spSkinButton2, &QPushButton::clicked, this, &QDialog::reject);
}

TForm5::~TForm5() {
    // A dialog destroyed without being closed still ends its sending.
    if (host_.FileSender().Sending()) {
        host_.FileSender().StopSend();
    }
}

void TForm5::showEvent(QShowEvent* event) {
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

void TForm5::FormShow() {
    TranslateWindowOrReport(*this, Form5Keys());
}

void TForm5::SpeedButton11Click() {
    QFileDialog chooser(this);
    chooser.setObjectName(QStringLiteral("OpenDialog1"));
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setNameFilters({QStringLiteral("Audio Video (*.str)")});
    chooser.setDefaultSuffix(QStringLiteral("str"));
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return;
    }
    LabeledEdit1->setText(chooser.selectedFiles().constFirst());
    SpeedButton17->setEnabled(true);
}

void TForm5::SpeedButton17Click() {
    const std::string name = LabeledEdit1->text().toStdString();
    switch (host_.FileSender().StartSend(name)) {
        case FileSenderControl::StartResult::EmptyName:
            return;
        case FileSenderControl::StartResult::Missing:
            QMessageBox::critical(this, QStringLiteral("Error"),
                                  QString::fromStdString(FileSenderControl::MissingFileMessage(name)));
            return;
        case FileSenderControl::StartResult::Started:
            break;
    }
    SpeedButton17->setEnabled(false);
    SpeedButton18->setEnabled(true);
    SpeedButton11->setEnabled(false);
    LabeledEdit1->setEnabled(false);
}

void TForm5::SpeedButton18Click() {
    host_.FileSender().StopSend();
    SpeedButton17->setEnabled(true);
    LabeledEdit1->setEnabled(true);
    SpeedButton18->setEnabled(false);
    SpeedButton11->setEnabled(true);
}

void TForm5::done(int result) {
    SpeedButton18Click();
    QDialog::done(result);
}

}  // namespace halvora
