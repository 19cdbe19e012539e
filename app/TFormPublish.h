#pragma once

#include <array>
#include <string>
#include <vector>

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace halvora {

class BroadcastHost;

// The Publish window: the broadcast sent to ingests (RTMP, RTMPS, SRT) and
// written as HLS. Each row is a server address and its stream key (shown as
// dots) with its own Start/Stop and state; the addresses, keys and the HLS
// folder are remembered in setup.ini. Publishing goes on when the window is
// closed; opened again, it shows what runs.
class TFormPublish : public QDialog {
public:
    static constexpr int kRows = 3;

    explicit TFormPublish(BroadcastHost& host, QWidget* parent = nullptr);
    ~TFormPublish() override;

    // A row's Start/Stop; the HLS box.
    void StartStopClick(int row);
    void CheckBoxHlsClick(bool on);
    void ButtonHlsBrowseClick();
    // The states, from the publisher (every half second while shown).
    void ShowStates();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Row {
        QLineEdit* url = nullptr;
        QLineEdit* key = nullptr;
        QPushButton* start = nullptr;
        QLabel* state = nullptr;
        int id = 0;  // the publisher's output, 0 when not publishing
    };
    // The address a row publishes to: the URL, then the key as its last part.
    std::string Address(const Row& row) const;
    void SetRunning(Row& row, int id);
    void Remember() const;
    QString StateText(int id) const;

    BroadcastHost& host_;
    QGroupBox* spSkinGroupBox1;
    QLabel* LabelUrl;
    QLabel* LabelKey;
    QLabel* LabelState;
    std::array<Row, kRows> rows_;
    QGroupBox* spSkinGroupBox2;
    QCheckBox* CheckBoxHls;
    QLineEdit* EditHls;
    QPushButton* ButtonHlsBrowse;
    QLabel* LabelHlsState;
    int hls_id_ = 0;
    QPushButton* spSkinButton1;  // Close
    QTimer* refresh_;
    QString start_text_;  // the buttons' two captions, in the operator's language
    QString stop_text_;
    bool shown_ = false;
};

}  // namespace halvora
