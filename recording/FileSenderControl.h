#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/UserMessage.h"
#include "recording/CVideo.h"

namespace halvora {

class MediaPump;

inline constexpr MessageWording kSendFileMissing{"SendFileMissing", "The file %1 does not exist."};

// What the File sender's buttons do, without the window: it opens the file
// reader, switches the live media off and the file timer on; its file step
// reads the records and hands them to the pump for the viewers at the pace
// their stamps give, so a recording replays at its own speed.
//
// The records' stamps are moved onto this program's clock as they are sent,
// and each time the file starts over they move on by its length (and a frame),
// so that to a viewer a replay is one stream whose clock runs forward, loop
// after loop.
class FileSenderControl {
public:
    struct Timers {
        std::function<void(bool)> set_file_timer;    // Timer3, kFileStep
        std::function<void(bool)> set_header_timer;  // Timer1, 5000 ms
    };
    // How often the file step looks for records that are due.
    static constexpr std::chrono::milliseconds kFileStep{20};
    // The pause between the end of the file and its start again.
    static constexpr std::uint32_t kLoopGapMs = 125;
    // A record due further ahead than this (a jump in a damaged file) is sent
    // at once, and the file's clock starts again from it.
    static constexpr std::uint32_t kLongestWaitMs = 2000;
    // At most this many records leave in one step, whatever their stamps say.
    static constexpr int kMostPerStep = 64;

    FileSenderControl(MediaPump& pump, Timers timers);
    ~FileSenderControl();

    // Also told of every record sent, its stamps already moved onto the
    // broadcast's clock (the publisher sends what the viewers get). Main thread.
    void SetOnSent(std::function<void(const StreamRecord&)> on_sent) { on_sent_ = std::move(on_sent); }

    enum class StartResult { Started, EmptyName, Missing };

    // "Start send": a missing file changes nothing (the window shows "The file
    // <name> does not exist."). Otherwise the live picture and sound stop
    // reaching viewers (who are told that a replay follows), the file is opened
    // and replayed, the header timer stops, and the name is stored as FileSend
    // in the codec key (a failure there is logged and changes nothing else).
    StartResult StartSend(const std::string& file_name);
    // "Stop send": the file timer stops, the file closes and the live media
    // reach the viewers again (who are told so). The header timer stays off
    // until a camera is made active again.
    void StopSend();
    bool Sending() const { return sending_; }

    // The file step (Timer3): every record whose stamp is due goes to the
    // viewers; after the last record the first follows again.
    void Timer3Timer();

    static UserMessage MissingFileMessage(const std::string& file_name);

private:
    MediaPump& pump_;
    Timers timers_;
    std::unique_ptr<CVideo> player_;  // while sending
    bool sending_ = false;

    // The replay's clock, main thread only: a record with file stamp s goes
    // out when this program's clock reaches s + delta_.
    std::optional<StreamRecord> next_;  // read, not yet due
    bool clock_set_ = false;
    std::uint32_t delta_ = 0;
    bool read_any_ = false;
    std::optional<std::uint32_t> first_stamp_;  // the file's first stamp
    std::uint32_t last_stamp_ = 0;              // the latest stamp of this pass
    std::function<void(const StreamRecord&)> on_sent_;
};

}  // namespace halvora
