#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QDialog>

#include "app/LanguageFiles.h"
#include "app/OptionsValues.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace halvora {

class BroadcastHost;

// The Options dialog: video bitrate, port, language and skin. It reads and
// writes its controls only; OK hands the choice to the owner, which checks it
// and applies it to the running broadcast. A choice the owner refuses keeps
// the dialog open with a message.
class TForm2 : public QDialog {
public:
    // Applies a chosen skin file to every window. Skins are applied by the
    // main window's skin store; until one is wired here choosing a skin only
    // records it for SKIN.
    using ApplySkinHook = std::function<void(const std::string& skin_file)>;

    TForm2(BroadcastHost& host, const CodecValues& opened, ApplySkinHook apply_skin = {}, QWidget* parent = nullptr);

    // The Options button: reads the codec values and runs the dialog modally.
    // A missing value is shown as an error message and the dialog is not
    // opened. Returns the dialog's result (Rejected when it was not opened).
    static int RunOptionsDialog(BroadcastHost& host, QWidget* parent, ApplySkinHook apply_skin = {});

    void TrackBar1Change(int position);
    void spSkinComboBox1Change(int index);
    void spSkinButton3Click();
    void spSkinButton1Click();  // Ok

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowVideoRate();
    void FormShow();

    BroadcastHost& host_;
    const CodecValues opened_;
    ApplySkinHook apply_skin_;
    std::vector<LNG> language_entries_;
    bool shown_ = false;

    QGroupBox* spSkinGroupBox1;
    QLabel* Label1;
    QLineEdit* Edit2;
    QLabel* Label3;
    QSlider* TrackBar1;
    QLabel* Label2;
    QLineEdit* spSkinEdit2;
    QLabel* Label4;
    QLineEdit* LabeledEdit3;
    QLabel* LabelPortNote;
    QLabel* LabelVideoRate;           // what the codec actually sends, measured
    std::string video_sent_wording_;  // its wordings, in the operator's language
    std::string video_unmeasured_wording_;
    QLabel* Label5;
    QComboBox* spSkinComboBox1;
    QPushButton* spSkinButton1;
    QPushButton* spSkinButton2;
    QPushButton* spSkinButton3;
};

}  // namespace halvora
