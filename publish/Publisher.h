#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "publish/PublishOutput.h"

namespace halvora {

class LiveEncoder;
class RecordDecoder;

// Publishing the broadcast beyond this machine: RTMP and SRT ingests and an
// HLS folder, from one H.264/AAC encode of the raw pictures and sound.
//
// The producers (the camera frame handler on the main thread, the sound
// capture thread) only copy their input into a bounded queue and return; the
// publisher's own thread encodes, and every output sends from a thread of its
// own. Nothing the network does reaches the viewers, the recorder or the
// window. Input is taken only while at least one output exists.
class Publisher {
public:
    // One line for the log on each change of an output's state.
    using LogSink = std::function<void(const std::string& line)>;

    static constexpr std::size_t kPicturesQueued = 16;  // 2 s
    static constexpr std::size_t kSoundsQueued = 24;    // 4 s of capture buffers

    explicit Publisher(LogSink log, int video_kbit_per_second = 400);
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Main thread. Starts sending to the target and returns its number; a
    // target already being sent to is not started twice (its number is
    // returned). Throws std::runtime_error when the encoder cannot start.
    int Start(const PublishTarget& target);
    void Stop(int id);
    void StopAll();

    struct Entry {
        int id = 0;
        std::string address;  // as given (with its stream key: not for display)
        std::string shown;    // the address, secrets hidden
        PublishTarget::Kind kind = PublishTarget::Kind::Rtmp;
        PublishStatus status;
    };
    std::vector<Entry> Outputs() const;
    bool Active() const { return active_.load(std::memory_order_relaxed); }
    // Inputs dropped because the encoder fell behind.
    std::uint64_t Dropped() const { return dropped_.load(); }

    // Any thread; copies and returns at once. `bits` is a 320x240 bottom-up
    // BGR24 picture; `pcm` 16-bit mono 8 kHz samples; stamps from the
    // broadcast's clock.
    void PushPicture(const std::uint8_t* bits, std::uint32_t stamp);
    void PushSound(const std::uint8_t* pcm, std::uint32_t bytes, std::uint32_t stamp);
    // A record a stream file sends the viewers in place of the live media
    // (its stamps already on the broadcast's clock); the encode thread
    // decodes it and publishes what it holds.
    void PushRecord(int kind, const std::uint8_t* bytes, std::size_t size);

private:
    struct Input {
        enum class Kind { Picture, Sound, VideoRecord, AudioRecord };
        Kind kind = Kind::Picture;
        std::uint32_t stamp = 0;
        std::vector<std::uint8_t> bytes;
        bool Video() const { return kind == Kind::Picture || kind == Kind::VideoRecord; }
    };
    void Push(Input input);
    void Run();

    LogSink log_;
    const int video_kbit_per_second_;
    std::atomic<bool> active_{false};
    std::atomic<bool> want_key_{false};
    std::atomic<std::uint64_t> dropped_{0};

    // Lock order: outputs_mutex_ before input_mutex_; neither is held while
    // an output is made or destroyed (their threads start and join then).
    mutable std::mutex outputs_mutex_;
    std::map<int, std::shared_ptr<PublishOutput>> outputs_;
    int next_id_ = 1;
    std::shared_ptr<LiveEncoder> encoder_;  // made with the first output, kept

    std::mutex input_mutex_;
    std::condition_variable input_ready_;
    std::deque<Input> inputs_;
    bool stopping_ = false;
    std::thread thread_;  // the encode thread, started with the first output
};

}  // namespace halvora
