#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "media/IRecordSink.h"
#include "media/VideoPayload.h"

namespace halvora {

class COggEncoder;
class ChannelRegistry;

// Moves every piece of encoded media to where it must go: the recorder's stream
// file and the channel of every audio-video viewer. The producers: the video
// path (frame handler, main thread), the audio path (MyWaveInWorker, the
// capture thread), the header step (Timer1Timer, main thread) and the file
// sender (main thread). It never waits for a viewer: a record is queued on
// each channel and its sender woken; the senders write it out.
//
// The switches are written on the main thread and read by the producers
// without a lock (atomics). The recorder is the one shared object with a
// lifetime of its own: producers take a reference under recorder_mutex_, so it
// is never used after it was released.
class MediaPump {
public:
    MediaPump(COggEncoder& encoder, ChannelRegistry& channels);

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

    // Every byte of encoded video so far (the stamps included): what the
    // codec actually produces, whoever it goes to.
    std::uint64_t VideoBytesEncoded() const { return video_bytes_.load(std::memory_order_relaxed); }

    // The recorder's stream file; installing or releasing one is the Recorder's
    // business. Release waits until no producer is still writing to it, so the
    // file is complete when it returns.
    void SetRecorder(std::shared_ptr<IRecordSink> recorder);
    std::shared_ptr<IRecordSink> ReleaseRecorder();
    bool HasRecorder() const;

    // Queues the record on every audio-video channel present now; a header set
    // or key frame is also kept for viewers who join later. A failure is
    // logged with failure_text.
    void DistributeToViewers(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t key_flag, int kind,
                             std::string_view failure_text);

    // The source of what viewers get changes: a stream file replayed, or the
    // live picture and sound again. What was kept for newcomers goes, and the
    // audio-video viewers get a status record saying which it is now ("~replay"
    // or "~live"), kept for those who join later. Viewers that know no status
    // records on this stream pass over them.
    void AnnounceSource(bool replay);

    // The video path, for each compressed frame (main thread).
    void VideoPath(const VideoPayload& payload);
    // The audio path: the capture callback for each filled buffer; returns 0
    // while hidden, else 2 (both hand the buffer back).
    int MyWaveInWorker(const std::uint8_t* bytes, std::uint32_t count, std::uintptr_t user);
    // The header step: fresh Vorbis headers into the stream, every 5 s and at
    // every rebuild of the connections list (main thread).
    void Timer1Timer();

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

private:
    std::atomic<std::uint64_t> video_bytes_{0};
    std::shared_ptr<IRecordSink> Recorder() const;
    void Record(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t key_flag, int kind);

    COggEncoder& encoder_;
    ChannelRegistry& channels_;

    mutable std::mutex recorder_mutex_;  // guards recorder_; taken on its own, briefly
    std::shared_ptr<IRecordSink> recorder_;
    std::vector<std::uint8_t> audio_pages_;  // the capture thread's own buffer
};

}  // namespace halvora
