/*
 * Replays a stream file. StartSend swaps the live media for a CVideo reader and turns the file
 * timer on. Timer3Timer reads records one at a time, keeps a record that is not yet due in next_,
 * shifts its stamps onto this program's clock and hands it to the pump. StopSend drops the reader
 * and brings the live media back. StartSend resets the replay clock fields, and after that only
 * Timer3Timer keeps them.
 */
#include "recording/FileSenderControl.h"

#include <filesystem>
#include <memory>

#include "common/CLog.h"
#include "common/LogText.h"
#include "common/ProcessClock.h"
#include "media/MediaPump.h"
#include "platform/registry/CodecKey.h"
#include "recording/CVideo.h"
#include "recording/ReplayStamps.h"

namespace halvora {

FileSenderControl::FileSenderControl(MediaPump& pump, Timers timers) : pump_(pump), timers_(std::move(timers)) {}

FileSenderControl::~FileSenderControl() = default;

UserMessage FileSenderControl::MissingFileMessage(const std::string& file_name) {
    return UserMessage(kSendFileMissing, {file_name});
}

FileSenderControl::StartResult FileSenderControl::StartSend(const std::string& file_name) {
    if (file_name.empty()) {
        return StartResult::EmptyName;
    }
    std::error_code ec;
    // The error_code overload stops a filesystem error from throwing. Such an error counts as
    // missing, and nothing has changed yet.
    if (!std::filesystem::exists(file_name, ec)) {
        return StartResult::Missing;
    }
    pump_.LiveVideo = 0;
    pump_.LiveAudio = false;
    pump_.AnnounceSource(true);
    player_ = std::make_unique<CVideo>(file_name, CVideo::Mode::Read);
    next_.reset();
    clock_set_ = false;
    read_any_ = false;
    first_stamp_.reset();
    if (timers_.set_file_timer) {
        timers_.set_file_timer(true);
    }
    if (timers_.set_header_timer) {
        timers_.set_header_timer(false);
    }
    sending_ = true;
    try {
        CodecKey().SetFileSend(std::filesystem::absolute(file_name).string());
    } catch (const std::exception& e) {
        LogError(logtext::kLogFileSendRegistry, e.what());
    }
    return StartResult::Started;
}

void FileSenderControl::StopSend() {
    if (timers_.set_file_timer) {
        timers_.set_file_timer(false);
    }
    // AnnounceSource(false) goes out only when a file was really being replayed, so a second Stop,
    // or a Stop without a Start, tells the viewers nothing.
    const bool was_sending = player_ != nullptr;
    player_.reset();
    next_.reset();
    if (was_sending) {
        pump_.AnnounceSource(false);
    }
    pump_.LiveVideo = 1;
    pump_.LiveAudio = true;
    sending_ = false;
}

void FileSenderControl::Timer3Timer() {
    if (!player_) {
        return;
    }
    // The step reads the clock once, so every record in it is judged against the same moment.
    const std::uint32_t now = ProcessClockMs();
    for (int sent = 0; sent < kMostPerStep; ++sent) {
        if (!next_) {
            try {
                next_ = player_->ReadRecord();
            } catch (const std::exception& e) {
                LogError(logtext::kLogTimer3Queue, e.what());
                return;
            }
            if (!next_) {
                return;
            }
            // Example: stamps run from 1000 to 61000 and the delta is D. On the loop the delta
            // becomes D + 60125, so the first record falls due again at 61000 + D + 125, one gap
            // after the last record.
            if (next_->first && read_any_ && first_stamp_) {
                // The file starts over: its clock moves on by its length.
                delta_ += last_stamp_ - *first_stamp_ + kLoopGapMs;
            }
            read_any_ = true;
        }
        if (const auto stamp = RecordStamp(*next_)) {
            if (!first_stamp_) {
                first_stamp_ = *stamp;
            }
            // The signed difference keeps the latest stamp correct across the clock's wrap, so an
            // older stamp later in the file does not pull it back.
            if (next_->first || static_cast<std::int32_t>(*stamp - last_stamp_) > 0) {
                last_stamp_ = *stamp;
            }
            const std::uint32_t due = *stamp + delta_;
            // The value is signed, so a record that is already late gives a negative number and
            // leaves at once.
            const auto ahead = static_cast<std::int32_t>(due - now);
            if (!clock_set_ || ahead > static_cast<std::int32_t>(kLongestWaitMs)) {
                // The first record, or a jump in the file: it goes now, and
                // the file's clock runs on from it.
                delta_ = now - *stamp;
                clock_set_ = true;
            } else if (ahead > 0) {
                return;  // not yet due; the next step looks again
            }
            ShiftStamps(*next_, delta_);
        }
        if (on_sent_) {
            on_sent_(*next_);
        }
        pump_.DistributeToViewers(next_->bytes.data(), static_cast<std::uint32_t>(next_->bytes.size()), next_->key_flag,
                                  next_->kind, logtext::kLogTimer3Queue);
        next_.reset();
    }
}

}  // namespace halvora
