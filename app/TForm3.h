#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace halvora {

class BroadcastHost;

// The Recorder dialog: records the broadcast into a stream file while it is
// open. It only chooses the file and works its buttons; the owner's recorder
// opens the file and raises the recording switches. Closing it in any way
// (Ok, Cancel, Escape, the title bar) stops the recording.
class TForm3 : public QDialog {
public:
    explicit TForm3(BroadcastHost& host, QWidget* parent = nullptr);
    ~TForm3() override;

    // "Start record": the save dialog, then the recording starts.
    void SpeedButton12Click();
    // "Stop record": also run on every close.
    void SpeedButton13Click();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();

    BroadcastHost& host_;
    QGroupBox* spSkinGroupBox1;
    QLabel* Label2;
    QLineEdit* LabeledEdit2;
    QPushButton* SpeedButton12;
    QPushButton* SpeedButton13;
    QPushButton* spSkinButton1;
    QPushButton* spSkinButton2;
    bool shown_ = false;
};

}  // namespace halvora
