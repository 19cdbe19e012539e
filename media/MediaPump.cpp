#include "media/MediaPump.h"

#include <chrono>
#include <thread>

#include "common/CLog.h"
#include "common/LogText.h"
#include "common/PacketHeader.h"
#include "media/COggEncoder.h"
#include "recording/CVideo.h"
#include "server/TMyServerSendThread.h"

namespace halvora {

MediaPump::MediaPump(COggEncoder& encoder, ConnectionsFn connections, WakeEvent* media_wake)
    : encoder_(encoder), connections_(std::move(connections)), media_wake_(media_wake) {}

MediaPump::~MediaPump() = default;

void MediaPump::SetRecorder(std::shared_ptr<CVideo> recorder) {
    std::lock_guard guard(recorder_mutex_);
    recorder_ = std::move(recorder);
}

std::shared_ptr<CVideo> MediaPump::ReleaseRecorder() {
    std::shared_ptr<CVideo> released;
    {
        std::lock_guard guard(recorder_mutex_);
        released.swap(recorder_);
    }
    // A producer that took the recorder before the swap may still be writing;
    // the file is complete only once it is done.
    while (released && released.use_count() > 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return released;
}

bool MediaPump::HasRecorder() const {
    std::lock_guard guard(recorder_mutex_);
    return recorder_ != nullptr;
}

std::shared_ptr<CVideo> MediaPump::Recorder() const {
    std::lock_guard guard(recorder_mutex_);
    return recorder_;
}

void MediaPump::SetFilePlayer(std::unique_ptr<CVideo> player) { file_player_ = std::move(player); }

void MediaPump::ResetFilePlayer() { file_player_.reset(); }

void MediaPump::Record(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t key_flag, int kind) {
    if (std::shared_ptr<CVideo> recorder = Recorder()) {
        recorder->WriteRecord(length, bytes, key_flag, kind);
    }
}

namespace {

std::int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The capture timer's period: a frame is due this long after the last one.
constexpr std::chrono::milliseconds kVideoPeriod{125};

}  // namespace

bool MediaPump::WakeWithNextVideo(std::uint8_t key_flag, int kind) const {
    if (kind != pkAudio || key_flag != 0 || !LiveVideo) {
        return false;
    }
    const std::int64_t last = last_video_ns_.load(std::memory_order_relaxed);
    if (last == 0) {
        return false;
    }
    // The next frame is due kVideoPeriod after the last, so at most that far
    // away; one overdue by more than the rest of kAudioWakeDelay may not come
    // at all (the camera stopped), and then the sound wakes its viewers itself.
    // A record that waited for a frame that never came goes out with the next
    // captured buffer's wake-up.
    static_assert(kVideoPeriod <= MediaPump::kAudioWakeDelay);
    const auto since = std::chrono::nanoseconds(SteadyNanoseconds() - last);
    return since <= kAudioWakeDelay;
}

void MediaPump::DistributeToViewers(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t key_flag,
                                    int kind, std::string_view failure_text) {
    const auto wake = media_wake_ != nullptr ? CFrameFIFO::Wake::Deferred : CFrameFIFO::Wake::Now;
    if (kind == pkVideo) {
        last_video_ns_.store(SteadyNanoseconds(), std::memory_order_relaxed);
    }
    bool queued = false;
    for (const auto& connection : connections_()) {
        try {
            if (!connection || !connection->Socket().Connected() ||
                connection->GetCommandCode() != cmdAudioVideo) {
                continue;
            }
            connection->Queue.PutFrame(bytes, length, key_flag, kind, wake);
            queued = true;
        } catch (const std::exception& e) {
            LogError(failure_text, e.what());
        }
    }
    if (queued && media_wake_ != nullptr && !WakeWithNextVideo(key_flag, kind)) {
        media_wake_->NotifyAll();
    }
}

void MediaPump::VideoPath(const VideoPayload& payload) {
    const auto size = static_cast<std::uint32_t>(payload.bytes.size());
    if (RecordMedia) {
        Record(payload.bytes.data(), size, payload.key_flag, pkVideo);
    }
    if (LiveVideo) {
        DistributeToViewers(payload.bytes.data(), size, payload.key_flag, pkVideo, logtext::kLogVideoQueue);
    }
}

int MediaPump::MyWaveInWorker(const std::uint8_t* bytes, std::uint32_t count, std::uintptr_t) {
    if (!Visible) {
        return 0;
    }
    try {
        bool have_pages = false;
        {
            std::lock_guard guard(encoder_);
            encoder_.Encode(bytes, count);
            have_pages = encoder_.TakePages(true, audio_pages_);
        }
        if (!have_pages || audio_pages_.empty()) {
            return 2;
        }
        const auto length = static_cast<std::uint32_t>(audio_pages_.size());
        if (RecordMedia) {
            Record(audio_pages_.data(), length, 0, pkAudio);
        }
        if (CameraActive && LiveAudio) {
            DistributeToViewers(audio_pages_.data(), length, 0, pkAudio, logtext::kLogWaveWorkerQueue);
        }
    } catch (const std::exception& e) {
        LogError(logtext::kLogWaveWorkerEncode, e.what());
    }
    return 2;
}

void MediaPump::Timer1Timer() {
    try {
        std::vector<std::uint8_t> pages;
        {
            std::lock_guard guard(encoder_);
            encoder_.WriteHeaders();
            // Flushed, so the key record carries the whole header set: a viewer
            // that has just connected can start decoding from it, without
            // waiting for the next captured buffer to push the headers out.
            encoder_.TakePages(true, pages);
        }
        const auto length = static_cast<std::uint32_t>(pages.size());
        if (RecordHeaderPages) {
            Record(pages.data(), length, 1, pkAudio);
        }
        DistributeToViewers(pages.data(), length, 1, pkAudio, logtext::kLogTimer1Queue);
    } catch (const std::exception& e) {
        LogError(logtext::kLogTimer1Other, e.what());
    }
}

void MediaPump::Timer3Timer() {
    if (!file_player_) {
        return;
    }
    std::optional<StreamRecord> record;
    try {
        record = file_player_->ReadRecord();
    } catch (const std::exception& e) {
        LogError(logtext::kLogTimer3Queue, e.what());
        return;
    }
    if (record) {
        DistributeToViewers(record->bytes.data(), static_cast<std::uint32_t>(record->bytes.size()),
                            record->key_flag, record->kind, logtext::kLogTimer3Queue);
    }
}

}  // namespace halvora
