/*
 * Builds and runs the Options dialog: a codec group (bitrate edit tied to a slider, key-frame
 * interval, port, a live measured video rate), a language chooser and Ok, Cancel and Skin buttons.
 * RunOptionsDialog reads the owner's codec values first and only builds the dialog when that read
 * succeeds; the constructor fills the boxes from those values and from the port the server listens
 * on now. The first show fills the language list and translates the window. A language choice is
 * stored at once, and a skin choice goes to the owner and the optional hook. Ok turns each box
 * into a number and hands the whole choice to the owner's ApplyOptions.
 */
#include "app/TForm2.h"

#include <cmath>
#include <exception>

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "app/BroadcastHost.h"
#include "app/LanguageFile.h"
#include "app/MakeWidget.h"
#include "app/SayText.h"
#include "app/WindowKeys.h"
#include "app/WindowTranslator.h"
#include "platform/paths/ProgramFolder.h"

namespace halvora {
namespace {

// Gives the label the object name that the window translator and language files look it up by; the
// parent owns it.
QLabel* Label(const char* name, const char* text, QWidget* parent) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(QString::fromUtf8(name));
    return l;
}

// Same as Label, for a line edit with its starting text.
QLineEdit* Edit(const char* name, const char* text, QWidget* parent) {
    auto* e = new QLineEdit(QString::fromUtf8(text), parent);
    e->setObjectName(QString::fromUtf8(name));
    return e;
}

}  // namespace

