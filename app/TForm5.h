#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace halvora {

class BroadcastHost;

// The File sender dialog: while it sends, the audio-video viewers get a
// recorded stream file, in a loop, in place of the live picture and sound. It
// only chooses the file and works its buttons; the owner's file sender
// switches the media and the file timer. Closing it in any way stops the
// sending and brings the live media back.
class TForm5 : public QDialog {
public:
    explicit TForm5(BroadcastHost& host, QWidget* parent = nullptr);
    ~TForm5() override;

    void SpeedButton11Click();  // "Browse..."
    void SpeedButton17Click();  // "Start send"
    void SpeedButton18Click();  // "Stop send"; also run on every close

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();

    BroadcastHost& host_;
    QGroupBox* spSkinGroupBox1;
    QLabel* Label1;
    QLineEdit* LabeledEdit1;
    QPushButton* SpeedButton11;
    QPushButton* SpeedButton17;
    QPushButton* SpeedButton18;
    QPushButton* spSkinButton1;
    QPushButton* spSkinButton2;
    bool shown_ = false;
};

}  // namespace halvora
