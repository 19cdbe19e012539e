#include "media/MediaPump.h"

#include <chrono>
#include <thread>

#include "common/CLog.h"
#include "common/LogText.h"
#include "common/PacketHeader.h"
#include "media/COggEncoder.h"
#include "media/ChannelRegistry.h"

namespace halvora {

MediaPump::MediaPump(COggEncoder& encoder, ChannelRegistry& channels) : encoder_(encoder), channels_(channels) {}

void MediaPump::SetRecorder(std::shared_ptr<IRecordSink> recorder) {
    std::lock_guard guard(recorder_mutex_);
    recorder_ = std::move(recorder);
}

std::shared_ptr<IRecordSink> MediaPump::ReleaseRecorder() {
    std::shared_ptr<IRecordSink> released;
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

std::shared_ptr<IRecordSink> MediaPump::Recorder() const {
    std::lock_guard guard(recorder_mutex_);
    return recorder_;
}

void MediaPump::Record(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t key_flag, int kind) {
    if (std::shared_ptr<IRecordSink> recorder = Recorder()) {
        recorder->WriteRecord(length, bytes, key_flag, kind);
    }
}

void MediaPump::DistributeToViewers(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t key_flag, int kind,
                                    std::string_view failure_text) {
    // A viewer who joins later starts with the latest header set, key frame
    // and the frames since, so it can decode the sound and the picture at once.
    using Keep = ChannelRegistry::Keep;
    const auto keep = kind == pkVideo   ? (key_flag != 0 ? Keep::KeyFrame : Keep::FollowsKey)
                      : kind == pkAudio ? (key_flag != 0 ? Keep::HeaderSet : Keep::No)
                                        : Keep::No;
    try {
        channels_.Distribute(ChannelKind::AudioVideo, bytes, length, key_flag, kind, keep);
    } catch (const std::exception& e) {
        LogError(failure_text, e.what());
    }
}

void MediaPump::AnnounceSource(bool replay) {
    channels_.ForgetKept(ChannelKind::AudioVideo);
    const std::string_view text = replay ? kStatusReplay : kStatusLive;
    try {
        channels_.Distribute(ChannelKind::AudioVideo, reinterpret_cast<const std::uint8_t*>(text.data()),
                             static_cast<std::uint32_t>(text.size()), 1, pkStatus, ChannelRegistry::Keep::Status);
    } catch (const std::exception& e) {
        LogError(logtext::kLogTimer3Queue, e.what());
    }
}

void MediaPump::VideoPath(const VideoPayload& payload) {
    const auto size = static_cast<std::uint32_t>(payload.bytes.size());
    video_bytes_.fetch_add(size, std::memory_order_relaxed);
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

}  // namespace halvora
