/*
 * Builds the Publish window in code: kRows rows, each with a URL, a stream key, a Start/Stop
 * button and a state label, plus an HLS folder box. Each row's id ties it to one output of
 * host_.Publishing(); 0 means idle. SetRunning keeps the fields locked and the caption in step
 * with the id. Starting an output saves every field to the PUBLISH section of setup.ini. The
 * constructor refills the fields from there and reattaches rows to outputs still running. A
 * half-second timer and each action call ShowStates, which reads every output's status from the
 * publisher.
 */
#include "app/TFormPublish.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/BroadcastHost.h"
#include "app/MakeWidget.h"
#include "app/SayText.h"
#include "app/WindowKeys.h"
#include "app/WindowTranslator.h"
#include "platform/settings/SettingsFile.h"

namespace halvora {
namespace {

constexpr const char* kSection = "PUBLISH";

// Creates a child widget with the given objectName. Only labels, check boxes and push buttons take
// the text, so text passed for a line edit is ignored.
template <typename W>
W* Named(QWidget* parent, const char* name, const QString& text = {}) {
    auto* w = new W(parent);
    w->setObjectName(QString::fromUtf8(name));
    if constexpr (std::is_same_v<W, QLabel> || std::is_same_v<W, QCheckBox> || std::is_same_v<W, QPushButton>) {
        w->setText(text);
    }
    return w;
}

// A setting that cannot be read comes back empty, so its field is left blank instead of the window
// failing.
std::string Setting(const std::string& key) {
    try {
        return SettingsFile::Setup().ReadString(kSection, key, "", 4096);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

TFormPublish::TFormPublish(BroadcastHost& host, QWidget* parent)
    : QDialog(parent), host_(host), refresh_(new QTimer(this)), start_text_(QStringLiteral("Start")),
      stop_text_(QStringLiteral("Stop")) {
    setObjectName(QStringLiteral("FormPublish"));
    setWindowTitle(QStringLiteral("Publish"));

    spSkinGroupBox1 = new QGroupBox(QStringLiteral("Send the broadcast to a streaming server"), this);
    spSkinGroupBox1->setObjectName(QStringLiteral("spSkinGroupBox1"));
    auto* grid = new QGridLayout(spSkinGroupBox1);
    LabelUrl = Named<QLabel>(spSkinGroupBox1, "LabelUrl", QStringLiteral("Server (rtmp://, rtmps://, srt://)"));
    LabelKey = Named<QLabel>(spSkinGroupBox1, "LabelKey", QStringLiteral("Stream key"));
    LabelState = Named<QLabel>(spSkinGroupBox1, "LabelState", QStringLiteral("State"));
    grid->addWidget(LabelUrl, 0, 0);
    grid->addWidget(LabelKey, 0, 1);
    grid->addWidget(LabelState, 0, 3);
    // Header labels take grid row 0, so form row i goes in grid row i + 1. Its widgets are named
    // with i + 1: the first row is EditUrl1, EditKey1, ButtonStart1 and LabelState1.
    for (int i = 0; i < kRows; ++i) {
        Row& row = rows_[static_cast<std::size_t>(i)];
        const std::string n = std::to_string(i + 1);
        row.url = Named<QLineEdit>(spSkinGroupBox1, ("EditUrl" + n).c_str());
        row.url->setPlaceholderText(QStringLiteral("rtmp://a.rtmp.youtube.com/live2"));
        row.url->setMinimumWidth(260);
        row.key = Named<QLineEdit>(spSkinGroupBox1, ("EditKey" + n).c_str());
        row.key->setEchoMode(QLineEdit::Password);
        row.key->setMinimumWidth(140);
        row.start = MakeDialogButton(("ButtonStart" + n).c_str(), "Start", spSkinGroupBox1);
        row.state = Named<QLabel>(spSkinGroupBox1, ("LabelState" + n).c_str());
        row.state->setMinimumWidth(340);
        grid->addWidget(row.url, i + 1, 0);
        grid->addWidget(row.key, i + 1, 1);
        grid->addWidget(row.start, i + 1, 2);
        grid->addWidget(row.state, i + 1, 3);
        row.url->setText(QString::fromStdString(Setting("Url" + n)));
        row.key->setText(QString::fromStdString(Setting("Key" + n)));
        // i is captured by value, so each button starts or stops its own row.
        connect(row.start, &QPushButton::clicked, this, [this, i] { StartStopClick(i); });
    }
    grid->setColumnStretch(3, 1);

    spSkinGroupBox2 = new QGroupBox(QStringLiteral("HLS for a web server or CDN"), this);
    spSkinGroupBox2->setObjectName(QStringLiteral("spSkinGroupBox2"));
    auto* hls = new QGridLayout(spSkinGroupBox2);
    CheckBoxHls = Named<QCheckBox>(spSkinGroupBox2, "CheckBoxHls", QStringLiteral("Write HLS into this folder"));
    EditHls = Named<QLineEdit>(spSkinGroupBox2, "EditHls");
    EditHls->setText(QString::fromStdString(Setting("HlsFolder")));
    ButtonHlsBrowse = MakeDialogButton("ButtonHlsBrowse", "Browse...", spSkinGroupBox2);
    LabelHlsState = Named<QLabel>(spSkinGroupBox2, "LabelHlsState");
    LabelHlsState->setMinimumWidth(340);
    hls->addWidget(CheckBoxHls, 0, 0, 1, 2);
    hls->addWidget(LabelHlsState, 0, 2);
    hls->addWidget(EditHls, 1, 0);
    hls->addWidget(ButtonHlsBrowse, 1, 1);
    hls->setColumnStretch(0, 1);
    connect(CheckBoxHls, &QCheckBox::clicked, this, [this](bool on) { CheckBoxHlsClick(on); });
    connect(ButtonHlsBrowse, &QPushButton::clicked, this, [this] { ButtonHlsBrowseClick(); });

    spSkinButton1 = MakeDialogButton("spSkinButton1", "Close", this);
    connect(spSkinButton1, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(spSkinButton1);
    auto* column = new QVBoxLayout(this);
    column->addWidget(spSkinGroupBox1);
    column->addWidget(spSkinGroupBox2);
    column->addLayout(buttons);

    // What already runs (the window was closed while publishing, or the
    // command line started it): its row shows it.
    for (const Publisher::Entry& e : host_.Publishing().Outputs()) {
        if (e.kind == PublishTarget::Kind::Hls) {
            // An HLS output is adopted when its folder matches the field or the field is empty.
            // The field then shows that folder, and the check box is set below.
            if (e.address == EditHls->text().toStdString() || EditHls->text().isEmpty()) {
                EditHls->setText(QString::fromStdString(e.address));
                hls_id_ = e.id;
            }
            continue;
        }
        for (Row& row : rows_) {
            // Each running output claims the first unclaimed row whose address matches, so two
            // outputs to the same address fill two rows. An output with no matching row is shown
            // in none.
            if (row.id == 0 && Address(row) == e.address) {
                row.id = e.id;
                break;
            }
        }
    }
    // Applies each row's found id, locking the rows that run and captioning their buttons Stop.
    for (Row& row : rows_) {
        SetRunning(row, row.id);
    }
    CheckBoxHls->setChecked(hls_id_ != 0);
    EditHls->setEnabled(hls_id_ == 0);
    ButtonHlsBrowse->setEnabled(hls_id_ == 0);

    connect(refresh_, &QTimer::timeout, this, [this] { ShowStates(); });
    // refresh_ is a child of the window and is deleted with it.
    refresh_->start(500);
    ShowStates();
}

TFormPublish::~TFormPublish() = default;

void TFormPublish::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Translation runs only on the first show; later shows just refresh the states.
    if (shown_) {
        return;
    }
    shown_ = true;
    std::vector<std::string> texts;
    TranslateWindowOrReport(*this, FormPublishKeys(), texts);
    // The Start buttons' caption and the Stop state text, as translated.
    for (std::size_t i = 0; i < FormPublishKeys().keys.size() && i < texts.size(); ++i) {
        const std::string_view key = FormPublishKeys().keys[i].key;
        if (key == "ButtonStart1") {
            start_text_ = QString::fromStdString(texts[i]);
        } else if (key == "Stop") {
            stop_text_ = QString::fromStdString(texts[i]);
        }
    }
    // Rows that are publishing get the translated Stop caption, and idle rows the translated
    // Start.
    for (Row& row : rows_) {
        row.start->setText(row.id != 0 ? stop_text_ : start_text_);
    }
    ShowStates();
}

std::string TFormPublish::Address(const Row& row) const {
    std::string url = row.url->text().trimmed().toStdString();
    const std::string key = row.key->text().trimmed().toStdString();
    if (key.empty() || url.empty()) {
        return url;
    }
    if (url.back() != '/') {
        url += '/';
    }
    return url + key;
}

// Id 0 unlocks the fields and shows Start; any other id locks them and shows Stop.
void TFormPublish::SetRunning(Row& row, int id) {
    row.id = id;
    row.url->setEnabled(id == 0);
    row.key->setEnabled(id == 0);
    row.start->setText(id != 0 ? stop_text_ : start_text_);
}

// Writes all rows and the HLS folder together, trimmed. It is called only after an output has
// started, so edits to a row that never starts are saved only at some later start.
void TFormPublish::Remember() const {
    try {
        SettingsFile setup = SettingsFile::Setup();
        for (int i = 0; i < kRows; ++i) {
            const Row& row = rows_[static_cast<std::size_t>(i)];
            const std::string n = std::to_string(i + 1);
            setup.WriteString(kSection, "Url" + n, row.url->text().trimmed().toStdString());
            setup.WriteString(kSection, "Key" + n, row.key->text().trimmed().toStdString());
        }
        setup.WriteString(kSection, "HlsFolder", EditHls->text().trimmed().toStdString());
    } catch (const std::exception&) {
        // Only a convenience: the fields are empty next time.
    }
}

void TFormPublish::StartStopClick(int index) {
    // at() throws std::out_of_range for an index outside 0 to kRows - 1.
    Row& row = rows_.at(static_cast<std::size_t>(index));
    // A running row is stopped and reset to idle, and nothing else is done.
    if (row.id != 0) {
        host_.Publishing().Stop(row.id);
        SetRunning(row, 0);
        ShowStates();
        return;
    }
    try {
        // A target that Url rejects with std::invalid_argument is reported as a bad address, and
        // any other exception as not started. The invalid_argument handler must stay first, since
        // that type derives from std::exception. On failure the row keeps id 0.
        const PublishTarget target = PublishTarget::Url(Address(row));
        SetRunning(row, host_.Publishing().Start(target));
        Remember();
    } catch (const std::invalid_argument& e) {
        QMessageBox::warning(this, windowTitle(), Say(kPublishBadAddress, {QString::fromStdString(e.what())}));
    } catch (const std::exception& e) {
        QMessageBox::warning(this, windowTitle(), Say(kPublishNotStarted, {QString::fromStdString(e.what())}));
    }
    ShowStates();
}

void TFormPublish::CheckBoxHlsClick(bool on) {
    if (!on) {
        if (hls_id_ != 0) {
            host_.Publishing().Stop(hls_id_);
            hls_id_ = 0;
        }
    } else {
        const std::string folder = EditHls->text().trimmed().toStdString();
        try {
            // Checking the box with an empty folder only warns; the resync below unchecks it
            // again.
            if (folder.empty()) {
                QMessageBox::warning(this, windowTitle(), Say(kPublishNoFolder));
            } else {
                hls_id_ = host_.Publishing().Start(PublishTarget::HlsFolder(folder));
                Remember();
            }
        } catch (const std::exception& e) {
            QMessageBox::warning(this, windowTitle(), Say(kPublishNotStarted, {QString::fromStdString(e.what())}));
        }
    }
    // Whatever happened above, the box, the folder field and Browse are set from hls_id_. A failed
    // start therefore leaves the box unchecked and the folder editable.
    CheckBoxHls->setChecked(hls_id_ != 0);
    EditHls->setEnabled(hls_id_ == 0);
    ButtonHlsBrowse->setEnabled(hls_id_ == 0);
    ShowStates();
}

void TFormPublish::ButtonHlsBrowseClick() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, windowTitle(), EditHls->text(), QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // A cancelled folder dialog returns an empty string and leaves the field as it was.
    if (!folder.isEmpty()) {
        EditHls->setText(folder);
    }
}

QString TFormPublish::StateText(int id) const {
    if (id == 0) {
        return Say(kPublishIdle);
    }
    // Looks the id up among the publisher's current outputs; an id no longer listed reads as idle.
    for (const Publisher::Entry& e : host_.Publishing().Outputs()) {
        if (e.id != id) {
            continue;
        }
        switch (e.status.state) {
            case PublishStatus::State::Live:
                // bytes_sent is shown in whole KiB, so 5000 bytes show as 4.
                return Say(kPublishLive, {QString::number(e.status.bytes_sent / 1024)});
            case PublishStatus::State::Retrying:
                return Say(kPublishRetrying, {QString::fromStdString(e.status.reason)});
            case PublishStatus::State::Connecting:
            // A Stopped output is shown with the Connecting text.
            case PublishStatus::State::Stopped:
                return Say(kPublishConnecting);
        }
    }
    return Say(kPublishIdle);
}

void TFormPublish::ShowStates() {
    // A long reason is cut to the column, whole in the tooltip.
    const auto show = [](QLabel* label, const QString& text) {
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, label->width()));
        label->setToolTip(text);
    };
    // Covers every row and the HLS label on each call; those with id 0 show the idle text.
    for (const Row& row : rows_) {
        show(row.state, StateText(row.id));
    }
    show(LabelHlsState, StateText(hls_id_));
}

}  // namespace halvora
