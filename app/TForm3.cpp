#include "app/TForm3.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include "app/BroadcastHost.h"
#include "app/SayText.h"
#include "app/WindowKeys.h"
#include "platform/settings/SettingsFile.h"

namespace halvora {
namespace {

// Where the Save dialog opens: the folder of the last recording (kept in
// setup.ini), else the user's Videos folder, else home. Not whatever folder
// another dialog last used.
constexpr const char* kRecordFolderKey = "RecordFolder";

QString RecordingFolder() {
    const std::string stored = SettingsFile::Setup().ReadString("SETTINGS", kRecordFolderKey, "", 4096);
    if (!stored.empty() && QFileInfo(QString::fromStdString(stored)).isDir()) {
        return QString::fromStdString(stored);
    }
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (!videos.isEmpty() && QFileInfo(videos).isDir()) {
        return videos;
    }
    return QDir::homePath();
}

void KeepRecordingFolder(const QString& file) {
    try {
        SettingsFile::Setup().WriteString("SETTINGS", kRecordFolderKey, QFileInfo(file).absolutePath().toStdString());
    } catch (const std::exception&) {
        // Only a convenience: the next Save dialog opens in the Videos folder.
    }
}

constexpr FileTaskDialog::Layout kLayout{
    .name = "Form3",
    .title = "Recorder",
    .group_text = "Record video and audio into file",
    .label_name = "Label2",
    .edit_name = "LabeledEdit2",
    .side_name = nullptr,
    .side_text = nullptr,
    .start_name = "SpeedButton12",
    .start_text = "Start record",
    .stop_name = "SpeedButton13",
    .stop_text = "Stop record",
};

}  // namespace

TForm3::TForm3(BroadcastHost& host, QWidget* parent) : FileTaskDialog(kLayout, Form3Keys(), parent), host_(host) {
    stop_->setEnabled(false);
    connect(start_, &QPushButton::clicked, this, [this] { SpeedButton12Click(); });
    connect(stop_, &QPushButton::clicked, this, [this] { SpeedButton13Click(); });
}

TForm3::~TForm3() {
    // A dialog destroyed without being closed still ends its recording.
    if (host_.Recording()) {
        host_.StopRecord();
    }
}

void TForm3::SpeedButton12Click() {
    QFileDialog chooser(this);
    chooser.setObjectName(QStringLiteral("SaveDialog1"));
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    const QString avi_filter = Say(kAviFileKind) + QStringLiteral(" (*.avi)");
    chooser.setNameFilters({Say(kStreamFileKind) + QStringLiteral(" (*.str)"), avi_filter});
    chooser.setDefaultSuffix(QStringLiteral("str"));
    chooser.setDirectory(RecordingFolder());
    // A name typed without an extension takes the chosen filter's.
    connect(&chooser, &QFileDialog::filterSelected, &chooser, [&chooser, avi_filter](const QString& filter) {
        chooser.setDefaultSuffix(filter == avi_filter ? QStringLiteral("avi") : QStringLiteral("str"));
    });
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return;
    }
    const QString file = chooser.selectedFiles().constFirst();
    UserMessage why;
    if (!host_.StartRecord(file.toStdString(), why)) {
        QMessageBox::warning(this, windowTitle(), Say(why));
        return;  // stays stopped
    }
    KeepRecordingFolder(file);
    edit_->setText(file);
    stop_->setEnabled(true);
    start_->setEnabled(false);
    edit_->setEnabled(false);
}

void TForm3::SpeedButton13Click() {
    host_.StopRecord();
    stop_->setEnabled(false);
    start_->setEnabled(true);
    edit_->setEnabled(true);
}

}  // namespace halvora
