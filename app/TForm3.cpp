/*
 * Runs the Recorder dialog. A save dialog picks a .str or .avi file, and BroadcastHost records
 * into it; while recording, only Stop is enabled. Export takes the recorded file, or one the
 * operator picks, and converts it to MKV or MP4 on a worker thread. A window-modal progress dialog
 * polls shared atomics during the export and can cancel it. The folder of each started recording
 * is kept in setup.ini, so later Save and Open dialogs start there. Start, Stop and Export must
 * change together: Export is off while recording, and Stop is off while idle.
 */
#include "app/TForm3.h"

#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include "app/BroadcastHost.h"
#include "app/MakeWidget.h"
#include "app/MessageTexts.h"
#include "app/SayText.h"
#include "app/WindowKeys.h"
#include "platform/settings/SettingsFile.h"
#include "publish/StreamExport.h"

#include <atomic>
#include <thread>

namespace halvora {
namespace {

// Where the Save dialog opens: the folder of the last recording (kept in
// setup.ini), else the user's Videos folder, else home. Not whatever folder
// another dialog last used.
constexpr const char* kRecordFolderKey = "RecordFolder";

// Checks each candidate in turn and takes the first that is an existing folder. A stored folder
// that was deleted or moved falls back to Videos, and a platform with no Movies location falls
// back to home.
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

// Stores the folder, not the file: after recording to D:/rec/show.str the key holds D:/rec.
void KeepRecordingFolder(const QString& file) {
    try {
        SettingsFile::Setup().WriteString("SETTINGS", kRecordFolderKey, QFileInfo(file).absolutePath().toStdString());
    } catch (const std::exception&) {
        // Only a convenience: the next Save dialog opens in the Videos folder.
    }
}

// The object names here match the Form3 key list (Label2, SpeedButton12, SpeedButton13), so its
// translations reach these widgets. side_name and side_text stay null for this dialog.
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

TForm3::TForm3(BroadcastHost& host, QWidget* parent)
    : FileTaskDialog(kLayout, Form3Keys(), parent), host_(host),
      export_(MakeDialogButton("SpeedButton19", "Export...", group_)) {
    // The cast assumes the group box laid out by FileTaskDialog uses a QGridLayout. Export sits at
    // row 2, column 2, and the tab order puts it after Stop.
    static_cast<QGridLayout*>(group_->layout())->addWidget(export_, 2, 2);
    setTabOrder(stop_, export_);
    connect(export_, &QPushButton::clicked, this, [this] { SpeedButton19Click(); });
    // Nothing records yet, so only Start is live.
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
    // With no filter changed, a bare name such as show becomes show.str.
    chooser.setDefaultSuffix(QStringLiteral("str"));
    chooser.setDirectory(RecordingFolder());
    // A name typed without an extension takes the chosen filter's.
    connect(&chooser, &QFileDialog::filterSelected, &chooser, [&chooser, avi_filter](const QString& filter) {
        // The lambda's context object is chooser, so the connection ends with chooser and the
        // captured reference never outlives it.
        chooser.setDefaultSuffix(filter == avi_filter ? QStringLiteral("avi") : QStringLiteral("str"));
    });
    // Cancel, or Accept with no file, leaves everything as it was.
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return;
    }
    const QString file = chooser.selectedFiles().constFirst();
    UserMessage why;
    // StartRecord fills why on failure. The warning shows it translated, and the buttons keep
    // their idle state.
    if (!host_.StartRecord(file.toStdString(), why)) {
        QMessageBox::warning(this, windowTitle(), Say(why));
        return;  // stays stopped
    }
    // The folder is kept only once recording has started, so a failed start does not move the next
    // dialog.
    KeepRecordingFolder(file);
    edit_->setText(file);
    stop_->setEnabled(true);
    start_->setEnabled(false);
    edit_->setEnabled(false);
    // A file still being written would export as one cut short.
    export_->setEnabled(false);
}

void TForm3::SpeedButton19Click() {
    QString in = edit_->text();
    // The field is used only when it names an existing file. An empty field, or a path since
    // removed, asks for a source, and cancelling that ends the export.
    if (in.isEmpty() || !QFileInfo(in).isFile()) {
        in = QFileDialog::getOpenFileName(this, windowTitle(), RecordingFolder(),
                                          Say(kStreamFileKind) + QStringLiteral(" (*.str *.avi)"), nullptr,
                                          QFileDialog::DontUseNativeDialog);
        if (in.isEmpty()) {
            return;
        }
    }
    QFileDialog chooser(this);
    chooser.setObjectName(QStringLiteral("ExportDialog"));
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    // The filter list comes from one translated string split on ;; so the first filter is treated
    // as MKV and the second as MP4.
    const QStringList filters = Say(kExportKind).split(QStringLiteral(";;"));
    chooser.setNameFilters(filters);
    chooser.setDefaultSuffix(QStringLiteral("mkv"));
    const QFileInfo source(in);
    chooser.setDirectory(source.absolutePath());
    // Proposes the source's name with .mkv beside it: show.str becomes show.mkv, and a.b.str
    // becomes a.b.mkv, since completeBaseName drops only the last suffix.
    chooser.selectFile(source.completeBaseName() + QStringLiteral(".mkv"));
    connect(&chooser, &QFileDialog::filterSelected, &chooser, [&chooser, filters](const QString& filter) {
        // Choosing the second filter switches the default suffix to mp4. Any other filter keeps
        // mkv, as does a list with fewer than two filters, where value(1) is empty.
        chooser.setDefaultSuffix(filter == filters.value(1) ? QStringLiteral("mp4") : QStringLiteral("mkv"));
    });
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return;
    }
    ExportFile(in, chooser.selectedFiles().constFirst());
}

