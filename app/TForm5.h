#pragma once

#include "app/FileTaskDialog.h"

namespace halvora {

class BroadcastHost;

// The File sender dialog: while it sends, the audio-video viewers get a
// recorded stream file, in a loop, in place of the live picture and sound. It
// only chooses the file and works its buttons; the owner's file sender
// switches the media and the file timer. Closing it in any way stops the
// sending and brings the live media back.
class TForm5 : public FileTaskDialog {
public:
    explicit TForm5(BroadcastHost& host, QWidget* parent = nullptr);
    ~TForm5() override;

    void SpeedButton11Click();  // "Browse..."
    void SpeedButton17Click();  // "Start send"
    void SpeedButton18Click();  // "Stop send"; also run on every close

private:
    void StopTask() override { SpeedButton18Click(); }

    BroadcastHost& host_;
};

}  // namespace halvora
