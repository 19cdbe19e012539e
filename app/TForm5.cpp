/*
 * Runs the File sender dialog. Browse puts an existing .str file into the field, Start hands its
 * name to BroadcastHost, and Stop or closing the dialog ends the sending. The file fields are
 * locked while sending.
 */
#include "app/TForm5.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "app/BroadcastHost.h"
#include "app/SayText.h"
#include "app/WindowKeys.h"

namespace halvora {
namespace {

constexpr FileTaskDialog::Layout kLayout{
    .name = "Form5",
    .title = "File sender",
    .group_text = "Video file source",
    .label_name = "Label1",
    .edit_name = "LabeledEdit1",
    .side_name = "SpeedButton11",
    .side_text = "Browse...",
    .start_name = "SpeedButton17",
    .start_text = "Start send",
    .stop_name = "SpeedButton18",
    .stop_text = "Stop send",
};

}  // namespace

// Start stays off until Browse has filled the field, and Stop stays off until sending begins.
TForm5::TForm5(BroadcastHost& host, QWidget* parent) : FileTaskDialog(kLayout, Form5Keys(), parent), host_(host) {
    start_->setEnabled(false);
    stop_->setEnabled(false);
    connect(side_, &QPushButton::clicked, this, [this] { SpeedButton11Click(); });
    connect(start_, &QPushButton::clicked, this, [this] { SpeedButton17Click(); });
    connect(stop_, &QPushButton::clicked, this, [this] { SpeedButton18Click(); });
}

TForm5::~TForm5() {
    // A dialog destroyed without being closed still ends its sending.
    if (host_.Sending()) {
        host_.StopSend();
    }
}

void TForm5::SpeedButton11Click() {
    QFileDialog chooser(this);
    chooser.setObjectName(QStringLiteral("OpenDialog1"));
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setNameFilters({Say(kStreamFileKind) + QStringLiteral(" (*.str)")});
    chooser.setDefaultSuffix(QStringLiteral("str"));
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return;
    }
    // The chosen path replaces the field and enables Start; a cancelled Browse changes nothing.
    edit_->setText(chooser.selectedFiles().constFirst());
    start_->setEnabled(true);
}

void TForm5::SpeedButton17Click() {
    const std::string name = edit_->text().toStdString();
    // StartSend decides the outcome. An empty name is ignored silently, and a missing file is
    // reported with the host's message. Only Started goes on to lock the fields.
    switch (host_.StartSend(name)) {
        case FileSenderControl::StartResult::EmptyName:
            return;
        case FileSenderControl::StartResult::Missing:
            QMessageBox::critical(this, Say(kErrorCaption), Say(FileSenderControl::MissingFileMessage(name)));
            return;
        case FileSenderControl::StartResult::Started:
            break;
    }
    start_->setEnabled(false);
    stop_->setEnabled(true);
    side_->setEnabled(false);
    edit_->setEnabled(false);
}

// Leaves the field holding the last file, so Start can send it again without browsing.
void TForm5::SpeedButton18Click() {
    host_.StopSend();
    start_->setEnabled(true);
    edit_->setEnabled(true);
    stop_->setEnabled(false);
    side_->setEnabled(true);
}

}  // namespace halvora
