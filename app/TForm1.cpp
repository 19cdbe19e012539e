/*
 * Builds the main window: five camera panels down the left, a bar of six buttons under them, and
 * the connections list and chat on the right. The window owns a BroadcastHost, made after the
 * widgets and given the window as both its connections view and camera view. The host therefore
 * drives the list, chat and panels through the view methods at the end. On first show the skin and
 * texts load before the host starts. Closing or destroying the window stops the host once, guarded
 * by shown_ and closed_.
 */
#include "app/TForm1.h"

#include <exception>
#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ChatText.h"
#include "app/ConnectionsList.h"
#include "app/LanguageFile.h"
#include "app/MakeWidget.h"
#include "app/SayText.h"
#include "app/SkinApplier.h"
#include "app/TFGraphConfig.h"
#include "app/TForm2.h"
#include "app/TForm3.h"
#include "app/TForm5.h"
#include "app/TFormPublish.h"
#include "app/WindowKeys.h"
#include "app/WindowTranslator.h"
#include "media/CameraSlots.h"
#include "platform/paths/ProgramFolder.h"
#include "platform/settings/SettingsFile.h"

namespace halvora {
namespace {

// The widget names of one camera panel; each slot has its own set, so every widget's name is
// distinct.
struct PanelNames {
    const char* panel;
    const char* cap;
    const char* mode_caption;
    const char* source_caption;
    const char* mode_value;
    const char* source_value;
    const char* select;
    const char* active;
};

// Slot 0 is the top panel.
constexpr std::array<PanelNames, 5> kPanelNames = {{
    {"spSkinPanel6", "cap0", "Label8", "Label9", "Label1", "Label10", "SpeedButton1", "SpeedButton6"},
    {"spSkinPanel5", "cap1", "Label11", "Label12", "Label13", "Label14", "SpeedButton2", "SpeedButton7"},
    {"spSkinPanel4", "cap2", "Label15", "Label16", "Label17", "Label18", "SpeedButton3", "SpeedButton8"},
    {"spSkinPanel3", "cap3", "Label19", "Label20", "Label21", "Label22", "SpeedButton4", "SpeedButton9"},
    {"spSkinPanel2", "cap4", "Label23", "Label24", "Label25", "Label26", "SpeedButton5", "SpeedButton10"},
}};

// Panels are 399 by 82 pixels, stacked from y = 1, so slot 4 starts at 1 + 4 * 82 = 329 and the
// column ends at 411.
constexpr int kPanelWidth = 399;
constexpr int kPanelHeight = 82;
constexpr int kLeftColumn = 401;

// Every string from the host passes through ChatTextForDisplay before it reaches a widget.
QString Text(const std::string& bytes) { return ChatTextForDisplay(bytes); }

}  // namespace

TForm1::TForm1(IMainThread& main, IMainTimers& timers, HostOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      open_url_([this](const QUrl& url) { ShowGuide(url); }) {
    setObjectName("Form1");
    setWindowTitle("Halvora");
    setFixedSize(kClientWidth, kClientHeight);
    // The layout is in pixels: so is the font, or captions outgrow their buttons
    // on a screen with another resolution.
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    // A skin is the application's style sheet; when it changes, Qt repolishes
    // every widget and the children lose the font they inherit from here. The
    // window's own sheet keeps the size through every skin.
    setStyleSheet(QStringLiteral("QWidget { font-size: 11px; }"));

    for (int slot = 0; slot < 5; ++slot) {
        BuildCameraPanel(slot);
    }
    BuildButtonBar();
    BuildConnections();
    BuildChat();

    // The host is made only after every widget exists, because it is handed this window as its
    // connections and camera view.
    host_ = std::make_unique<BroadcastHost>(main, timers, std::move(options), static_cast<IConnectionsView*>(this),
                                            static_cast<ICameraView*>(this));
    // The model reads its rows from the host, so it must come after host_. It is a child of the
    // window and is freed with it.
    model_ = new ConnectionsListModel(*host_, this);
    ListView2->setModel(model_);
    connect(ListView2->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ListView2SelectionChanged(); });

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres the fixed-size window on the primary screen's free area. With no screen, it
        // stays where Qt places it.
        move(area.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
    }
}

TForm1::~TForm1() {
    // A window destroyed without being closed still shuts the broadcast down.
    if (shown_ && !closed_) {
        FormClose();
    }
    // FormDestroy: the owner goes first, with the capture records it holds,
    // while the widgets it shows in still exist.
    host_.reset();
}

void TForm1::BuildCameraPanel(int slot) {
    const PanelNames& n = kPanelNames[static_cast<std::size_t>(slot)];
    CameraPanel& p = Panels[static_cast<std::size_t>(slot)];
    // Slot n sits at y = 1 + n * 82: slot 0 at 1, slot 2 at 165.
    p.panel = MakeWidget<QFrame>(this, n.panel, QRect(1, 1 + slot * kPanelHeight, kPanelWidth, kPanelHeight));
    p.panel->setFrameShape(QFrame::StyledPanel);
    p.cap = MakeWidget<QLabel>(p.panel, n.cap, QRect(1, 1, 100, 80));
    p.cap->setAutoFillBackground(true);
    QPalette navy = p.cap->palette();
    // The dark blue background shows in the picture label until a first preview covers it.
    navy.setColor(QPalette::Window, QColor(0, 0, 128));
    p.cap->setPalette(navy);
    p.cap->setAlignment(Qt::AlignCenter);

    p.mode_caption = MakeWidget<QLabel>(p.panel, n.mode_caption, QRect(110, 6, 84, 18), "Video mode:");
    p.mode_value = MakeWidget<QLabel>(p.panel, n.mode_value, QRect(196, 6, 198, 18), "none");
    p.source_caption = MakeWidget<QLabel>(p.panel, n.source_caption, QRect(110, 26, 84, 18), "Video source:");
    p.source_value = MakeWidget<QLabel>(p.panel, n.source_value, QRect(196, 26, 198, 18), "none");
    p.select = MakeWidget<QPushButton>(p.panel, n.select, QRect(110, 51, 121, 25), "Select video source");
    p.active =
        MakeWidget<QPushButton>(p.panel, n.active, QRect(237, 51, 97, 25), slot == 0 ? ActiveText : InactiveText);

    // Slot 0's select button opens the capture graph dialog; the other slots ask the host to start
    // their camera directly.
    if (slot == 0) {
        connect(p.select, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });
    } else {
        connect(p.select, &QPushButton::clicked, this, [this, slot] { SelectCameraClick(slot); });
    }
    connect(p.active, &QPushButton::clicked, this, [this, slot] { ActiveCameraClick(slot); });
}

