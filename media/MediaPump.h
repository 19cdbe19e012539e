#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string_view>
#include <vector>

#include "common/WakeEvent.h"
#include "media/VideoPayload.h"

namespace halvora {

class COggEncoder;
class CVideo;
class TMyServerSendThread;

// Moves every piece of encoded media to where it must go: the recorder's stream
// file and the queue of every audio-video viewer. Four producers feed it: the
// video path (frame handler, main thread), the audio path (MyWaveInWorker, the
// capture thread), the header step (Timer1Timer, main thread) and the file step
// (Timer3Timer, main thread). It never waits for a viewer.
//
// The switches are written on the main thread and read by the producers
// without a lock (atomics). The recorder is the one shared object with a
// lifetime of its own: producers take a reference under recorder_mutex_, so it
// is never used after it was released.
class MediaPump {
public:
    using ConnectionsFn = std::function<std::vector<std::shared_ptr<TMyServerSendThread>>()>;

    // media_wake: the event the audio-video connections sleep on (may be null:
    // each queue then wakes its own consumer).
    MediaPump(COggEncoder& encoder, ConnectionsFn connections, WakeEvent* media_wake = nullptr);
    ~MediaPump();

    // Switches.
    std::atomic<int> LiveVideo{1};
    std::atomic<bool> LiveAudio{true};
    std::atomic<bool> RecordMedia{false};
    std::atomic<bool> RecordHeaderPages{false};
    // A camera is active: captured sound reaches viewers only then.
    std::atomic<bool> CameraActive{false};
    // The main window is shown; hidden at the start of the close, which
    // silences the audio path.
    std::atomic<bool> Visible{true};

    // The recorder's stream file; installing or releasing one is the Recorder's
    // business. Release waits until no producer is still writing to it, so the
    // file is complete when it returns.
    void SetRecorder(std::shared_ptr<CVideo> recorder);
    std::shared_ptr<CVideo> ReleaseRecorder();
    bool HasRecorder() const;

    // The file sender's reader (main thread only).
    void SetFilePlayer(std::unique_ptr<CVideo> player);
    void ResetFilePlayer();
    bool HasFilePlayer() const { return file_player_ != nullptr; }

    // Copies the record into the queue of every audio-video connection present
    // now. A failure with one connection is logged with failure_text and the walk
    // goes on.
    //
    // While live video flows, records do not wake the connections on the
    // shared wake-up when the next frame is due before the oldest record not
    // yet woken for has waited WakeDelayFor(viewers): that frame's wake-up
    // sends them all. A viewer then costs a wake-up every other frame (more
    // rarely with thousands of viewers) instead of one per record. No record
    // waits longer: if no frame comes in time, the pump's own flush thread
    // wakes the connections. Records while no frames flow (the file step, a
    // stopped camera) wake them at once. A viewer that has not yet sent a
    // header set sleeps on its own wake-up and is woken by every record.
    void DistributeToViewers(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t key_flag, int kind,
                             std::string_view failure_text);

    // The video path, for each compressed frame (main thread).
    void VideoPath(const VideoPayload& payload);
    // The audio path: the capture callback for each filled buffer; returns 0
    // while hidden, else 2 (both hand the buffer back).
    int MyWaveInWorker(const std::uint8_t* bytes, std::uint32_t count, std::uintptr_t user);
    // The header step: fresh Vorbis headers into the stream, every 5 s and at
    // every rebuild of the connections list (main thread).
    void Timer1Timer();
    // The file step: one record of the file being sent per 50 ms tick.
    void Timer3Timer();

    // The Recorder's start, once its file is installed: one header step whose
    // pages reach the viewers only, then RecordMedia and RecordHeaderPages go
    // up. A decoder can play the recording only from a complete set of Vorbis
    // headers, and the header step's page-out may take part of the set it just
    // inserted (at the very start of the stream it always takes the page with
    // the identification header), so the step also flushes what is left to the
    // viewers and puts a fresh set into the stream, and the switches go up
    // before the encoder lock is let go: the first audio record written to the
    // file begins on a page boundary with that complete set (main thread).
    void StartRecording();

    // How long a record may wait for the wake-up that sends it: kWakeDelay,
    // and with more viewers than kWakeBudget spreads over it, longer, up to
    // kMaxWakeDelay. Every wake-up of a connection thread costs a context
    // switch, so the waits grow with the audience and the wake-ups of all
    // viewers together stay near kWakeBudget a second; with a few thousand
    // viewers the sound and picture then reach them up to a second later,
    // rather than the machine spending itself on scheduling and no longer
    // admitting anyone. Queues hold more than kMaxWakeDelay of records.
    static constexpr std::chrono::milliseconds kWakeDelay{150};
    static constexpr std::chrono::milliseconds kMaxWakeDelay{1000};
    static constexpr std::size_t kWakeBudget = 8000;  // viewer wake-ups a second
    static std::chrono::milliseconds WakeDelayFor(std::size_t viewers);

private:
    std::shared_ptr<CVideo> Recorder() const;
    // Whether a record of this kind, just queued for this many viewers, must
    // wake the connections now or can wait for a later frame's wake-up.
    bool WakeNow(int kind, std::size_t viewers);
    void Record(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t key_flag, int kind);

    COggEncoder& encoder_;
    ConnectionsFn connections_;
    WakeEvent* media_wake_;

    mutable std::mutex recorder_mutex_;  // guards recorder_; taken on its own, briefly
    std::shared_ptr<CVideo> recorder_;
    std::unique_ptr<CVideo> file_player_;  // main thread only
    std::vector<std::uint8_t> audio_pages_;  // the capture thread's own buffer
    void FlushLoop();

    // The wake-up plan, shared by the main and the capture thread and the
    // flush thread.
    std::mutex wake_mutex_;
    std::condition_variable flush_cv_;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point last_video_{};    // last frame queued
    std::chrono::steady_clock::time_point oldest_waiting_{}; // oldest record not woken for
    std::chrono::milliseconds wake_delay_{kWakeDelay};      // for the records waiting now
    bool waiting_ = false;
    std::thread flusher_;  // last: started when everything above exists
};

}  // namespace halvora
