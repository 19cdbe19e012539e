#pragma once

#include "app/FileTaskDialog.h"

namespace halvora {

class BroadcastHost;

// The Recorder dialog: records the broadcast into a stream file while it is
// open. It only chooses the file and works its buttons; the owner's recorder
// opens the file and raises the recording switches. Closing it in any way
// (Ok, Cancel, Escape, the title bar) stops the recording.
class TForm3 : public FileTaskDialog {
public:
    explicit TForm3(BroadcastHost& host, QWidget* parent = nullptr);
    ~TForm3() override;

    // "Start record" (SpeedButton12): the save dialog, then the recording starts.
    void SpeedButton12Click();
    // "Stop record" (SpeedButton13): also run on every close.
    void SpeedButton13Click();
    // "Export..." (SpeedButton19): the recording in the field (or one chosen)
    // written as an MKV or MP4 file, with a progress bar, then what happened.
    void SpeedButton19Click();
    // The export itself, from the window: progress, cancel, the outcome.
    void ExportFile(const QString& in, const QString& out);

private:
    void StopTask() override { SpeedButton13Click(); }

    BroadcastHost& host_;
    QPushButton* export_;
};

}  // namespace halvora