// Every widget is parented to the dialog or its group box, so Qt deletes them with the dialog;
// opened_ is kept as a copy of the values read at opening.
TForm2::TForm2(BroadcastHost& host, const CodecValues& opened, ApplySkinHook apply_skin, QWidget* parent)
    : QDialog(parent), host_(host), opened_(opened), apply_skin_(std::move(apply_skin)) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Options..."));

    spSkinGroupBox1 = new QGroupBox(QStringLiteral("Video compression"), this);
    spSkinGroupBox1->setObjectName(QStringLiteral("spSkinGroupBox1"));
    Label1 = Label("Label1", "Encoding bitrate", spSkinGroupBox1);
    Edit2 = Edit("Edit2", "", spSkinGroupBox1);
    Edit2->setMaximumWidth(90);
    // What the codec can hold, before the operator types something it cannot.
    Edit2->setToolTip(Say(BitrateRangeText()));
    Label3 = Label("Label3", "Kbps", spSkinGroupBox1);
    TrackBar1 = new QSlider(Qt::Horizontal, spSkinGroupBox1);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setRange(kBitrateSliderMin, kBitrateSliderMax);
    TrackBar1->setValue(kBitrateSliderMin);
    Label2 = Label("Label2", "Key Frame Interval", spSkinGroupBox1);
    spSkinEdit2 = Edit("spSkinEdit2", "10", spSkinGroupBox1);
    spSkinEdit2->setMaximumWidth(90);
    Label4 = Label("Label4", "Send data port number", spSkinGroupBox1);
    LabeledEdit3 = Edit("LabeledEdit3", "80", spSkinGroupBox1);
    LabeledEdit3->setMaximumWidth(90);
    // Shown when the port of this run came from the command line.
    LabelPortNote = Label("LabelPortNote", "", spSkinGroupBox1);
    LabelPortNote->setWordWrap(true);
    LabelPortNote->hide();
    // The bitrate asked for is a target; this is what the codec sends.
    LabelVideoRate = Label("LabelVideoRate", "", spSkinGroupBox1);
    Label5 = Label("Label5", "Language", this);
    spSkinComboBox1 = new QComboBox(this);
    spSkinComboBox1->setObjectName(QStringLiteral("spSkinComboBox1"));
    spSkinComboBox1->setEditable(false);
    spSkinComboBox1->setMinimumWidth(160);
    spSkinButton1 = MakeDialogButton("spSkinButton1", "Ok", this);
    spSkinButton2 = MakeDialogButton("spSkinButton2", "Cancel", this);
    spSkinButton3 = MakeDialogButton("spSkinButton3", "Skin", this);

    auto* group = new QGridLayout(spSkinGroupBox1);
    group->addWidget(Label1, 0, 0);
    group->addWidget(Edit2, 0, 1);
    group->addWidget(Label3, 0, 2);
    group->addWidget(TrackBar1, 1, 0, 1, 3);
    group->addWidget(Label2, 2, 0);
    group->addWidget(spSkinEdit2, 2, 1);
    group->addWidget(Label4, 3, 0);
    group->addWidget(LabeledEdit3, 3, 1);
    group->addWidget(LabelPortNote, 4, 0, 1, 3);
    group->addWidget(LabelVideoRate, 5, 0, 1, 3);
    group->setColumnStretch(0, 1);
    auto* language = new QHBoxLayout;
    language->addWidget(Label5);
    language->addWidget(spSkinComboBox1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(spSkinButton3);
    buttons->addStretch(1);
    buttons->addWidget(spSkinButton1);
    buttons->addWidget(spSkinButton2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(spSkinGroupBox1);
    layout->addLayout(language);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // From here on, slider moves rewrite Edit2 through TrackBar1Change; the setValue above ran
    // before this connect and so changed no text.
    connect(TrackBar1, &QSlider::valueChanged, this, [this](int position) { TrackBar1Change(position); });
    connect(spSkinComboBox1, &QComboBox::activated, this, [this](int index) { spSkinComboBox1Change(index); });
    connect(spSkinButton3, &QPushButton::clicked, this, [this] { spSkinButton3Click(); });
    connect(spSkinButton1, &QPushButton::clicked, this, [this] { spSkinButton1Click(); });
    connect(spSkinButton2, &QPushButton::clicked, this, &QDialog::reject);

    // Filled once now so the label is not blank during the timer's first second.
    ShowVideoRate();
    auto* rate_timer = new QTimer(this);  // a child: it ends with the dialog
    connect(rate_timer, &QTimer::timeout, this, [this] { ShowVideoRate(); });
    rate_timer->start(1000);

    const int position = SliderPositionForBitrate(opened.bitrate);
    // When the position differs from kBitrateSliderMin this emits valueChanged and rewrites Edit2;
    // at the minimum nothing is emitted, hence the explicit setText below.
    TrackBar1->setValue(position);
    // Also at the slider's first position, so that OK always has a number.
    Edit2->setText(QString::fromStdString(Edit2TextForPosition(position)));
    spSkinEdit2->setText(QString::number(opened.keyframe_interval));
    // The port the server listens on now, which a command-line port makes
    // differ from the stored one.
    const int live = host.ListeningPort();
    // A listening port of zero or less means no server is open, so the stored port is shown
    // instead.
    LabeledEdit3->setText(QString::number(live > 0 ? live : opened.port));
    // The note needs all three conditions; for example live 8080 with stored 80 fills the note
    // with 8080 and 80, while live equal to stored shows nothing.
    if (host.PortFromCommandLine() && live > 0 && live != opened.port) {
        LabelPortNote->setText(Say(kPortOverride, {QString::number(live), QString::number(opened.port)}));
        LabelPortNote->show();
    }
}

// On a failed read the owner's error text is shown and Rejected is returned without building the
// dialog; otherwise exec blocks until Ok, Cancel or close, and the stack dialog is destroyed on
// return.
int TForm2::RunOptionsDialog(BroadcastHost& host, QWidget* parent, ApplySkinHook apply_skin) {
    std::string error;
    const auto opened = host.ReadCodecValues(error);
    if (!opened) {
        QMessageBox::critical(parent, Say(kErrorCaption), QString::fromStdString(error));
        return QDialog::Rejected;
    }
    TForm2 dialog(host, *opened, std::move(apply_skin), parent);
    return dialog.exec();
}

// shown_ makes FormShow run on the first show only, so a later re-show does not refill the list
// and reselect the stored language.
void TForm2::showEvent(QShowEvent* event) {
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

// An empty optional rate shows the unmeasured wording; a value is rounded to whole kbps, e.g.
// 812.6 becomes 813. If the looked-up sent wording is empty, the lookup repeats on every tick.
void TForm2::ShowVideoRate() {
    const auto rate = host_.VideoKbitPerSecond();
    if (video_sent_wording_.empty()) {
        // Looked up once: the label is refreshed every second.
        video_sent_wording_ = WordingInLanguage(kVideoSentNow);
        video_unmeasured_wording_ = WordingInLanguage(kVideoNotMeasured);
    }
    LabelVideoRate->setText(QString::fromStdString(
        rate ? FillValues(video_sent_wording_, {std::to_string(static_cast<long>(std::lround(*rate)))})
             : video_unmeasured_wording_));
}

void TForm2::FormShow() {
    // The list is read from the language folder on each dialog, and the entry matching the stored
    // language file name is selected.
    language_entries_ = ListLanguageFiles(LanguageFolder());
    {
        // Filling and selecting is not the operator's choice: nothing is written.
        const QSignalBlocker quiet(spSkinComboBox1);
        spSkinComboBox1->clear();
        for (const LNG& entry : language_entries_) {
            spSkinComboBox1->addItem(QString::fromStdString(entry.display_name));
        }
        spSkinComboBox1->setCurrentIndex(SelectedLanguage(language_entries_, CurrentLanguageFileName()));
    }
    TranslateWindowOrReport(*this, Form2Keys());
}

// The slider's position, not the edit, is the source here: each move replaces whatever the
// operator typed in Edit2.
void TForm2::TrackBar1Change(int position) { Edit2->setText(QString::fromStdString(Edit2TextForPosition(position))); }

// Connected to activated, so only the operator's picks arrive here. An index outside the list,
// such as -1, is ignored, and a storage failure is reported while the combo keeps the new
// selection.
void TForm2::spSkinComboBox1Change(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= language_entries_.size()) {
        return;
    }
    try {
        // Stands even if the dialog is then cancelled.
        StoreLanguageFileName(language_entries_[static_cast<std::size_t>(index)].file_name);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, Say(kErrorCaption), QString::fromStdString(e.what()));
    }
}

