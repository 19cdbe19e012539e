#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/UserMessage.h"
#include "publish/AvHandles.h"

namespace halvora {

// How an output's state is told to the operator.
inline constexpr MessageWording kPublishIdle{"PublishIdle", "not publishing"};
inline constexpr MessageWording kPublishConnecting{"PublishConnecting", "connecting..."};
inline constexpr MessageWording kPublishLive{"PublishLive", "live, %1 kB sent"};
inline constexpr MessageWording kPublishRetrying{"PublishRetrying", "trying again: %1"};
inline constexpr MessageWording kPublishBadAddress{"PublishBadAddress", "This address cannot be published to: %1"};
inline constexpr MessageWording kPublishNoFolder{"PublishNoFolder", "Name the folder to write HLS into first."};

class LiveEncoder;

// Where a published stream goes, from what the operator typed.
struct PublishTarget {
    enum class Kind { Rtmp, Srt, Hls };
    Kind kind = Kind::Rtmp;
    std::string address;  // the URL, or the HLS folder
    // Throws std::invalid_argument with words for the operator when the text
    // is neither an rtmp://, rtmps:// or srt:// URL with a host.
    static PublishTarget Url(const std::string& text);
    static PublishTarget HlsFolder(const std::string& folder);
    // The address with its secrets (stream key, passphrase) hidden, for the
    // log and the window.
    std::string Shown() const;
};

// What an output is doing, for the window and the log.
struct PublishStatus {
    enum class State { Connecting, Live, Retrying, Stopped };
    State state = State::Connecting;
    std::string reason;  // why it is retrying
    int retry_seconds = 0;
    std::uint64_t bytes_sent = 0;  // packets' bytes handed to the muxer
    std::string Text() const;
};

// One ingest or HLS folder with a thread of its own: it connects, writes the
// encoded packets queued for it, and when the connection fails it waits 1,
// 2, 4 ... up to 30 s and connects again, as long as it lives. A slow or
// dead ingest stalls only this thread; its queue is bounded, and what does
// not fit is dropped up to the next key frame.
//
// `on_change` is called on the output's thread once per change of state, not
// per attempt; `want_key` asks the encoder for a key frame (a new
// connection starts with one).
class PublishOutput {
public:
    // Packets (re)encoded once and shared by every output.
    using SharedPacket = std::shared_ptr<const AVPacket>;

    static constexpr std::size_t kQueueLimit = 240;  // about 10 s of packets
    static constexpr int kLongestWait = 30;
    static constexpr std::chrono::seconds kSteadyAfter{3};

    PublishOutput(PublishTarget target, const LiveEncoder& encoder, std::function<void(const PublishStatus&)> on_change,
                  std::function<void()> want_key);
    ~PublishOutput();
    PublishOutput(const PublishOutput&) = delete;
    PublishOutput& operator=(const PublishOutput&) = delete;

    const PublishTarget& Target() const { return target_; }
    PublishStatus Status() const;
    // From the encode thread; never blocks on the network.
    void Offer(int stream, const SharedPacket& packet);

private:
    void Run();
    void Change(PublishStatus::State state, std::string reason = {}, int retry = 0);
    // Writes until the connection fails or the output stops.
    void Stream(class MuxedOutput& output);

    const PublishTarget target_;
    std::function<void(const PublishStatus&)> on_change_;
    std::function<void()> want_key_;
    av::Parameters video_params_;
    av::Parameters audio_params_;
    AVRational video_time_base_;
    AVRational audio_time_base_;

    mutable std::mutex mutex_;  // guards the queue and the status
    std::condition_variable wake_;
    std::deque<std::pair<int, SharedPacket>> queue_;
    bool connected_ = false;    // packets are queued only while connected
    bool skip_to_key_ = false;  // drop up to the next key frame (new connection, overflow)
    PublishStatus status_;
    std::atomic<bool> stop_{false};
    // The output's thread only.
    int wait_seconds_ = 1;  // before the next attempt; doubles up to kLongestWait
    bool steady_ = false;   // this connection has carried the stream for kSteadyAfter
    std::thread thread_;    // last: starts once everything above is set up
};

}  // namespace halvora