void TForm1::BuildButtonBar() {
    // Six buttons share the left column's width by their captions' needs, so
    // a longer translation takes room from a shorter one.
    const int y = 1 + 5 * kPanelHeight + 6;
    // The bar sits 6 pixels under the five panels, at 1 + 5 * 82 + 6 = 417.
    auto* bar = MakeWidget<QWidget>(this, "ButtonBar", QRect(2, y, kLeftColumn - 2, 27));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    const auto button = [&](const char* name, const char* text) {
        auto* b = new QPushButton(QString::fromUtf8(text), bar);
        b->setObjectName(QString::fromUtf8(name));
        b->setFixedHeight(27);
        // A 40-pixel minimum keeps each button clickable however long its neighbours' captions
        // grow.
        b->setMinimumWidth(40);
        row->addWidget(b);
        return b;
    };
    SpeedButton14 = button("SpeedButton14", "Options");
    SpeedButton12 = button("SpeedButton12", "Recorder");
    SpeedButton13 = button("SpeedButton13", "File sender");
    SpeedButton20 = button("SpeedButton20", "Publish");
    Button1 = button("Button1", "About...");
    spSkinButton2 = button("spSkinButton2", "Help");
    connect(SpeedButton14, &QPushButton::clicked, this, [this] { SpeedButton14Click(); });
    connect(SpeedButton12, &QPushButton::clicked, this, [this] { SpeedButton12Click(); });
    connect(SpeedButton13, &QPushButton::clicked, this, [this] { SpeedButton13Click(); });
    connect(SpeedButton20, &QPushButton::clicked, this, [this] { SpeedButton20Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(spSkinButton2, &QPushButton::clicked, this, [this] { spSkinButton2Click(); });
}

void TForm1::BuildConnections() {
    spSkinGroupBox1 = MakeWidget<QGroupBox>(
        this, "spSkinGroupBox1", QRect(kLeftColumn + 4, 1, kClientWidth - kLeftColumn - 6, 208), "Active connections");
    ListView2 = MakeWidget<QListView>(spSkinGroupBox1, "ListView2",
                                      QRect(8, 22, spSkinGroupBox1->width() - 16, spSkinGroupBox1->height() - 30));
    ListView2->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Every row has one height, so the view can size all rows from a single one.
    ListView2->setUniformItemSizes(true);
    ListView2->setItemDelegate(new ConnectionsListDelegate(ListView2));
    // Its rows' colours come from the skin (QListView#ListView2).
}

void TForm1::BuildChat() {
    // The chat frame starts 4 pixels below the 208-pixel connections frame and fills the rest of
    // the height.
    const int top = 1 + 208 + 4;
    spSkinGroupBox2 = MakeWidget<QGroupBox>(
        this, "spSkinGroupBox2", QRect(kLeftColumn + 4, top, kClientWidth - kLeftColumn - 6, kClientHeight - top - 2),
        "Chat");
    const int w = spSkinGroupBox2->width();
    const int h = spSkinGroupBox2->height();
    // "Online" has a row of its own inside the frame: on the title row the
    // frame's top edge would run through its text in every skin.
    CheckBoxOnline = MakeWidget<QCheckBox>(spSkinGroupBox2, "CheckBoxOnline", QRect(w - 110, 20, 102, 18), "Online");
    // Right-to-left puts the box after its caption, at the frame's right edge.
    CheckBoxOnline->setLayoutDirection(Qt::RightToLeft);
    Memo2 = MakeWidget<QPlainTextEdit>(spSkinGroupBox2, "Memo2", QRect(8, 40, w - 16, h - 84));
    Memo2->setReadOnly(true);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The toggled signal is connected only further down, so checking the box here does not call
    // CheckBoxOnlineClick.
    CheckBoxOnline->setChecked(true);
    // The Clear, entry and Send row starts 38 pixels above the frame's bottom. Memo2 runs from 40
    // to h - 44, which leaves a 6-pixel gap.
    const int bar = h - 38;
    SpeedButton16 = MakeWidget<QPushButton>(spSkinGroupBox2, "SpeedButton16", QRect(8, bar, 60, 28), "Clear");
    Edit1 = MakeWidget<QLineEdit>(spSkinGroupBox2, "Edit1", QRect(74, bar, w - 74 - 74, 28));
    SpeedButton15 = MakeWidget<QPushButton>(spSkinGroupBox2, "SpeedButton15", QRect(w - 68, bar, 60, 28), "Send");
    connect(SpeedButton16, &QPushButton::clicked, this, [this] { SpeedButton16Click(); });
    connect(SpeedButton15, &QPushButton::clicked, this, [this] { SpeedButton15Click(); });
    // Return in the entry field sends, just like the Send button.
    connect(Edit1, &QLineEdit::returnPressed, this, [this] { SpeedButton15Click(); });
    connect(CheckBoxOnline, &QCheckBox::toggled, this, [this] { CheckBoxOnlineClick(); });
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // shown_ lets FormShow run on the first show only; later shows, such as after a minimise, do
    // nothing more.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    // closed_ limits FormClose to one run, whether it comes from here or from the destructor.
    if (!closed_) {
        FormClose();
    }
    event->accept();  // closing the main window ends the program
}

bool TForm1::LoadSkinAndTexts() {
    // The skin comes first, then the window's texts into texts, then the message template. Each
    // failure has already been shown to the operator and stops start-up.
    if (!StartUpSkin(skin_, this)) {
        return false;
    }
    // The host is given the file name even when it is empty, as it is for the built-in skin.
    host_->SetSkinFileName(skin_.FileName());
    std::vector<std::string> texts;
    if (!TranslateWindowOrReport(*this, Form1Keys(), texts)) {
        return false;
    }
    try {
        // A template gets every message's wording with the window's texts.
        WriteMessageTemplate();
    } catch (const SettingsError& e) {
        QMessageBox::critical(this, Say(kErrorCaption), QString::fromStdString(e.what()));
        return false;
    }
    const QString old_active = ActiveText;
    // Panels whose caption was the old active text get the new active text, and all others the new
    // inactive one, so slot 0 still reads as active in the new language.
    ActiveText = QString::fromStdString(TextOfKey(Form1Keys(), texts, kActiveKey));
    InactiveText = QString::fromStdString(TextOfKey(Form1Keys(), texts, kInactiveKey));
    for (CameraPanel& panel : Panels) {
        panel.active->setText(panel.active->text() == old_active ? ActiveText : InactiveText);
    }
    return true;
}

void TForm1::ChooseSkin(const std::string& file) {
    try {
        // LoadFile changes nothing on failure, so after an error the old skin stays on screen and
        // the host gets its unchanged file name.
        skin_.LoadFile(file);
        ApplySkin(skin_);
    } catch (const SkinError& e) {
        // The message appears over the modal dialog that asked for the skin, when one is open.
        QMessageBox::critical(QApplication::activeModalWidget(), windowTitle(), QString::fromStdString(e.what()));
    }
    host_->SetSkinFileName(skin_.FileName());
}

void TForm1::FormShow() {
    // Skin and language come before the guarded start-up: a skin file that
    // cannot be read, or a language file that template mode cannot write,
    // is reported and the broadcast is not started.
    if (!LoadSkinAndTexts()) {
        return;
    }
    Edit1->setFocus();
    // CheckBoxOnlineClick ignores toggles until the window is shown, so the box's current state
    // reaches the host here.
    host_->FormShow();
    host_->SetOperatorOnline(CheckBoxOnline->isChecked());
    if (host_->State() != BroadcastHost::StartState::Started) {
        // A window over a broadcast that is not running must not look like one.
        setWindowTitle(Say(kNotBroadcastingTitle, {windowTitle()}));
    }
    if (!host_->StartMessage().empty()) {
        const QString message = Say(host_->StartMessage());
        // A zero-delay timer shows the message from the event loop, once the window has appeared,
        // instead of inside the show handling.
        QTimer::singleShot(0, this, [this, message] { QMessageBox::critical(this, windowTitle(), message); });
    }
}

void TForm1::FormClose() {
    // Set first, so that later toggles of the online box are no longer passed to the host.
    closed_ = true;
    host_->SetOperatorOnline(false);
    hide();
    // The rest of the order (frames ignored, timers and cameras stopped,
    // compressor closed, contacts saved, server closed, contacts freed) is the
    // owner's; it keeps serving connection threads while the server closes.
    host_->FormClose();
}

void TForm1::ReportFailure(const char* what) { QMessageBox::critical(this, windowTitle(), QString::fromUtf8(what)); }

void TForm1::SpeedButton1Click() {
    try {
        // The host gets a function that edits its record in the capture graph dialog. Any standard
        // exception is shown in a message box.
        host_->SelectDialogCamera([this](TGraphConfig& config) { return EditGraphConfig(config, this); });
    } catch (const std::exception& e) {
        ReportFailure(e.what());
    }
}

void TForm1::SelectCameraClick(int slot) { host_->StartCamera(slot); }

void TForm1::ActiveCameraClick(int slot) {
    // An empty message means there is nothing to tell the operator.
    const UserMessage why = host_->MakeCameraActive(slot);
    if (!why.empty()) {
        QMessageBox::information(this, windowTitle(), Say(why));
    }
}

void TForm1::SpeedButton14Click() {
    // The options dialog reports a chosen skin file through ChooseSkin, which applies it at once.
    TForm2::RunOptionsDialog(*host_, this, [this](const std::string& file) { ChooseSkin(file); });
}

void TForm1::SpeedButton12Click() {
    // Made for one modal use; closing it stops the recording.
    TForm3 dialog(*host_, this);
    dialog.exec();
}

void TForm1::SpeedButton13Click() {
    // Made for one modal use; closing it stops the sending.
    TForm5 dialog(*host_, this);
    dialog.exec();
}

void TForm1::SpeedButton20Click() {
    // Publishing goes on when it closes; opened again, it shows what runs.
    TFormPublish dialog(*host_, this);
    dialog.exec();
}

void TForm1::Button1Click() {
    // Does nothing while about_ is null or is not a dialog.
    if (auto* about = qobject_cast<QDialog*>(about_)) {
        about->exec();
    }
}

void TForm1::spSkinButton2Click() {
    const std::filesystem::path document = HelpDocumentPath();
    std::error_code ec;
    // ec keeps the check from throwing; a missing path, or one that is not a regular file, falls
    // through to the message.
    if (!document.empty() && std::filesystem::is_regular_file(document, ec)) {
        open_url_(QUrl::fromLocalFile(QString::fromStdString(document.string())));
        return;
    }
    // With no document path at all, the message names HELP instead.
    QMessageBox::information(
        this, windowTitle(),
        Say(kGuideMissing, {QString::fromStdString(document.empty() ? std::string("HELP") : document.string())}));
}

void TForm1::ShowGuide(const QUrl& url) {
    // Shown inside the program: a default browser may be missing, or refuse
    // to start (as root, say), and the operator would be left with nothing.
    if (!guide_) {
        guide_ = new QWidget(this, Qt::Window);
        guide_->setObjectName(QStringLiteral("HelpWindow"));
        // Titled with the Help button's caption, which is already in the operator's language.
        guide_->setWindowTitle(spSkinButton2->text());
        auto* layout = new QVBoxLayout(guide_);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* browser = new QTextBrowser(guide_);
        browser->setObjectName(QStringLiteral("HelpBrowser"));
        browser->setOpenExternalLinks(true);
        layout->addWidget(browser);
        guide_->resize(760, 600);
    }
    // Found by its object name, so the browser needs no member of its own.
    guide_->findChild<QTextBrowser*>(QStringLiteral("HelpBrowser"))->setSource(url);
    guide_->show();
    guide_->raise();
    guide_->activateWindow();
}

void TForm1::SpeedButton15Click() {
    // SendChat may change input. The field is rewritten only when it did, so an unchanged entry
    // keeps its cursor.
    std::string input = ChatTextFromInput(Edit1->text());
    const std::string before = input;
    host_->SendChat(input);
    if (input != before) {
        Edit1->setText(Text(input));
    }
}

void TForm1::SpeedButton16Click() { host_->ClearChat(); }

void TForm1::CheckBoxOnlineClick() {
    if (shown_ && !closed_) {
        host_->SetOperatorOnline(CheckBoxOnline->isChecked());
    }
}

void TForm1::ListView2SelectionChanged() {
    if (selecting_) {
        return;  // the rebuild selects its row through the owner itself
    }
    // With nothing selected, for example after a deselection, the current row is used; it is -1
    // when there is none.
    const QModelIndexList selected = ListView2->selectionModel()->selectedIndexes();
    // A deselection makes the row's contact the chat target as well.
    int row = selected.isEmpty() ? ListView2->currentIndex().row() : selected.first().row();
    host_->SelectViewer(row);
    // Repainted at once so that the rows redraw with the new selection.
    ListView2->viewport()->update();
}

int TForm1::PreviewCount(int slot) const {
    return slot >= 0 && slot < 5 ? Panels[static_cast<std::size_t>(slot)].previews : 0;
}

// IConnectionsView

void TForm1::SetRowCount(int rows) {
    // selecting_ keeps selection changes caused by the model's new row count from going back to
    // the host as the operator's choice.
    selecting_ = true;
    model_->SetRowCount(rows);
    selecting_ = false;
}

void TForm1::MarkSelected(int row) {
    selecting_ = true;
    const QModelIndex index = model_->index(row, 0);
    if (index.isValid()) {
        // ClearAndSelect makes this the only selected row and the current one. A row outside the
        // model leaves the selection as it was.
        ListView2->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
    selecting_ = false;
    ListView2->viewport()->update();
}

int TForm1::SelectedRow() const {
    const QModelIndexList selected = ListView2->selectionModel()->selectedIndexes();
    // Returns the lowest selected row, or -1 when none is selected; single selection allows at
    // most one.
    int first = -1;
    for (const QModelIndex& index : selected) {
        if (first < 0 || index.row() < first) {
            first = index.row();
        }
    }
    return first;
}

void TForm1::SetChatLines(const std::vector<std::string>& lines) {
    QStringList text;
    text.reserve(static_cast<qsizetype>(lines.size()));
    for (const std::string& line : lines) {
        text.append(Text(line));
    }
    Memo2->setPlainText(text.join('\n'));
    // Scrolls to the end after the whole text is replaced, so the newest line shows.
    Memo2->verticalScrollBar()->setValue(Memo2->verticalScrollBar()->maximum());
}

void TForm1::AppendChatLine(const std::string& line) { Memo2->appendPlainText(Text(line)); }

void TForm1::ClearChat() { Memo2->clear(); }

void TForm1::RepaintList() { ListView2->viewport()->update(); }

// ICameraView

void TForm1::SetActiveCaption(int slot, bool active) {
    // Slots outside 0 to 4 are ignored here and in the other view methods below.
    if (slot >= 0 && slot < 5) {
        Panels[static_cast<std::size_t>(slot)].active->setText(active ? ActiveText : InactiveText);
    }
}

void TForm1::SetSelectEnabled(int slot, bool enabled) {
    if (slot >= 0 && slot < 5) {
        Panels[static_cast<std::size_t>(slot)].select->setEnabled(enabled);
    }
}

void TForm1::SetActiveEnabled(int slot, bool enabled) {
    if (slot >= 0 && slot < 5) {
        Panels[static_cast<std::size_t>(slot)].active->setEnabled(enabled);
    }
}

void TForm1::SetSlotTexts(int slot, const std::string& mode, const std::string& source) {
    if (slot >= 0 && slot < 5) {
        Panels[static_cast<std::size_t>(slot)].mode_value->setText(Text(mode));
        Panels[static_cast<std::size_t>(slot)].source_value->setText(Text(source));
    }
}

void TForm1::ShowPreview(int slot, const Bitmap& picture) {
    // A frame with fewer than width * height * 3 bytes is dropped; a 320 by 240 picture needs
    // 230400.
    if (slot < 0 || slot >= 5 || picture.width <= 0 || picture.height <= 0 ||
        picture.bgr.size() < static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3) {
        return;
    }
    CameraPanel& p = Panels[static_cast<std::size_t>(slot)];
    // The picture's bytes are only borrowed here: scaled() makes the copy shown.
    const QImage frame(picture.bgr.data(), picture.width, picture.height, picture.width * 3, QImage::Format_BGR888);
    p.cap->setPixmap(QPixmap::fromImage(frame.scaled(p.cap->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    // previews counts the frames shown in this slot. PreviewCount reads it and gives 0 for a slot
    // outside 0 to 4.
    ++p.previews;
}

}  // namespace halvora