void TForm2::spSkinButton3Click() {
    // Non-native chooser opened in the shipped Skins folder, limited to existing .skn or .ini
    // files.
    QFileDialog chooser(this, Say(kOpenSkinTitle), QString::fromStdString(ShippedFolder("Skins").string()));
    chooser.setObjectName(QStringLiteral("spOpenSkinDialog1"));
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setNameFilters({Say(kCompressedSkinKind) + QStringLiteral(" (*.skn)"),
                            Say(kUncompressedSkinKind) + QStringLiteral(" (*.ini)")});
    // Cancel or an empty selection leaves the skin unchanged.
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return;
    }
    const std::string file = chooser.selectedFiles().constFirst().toStdString();
    // The owner records the file name even when no hook is set; the hook, when present, applies
    // the skin to the windows.
    host_.SetSkinFileName(file);
    if (apply_skin_) {
        apply_skin_(file);
    }
}

// Boxes are checked in the order bitrate, key-frame interval, port, and the first bad one stops Ok
// with the dialog still open.
void TForm2::spSkinButton1Click() {
    // The boxes' texts become numbers here; a text that is none is refused on
    // the spot, with the box to mend in focus.
    const auto refuse = [this](QLineEdit* box, const UserMessage& message) {
        QMessageBox::warning(this, windowTitle(), Say(message));
        box->setFocus();
        box->selectAll();
    };
    const auto bitrate = BitrateFromEdit2(Edit2->text().toStdString());
    if (!bitrate) {
        refuse(Edit2, BitrateRangeText());
        return;
    }
    const auto interval = KeyFrameIntervalFromText(spSkinEdit2->text().toStdString());
    if (!interval) {
        refuse(spSkinEdit2, KeyFrameIntervalRangeText());
        return;
    }
    const auto port = PortFromText(LabeledEdit3->text().toStdString());
    if (!port) {
        refuse(LabeledEdit3, UserMessage(kPortRange));
        return;
    }
    BroadcastHost::OptionsChoice choice;
    const int index = spSkinComboBox1->currentIndex();
    // With no valid combo index the choice's language file stays at its default.
    if (index >= 0 && static_cast<std::size_t>(index) < language_entries_.size()) {
        choice.language_file = language_entries_[static_cast<std::size_t>(index)].file_name;
    }
    choice.bitrate = *bitrate;
    choice.keyframe_interval = *interval;
    choice.port = *port;
    // The owner may refuse a field the parsing accepted; those three outcomes keep the dialog open
    // with the owner's message.
    const auto result = host_.ApplyOptions(choice);
    switch (result.outcome) {
        case BroadcastHost::ApplyOutcome::RefusedBitrate:
            refuse(Edit2, result.message);
            return;
        case BroadcastHost::ApplyOutcome::RefusedKeyFrameInterval:
            refuse(spSkinEdit2, result.message);
            return;
        case BroadcastHost::ApplyOutcome::RefusedPort:
            refuse(LabeledEdit3, result.message);
            return;
        // A codec not reopened or a port not opened is reported, but the dialog still closes, like
        // Applied and Failed.
        case BroadcastHost::ApplyOutcome::CodecNotReopened:
            QMessageBox::warning(this, windowTitle(), Say(result.message));
            break;
        case BroadcastHost::ApplyOutcome::PortNotOpened:
            QMessageBox::critical(this, Say(kErrorCaption), Say(result.message));
            break;
        case BroadcastHost::ApplyOutcome::Applied:
        case BroadcastHost::ApplyOutcome::Failed:
            break;
    }
    accept();
}

}  // namespace halvora