void TForm3::ExportFile(const QString& in, const QString& out) {
    // The export runs on a thread of its own; the window stays live, shows
    // its progress, and can cancel it (nothing is then left behind).
    std::atomic<std::uint64_t> done{0};
    // total starts at 1, and a reported total of 0 is stored as 1, so the percentage below never
    // divides by zero.
    std::atomic<std::uint64_t> total{1};
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    ExportReport report;
    // The worker captures locals by reference. This holds only because join() below runs before
    // any of them goes out of scope.
    std::thread worker([&] {
        report = ExportStreamFile(in.toStdString(), out.toStdString(), [&](std::uint64_t d, std::uint64_t t) {
            done = d;
            total = t == 0 ? 1 : t;
            // The callback returns false once Cancel has been pressed; that is how the cancel
            // request reaches the export.
            return !cancel.load();
        });
        finished = true;
    });
    // The bar runs from 0 to 1000, so progress shows in tenths of a percent.
    QProgressDialog progress(Say(kExportProgress, {QFileInfo(out).fileName()}), Say(kExportCancel), 0, 1000, this);
    progress.setObjectName(QStringLiteral("ExportProgress"));
    progress.setWindowTitle(windowTitle());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    // With auto-close and auto-reset off, reaching 1000 neither hides nor rewinds the dialog
    // before the worker has finished.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    connect(&progress, &QProgressDialog::canceled, &progress, [&] { cancel = true; });
    QEventLoop loop;
    QTimer tick;
    // Every 50 ms the timer copies progress into the bar: done 250 of total 1000 gives 250, a
    // quarter of the bar. The loop quits only after the worker has set finished, so the join()
    // that follows returns at once.
    connect(&tick, &QTimer::timeout, &loop, [&] {
        progress.setValue(static_cast<int>(done.load() * 1000 / total.load()));
        if (finished) {
            loop.quit();
        }
    });
    tick.start(50);
    progress.show();
    loop.exec();
    worker.join();
    progress.close();
    // A cancel that left no file says nothing. A cancel after the file was written still reports
    // below.
    if (cancel && !report.written) {
        return;  // the operator's own choice: nothing to say
    }
    // Only a file written to the end counts as success. A file written but stopped partway, or no
    // file written, shows its message as a warning.
    if (report.written && !report.stopped_at) {
        QMessageBox::information(this, windowTitle(), Say(report.message));
    } else {
        QMessageBox::warning(this, windowTitle(), Say(report.message));
    }
}

// Runs for the Stop button and, through StopTask, when the dialog closes. It restores the idle
// layout with Export enabled again.
void TForm3::SpeedButton13Click() {
    host_.StopRecord();
    stop_->setEnabled(false);
    start_->setEnabled(true);
    edit_->setEnabled(true);
    export_->setEnabled(true);
}

}  // namespace halvora
