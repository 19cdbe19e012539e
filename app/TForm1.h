#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QUrl>
#include <QWidget>

#include "app/BroadcastHost.h"
#include "app/SkinFile.h"
#include "media/ICameraView.h"
#include "viewers/IConnectionsView.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;

namespace halvora {

class ConnectionsListModel;

// The operator's main window: five camera panels over the button bar on the
// left, "Active connections" and "Chat" on the right. It holds the broadcast's
// owner (BroadcastHost) and shows what the owner tells it through the two
// views; each handler is one call into the owner, the chat, the connections
// list or the camera slots.
//
// Main thread only. The views never block and never call into other threads.
class TForm1 final : public QWidget, private IConnectionsView, private ICameraView {
public:
    static constexpr int kClientWidth = 755;
    static constexpr int kClientHeight = 448;

    // main and timers outlive the window.
    TForm1(IMainThread& main, IMainTimers& timers, HostOptions options, QWidget* parent = nullptr);
    ~TForm1() override;  // FormDestroy

    BroadcastHost& Host() { return *host_; }
    // Whether FormShow has run (its outcome: Host().State()).
    bool Shown() const { return shown_; }

    // How the help document is opened (default QDesktopServices::openUrl).
    void SetUrlOpener(std::function<void(const QUrl&)> open) { open_url_ = std::move(open); }
    // Preview pictures shown in a slot so far.
    int PreviewCount(int slot) const;

    // The handlers, named after their components.
    void SpeedButton1Click();          // "Select video source", slot 0: the capture dialog
    void SelectCameraClick(int slot);  // SpeedButton2Click .. SpeedButton5Click: StartCamera
    void ActiveCameraClick(int slot);  // SpeedButton6Click .. SpeedButton10Click: SetActiveCamera
    // Each opens its dialog (TForm2, TForm3, TForm5) on the owner, for one
    // modal use.
    void SpeedButton14Click();  // "Options"
    void SpeedButton12Click();  // "Recorder"
    void SpeedButton13Click();  // "File sender"
    void SpeedButton20Click();  // "Publish"
    void Button1Click();        // "About..."
    void spSkinButton2Click();  // "Help"
    void ShowGuide(const QUrl& url);
    void SpeedButton15Click();   // "Send" (and Enter in Edit1)
    void SpeedButton16Click();   // "Clear"
    void CheckBoxOnlineClick();  // the operator's presence

    // The skin on screen; the Options dialog's skin chooser changes it.
    const SkinStore& Skin() const { return skin_; }

    // The About window the entry point made after this window.
    void SetAboutBox(QWidget* about) { about_ = about; }

    // Components, by the names the language files use.
    struct CameraPanel {
        QFrame* panel = nullptr;         // spSkinPanel6 (slot 0) .. spSkinPanel2 (slot 4)
        QLabel* cap = nullptr;           // the preview, cap0 .. cap4
        QLabel* mode_caption = nullptr;  // "Video mode:"
        QLabel* mode_value = nullptr;
        QLabel* source_caption = nullptr;  // "Video source:"
        QLabel* source_value = nullptr;
        QPushButton* select = nullptr;  // "Select video source"
        QPushButton* active = nullptr;  // "Active" / "Inactive"
        int previews = 0;
    };
    std::array<CameraPanel, 5> Panels;
    QPushButton* SpeedButton14;  // Options
    QPushButton* SpeedButton12;  // Recorder
    QPushButton* SpeedButton13;  // File sender
    QPushButton* SpeedButton20;  // Publish
    QPushButton* Button1;        // About...
    QPushButton* spSkinButton2;  // Help
    QGroupBox* spSkinGroupBox1;  // Active connections
    QListView* ListView2;
    QGroupBox* spSkinGroupBox2;  // Chat
    QPlainTextEdit* Memo2;
    QPushButton* SpeedButton16;  // Clear
    QLineEdit* Edit1;
    QPushButton* SpeedButton15;  // Send
    QCheckBox* CheckBoxOnline;

    // The captions of the Active buttons (language keys "Active", "Inactive").
    QString ActiveText = "Active";
    QString InactiveText = "Inactive";

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildCameraPanel(int slot);
    void BuildButtonBar();
    void BuildConnections();
    void BuildChat();
    void FormShow();
    void FormClose();
    void ListView2SelectionChanged();
    // Handlers run inside Qt's event dispatch: a failure that escapes the owner's
    // own guards is shown as the platform's error report.
    void ReportFailure(const char* what);
    // Start-up's skin and language steps; false stops start-up.
    bool LoadSkinAndTexts();
    // Shows a skin file chosen in Options on every window and makes it the
    // one OK stores; a file that cannot be used is reported and changes nothing.
    void ChooseSkin(const std::string& file);

    // IConnectionsView
    void SetRowCount(int rows) override;
    void MarkSelected(int row) override;
    int SelectedRow() const override;
    void SetChatLines(const std::vector<std::string>& lines) override;
    void AppendChatLine(const std::string& line) override;
    void ClearChat() override;
    void RepaintList() override;

    // ICameraView
    void SetActiveCaption(int slot, bool active) override;
    void SetSelectEnabled(int slot, bool enabled) override;
    void SetActiveEnabled(int slot, bool enabled) override;
    void SetSlotTexts(int slot, const std::string& mode, const std::string& source) override;
    void ShowPreview(int slot, const Bitmap& picture) override;
    bool WantsPreviews() const override { return true; }

    ConnectionsListModel* model_ = nullptr;  // child of this window
    QWidget* about_ = nullptr;
    SkinStore skin_;
    std::function<void(const QUrl&)> open_url_;
    QWidget* guide_ = nullptr;  // the guide's window, made on first use, owned by this window
    bool shown_ = false;
    bool closed_ = false;
    bool selecting_ = false;               // the list's selection is being set by a rebuild
    std::unique_ptr<BroadcastHost> host_;  // last: made after, gone before the widgets it shows in
};

}  // namespace halvora
