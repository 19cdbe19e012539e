#pragma once

#include <functional>
#include <string>

#include "common/UserMessage.h"

namespace halvora {

class MediaPump;

inline constexpr MessageWording kCannotCreateRecording{"CannotCreateRecording",
                                                       "Cannot create the file %1: %2. Nothing is recorded."};
inline constexpr MessageWording kRecordingNotStarted{"RecordingNotStarted", "Recording could not start: %1"};

// What the Recorder's buttons do, without the window: the recorder only opens
// the file and raises the pump's switches; the pump does the writing.
class RecorderControl {
public:
    explicit RecorderControl(MediaPump& pump);

    // "Start record": creates (or truncates) the stream file, runs one header
    // step while the switches are still down (its pages go to the viewers only),
    // then raises RecordMedia and RecordHeaderPages so that the next recorded
    // audio begins with a complete set of Vorbis headers. Returns whether the
    // file could be created. When it could not, nothing starts, the failure
    // is logged and `why` says it in words for the operator.
    bool StartRecord(const std::string& file_name, UserMessage& why);
    // "Stop record": lowers both switches, waits 100 ms for a write already
    // under way, then closes the file. The recording is complete on return.
    void StopRecord();
    bool Recording() const { return recording_; }

private:
    MediaPump& pump_;
    bool recording_ = false;
};

}  // namespace halvora
