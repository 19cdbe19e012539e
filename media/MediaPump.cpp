#include "media/MediaPump.h"

#include <algorithm>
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
    : encoder_(encoder), connections_(std::move(connections)), media_wake_(media_wake) {
    if (media_wake_ != nullptr) {
        flusher_ = std::thread([this] { FlushLoop(); });
    }
}

MediaPump::~MediaPump() {
    {
        std::lock_guard guard(wake_mutex_);
        stopping_ = true;
    }
    flush_cv_.notify_one();
    if (flusher_.joinable()) {
        flusher_.join();
    }
}

void MediaPump::FlushLoop() {
    std::unique_lock lock(wake_mutex_);
    while (!stopping_) {
        if (!waiting_) {
            flush_cv_.wait(lock);
            continue;
        }
        const auto due = oldest_waiting_ + wake_delay_;
        if (std::chrono::steady_clock::now() < due) {
            flush_cv_.wait_until(lock, due);
            continue;
        }
        // No frame came to take the waiting records along.
        waiting_ = false;
        lock.unlock();
        media_wake_->NotifyAll();
        lock.lock();
    }
}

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

// The capture timer's period: a frame is due this long after the last one.
constexpr std::chrono::milliseconds kVideoPeriod{125};

}  // namespace

std::chrono::milliseconds MediaPump::WakeDelayFor(std::size_t viewers) {
    const auto spread = std::chrono::milliseconds(static_cast<std::int64_t>(viewers * 1000 / kWakeBudget));
    return std::clamp(spread, kWakeDelay, kMaxWakeDelay);
}

bool MediaPump::WakeNow(int kind, std::size_t viewers) {
    using Clock = std::chrono::steady_clock;
    static_assert(kVideoPeriod <= MediaPump::kWakeDelay);
    const auto delay = WakeDelayFor(viewers);
    const auto now = Clock::now();
    std::lock_guard guard(wake_mutex_);
    const auto previous_video = last_video_;
    if (kind == pkVideo) {
        last_video_ = now;
    }
    // Frames flow when the one before came at most the wait ago; a frame
    // overdue by more may not come at all (the camera stopped).
    const bool frames_flow = LiveVideo && previous_video != Clock::time_point{} && now - previous_video <= delay;
    // With a large audience records wait whether frames flow or not (the file
    // step, a stopped camera, a main thread running late): waking everyone for
    // each of them is exactly the cost the wait avoids; the flush thread sends
    // them in time.
    const bool crowded = delay > kWakeDelay;
    // Key records may wait too: the viewers still without a header set are not
    // on the shared wake-up, their queues woke them already.
    const bool may_wait = (kind == pkVideo || kind == pkAudio) && (frames_flow || crowded);
    if (may_wait) {
        const auto deadline = (waiting_ ? oldest_waiting_ : now) + delay;
        // The wake-up of a frame due before the deadline takes these records
        // along; without frames the flush thread rings at the deadline.
        const auto next_frame = frames_flow ? (kind == pkVideo ? now : previous_video) + kVideoPeriod : deadline;
        if (next_frame <= deadline) {
            if (!waiting_ || delay != wake_delay_) {
                if (!waiting_) {
                    waiting_ = true;
                    oldest_waiting_ = now;
                }
                wake_delay_ = delay;
                flush_cv_.notify_one();
            }
            return false;
        }
    }
    waiting_ = false;
    return true;
}

void MediaPump::DistributeToViewers(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t key_flag,
                                    int kind, std::string_view failure_text) {
    const auto wake = media_wake_ != nullptr ? CFrameFIFO::Wake::Deferred : CFrameFIFO::Wake::Now;
    std::size_t queued = 0;
    for (const auto& connection : connections_()) {
        try {
            if (!connection || !connection->Socket().Connected() ||
                connection->GetCommandCode() != cmdAudioVideo) {
                continue;
            }
            connection->Queue.PutFrame(bytes, length, key_flag, kind, wake);
            ++queued;
        } catch (const std::exception& e) {
            LogError(failure_text, e.what());
        }
    }
    if (queued > 0 && media_wake_ != nullptr && WakeNow(kind, queued)) {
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

void MediaPump::StartRecording() {
    try {
        std::vector<std::uint8_t> pages;
        {
            std::lock_guard guard(encoder_);
            encoder_.WriteHeaders();
            encoder_.TakePages(false, pages);
            std::vector<std::uint8_t> rest;
            if (encoder_.TakePages(true, rest)) {
                pages.insert(pages.end(), rest.begin(), rest.end());
            }
            // Nothing is left in the stream now; this set leaves with the next
            // page taken, which is the first one recorded.
            encoder_.WriteHeaders();
            RecordMedia = true;
            RecordHeaderPages = true;
        }
        DistributeToViewers(pages.data(), static_cast<std::uint32_t>(pages.size()), 1, pkAudio,
                            logtext::kLogTimer1Queue);
    } catch (const std::exception& e) {
        // The recording still starts; the file gets its headers from the next
        // header step.
        RecordMedia = true;
        RecordHeaderPages = true;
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
