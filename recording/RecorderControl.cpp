/*
 * Starts a recording by creating a CVideo writer, handing it to the pump and raising the recording
 * switches. Stops it by lowering the switches and releasing the writer. The pump does all the
 * writing.
 */
#include "recording/RecorderControl.h"

#include <chrono>
#include <memory>
#include <thread>

#include "common/CLog.h"
#include "common/LogText.h"
#include "media/MediaPump.h"
#include "recording/CVideo.h"

namespace halvora {

RecorderControl::RecorderControl(MediaPump& pump) : pump_(pump) {}

bool RecorderControl::StartRecord(const std::string& file_name, UserMessage& why) {
    bool opened = false;
    why = {};
    try {
        // The pointer is shared because the pump keeps its own hold on the writer.
        auto recorder = std::make_shared<CVideo>(file_name, CVideo::Mode::Write);
        opened = recorder->IsOpen();
        if (!opened) {
            // A recording that writes nothing must not look like one.
            why = UserMessage(kCannotCreateRecording, {file_name, recorder->OpenError()});
            LogError(logtext::kLogStartRecord, "cannot create " + file_name + ": " + recorder->OpenError());
            return false;
        }
        pump_.SetRecorder(std::move(recorder));
        pump_.StartRecording();
        recording_ = true;
    } catch (const std::exception& e) {
        LogError(logtext::kLogStartRecord, e.what());
        why = UserMessage(kRecordingNotStarted, {e.what()});
        return false;
    }
    // This line is reached only with an open file, so it returns true.
    return opened;
}

void RecorderControl::StopRecord() {
    pump_.RecordMedia = false;
    pump_.RecordHeaderPages = false;
    recording_ = false;
    try {
        // The switches go down first and then the wait runs, so a write already under way can
        // finish before the recorder is released.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pump_.ReleaseRecorder();  // closes the file once no producer holds it
    } catch (const std::exception& e) {
        LogError(logtext::kLogStopRecord, e.what());
    }
}

}  // namespace halvora
