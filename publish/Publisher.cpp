/*
 * Fans the broadcast out to any number of PublishOutputs through one shared LiveEncoder.
 * PushPicture, PushSound and PushRecord copy their bytes into a bounded input queue only while
 * some output is active; a single encode thread, Run, takes them in order and encodes them, and
 * its deliver sink clones each packet once into a shared pointer offered to every current output.
 * Outputs live in outputs_ under outputs_mutex_; want_key_ gathers key frame requests from all
 * outputs and is cleared by the next encoded picture. The first Start makes the encoder and the
 * thread, which last until the Publisher is destroyed.
 */
#include "publish/Publisher.h"

#include <pthread.h>

#include <algorithm>

#include "common/PacketHeader.h"
#include "publish/LiveEncoder.h"
#include "publish/RecordDecoder.h"

namespace halvora {
Publisher::Publisher(LogSink log, int video_kbit_per_second)
    : log_(std::move(log)), video_kbit_per_second_(video_kbit_per_second) {}

// Outputs are stopped first; stopping_ is set under input_mutex_ so Run's wait cannot miss it.
Publisher::~Publisher() {
    StopAll();
    {
        std::lock_guard guard(input_mutex_);
        stopping_ = true;
    }
    input_ready_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

int Publisher::Start(const PublishTarget& target) {
    std::shared_ptr<LiveEncoder> encoder;
    {
        std::lock_guard guard(outputs_mutex_);
        for (const auto& [id, output] : outputs_) {
            // The same address text returns the existing id instead of a second output.
            if (output->Target().address == target.address) {
                return id;
            }
        }
        // Made once, by the first Start; if the constructor throws, no output is added.
        if (!encoder_) {
            encoder_ = std::make_shared<LiveEncoder>(video_kbit_per_second_);
        }
        encoder = encoder_;
    }
    // Started only after encoder_ is set, since Run reads it once when it begins.
    if (!thread_.joinable()) {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "publish-encode");
            Run();
        });
    }
    const std::string shown = target.Shown();
    // Made outside outputs_mutex_ because its constructor starts a thread. The log line uses the
    // address as Shown, so a stream key never reaches the log.
    auto output = std::make_shared<PublishOutput>(
        target, *encoder,
        [this, shown](const PublishStatus& status) {
            if (log_) {
                log_("Publish " + shown + ": " + status.Text());
            }
        },
        [this] { want_key_ = true; });
    std::lock_guard guard(outputs_mutex_);
    // next_id_ only grows, so an id is never reused after Stop.
    const int id = next_id_++;
    outputs_.emplace(id, std::move(output));
    // Lets the Push calls skip copying while nothing is published.
    active_ = true;
    return id;
}

void Publisher::Stop(int id) {
    std::shared_ptr<PublishOutput> gone;
    {
        std::lock_guard guard(outputs_mutex_);
        const auto it = outputs_.find(id);
        if (it == outputs_.end()) {
            return;
        }
        // Destroyed after the lock is released: the destructor joins the output's thread, which
        // may take the trailer's allowance, and must not hold up Start, Outputs or deliver.
        gone = std::move(it->second);
        outputs_.erase(it);
        active_ = !outputs_.empty();
    }
    // The encode thread may hold it a moment longer; its thread ends with the
    // last owner.
    gone.reset();
}

void Publisher::StopAll() {
    std::map<int, std::shared_ptr<PublishOutput>> gone;
    {
        std::lock_guard guard(outputs_mutex_);
        gone.swap(outputs_);
        active_ = false;
    }
    // Destroyed together, after the lock is released, for the same reason as in Stop.
    gone.clear();
}

std::vector<Publisher::Entry> Publisher::Outputs() const {
    std::vector<Entry> entries;
    std::lock_guard guard(outputs_mutex_);
    for (const auto& [id, output] : outputs_) {
        entries.push_back(
            Entry{id, output->Target().address, output->Target().Shown(), output->Target().kind, output->Status()});
    }
    return entries;
}

void Publisher::PushPicture(const std::uint8_t* bits, std::uint32_t stamp) {
    if (!Active()) {
        return;
    }
    // 320 x 240 x 3 = 230400 bytes; bits must hold that many.
    constexpr std::size_t kBytes = static_cast<std::size_t>(LiveEncoder::kWidth) * LiveEncoder::kHeight * 3;
    Push(Input{Input::Kind::Picture, stamp, std::vector<std::uint8_t>(bits, bits + kBytes)});
}

void Publisher::PushSound(const std::uint8_t* pcm, std::uint32_t bytes, std::uint32_t stamp) {
    // Fewer than 2 bytes holds no whole 16-bit sample.
    if (!Active() || bytes < 2) {
        return;
    }
    Push(Input{Input::Kind::Sound, stamp, std::vector<std::uint8_t>(pcm, pcm + bytes)});
}

void Publisher::PushRecord(int kind, const std::uint8_t* bytes, std::size_t size) {
    if (!Active() || (kind != pkVideo && kind != pkAudio)) {
        return;
    }
    // Records get stamp 0; the stamp is not read for them in Run.
    Push(Input{kind == pkVideo ? Input::Kind::VideoRecord : Input::Kind::AudioRecord, 0,
               std::vector<std::uint8_t>(bytes, bytes + size)});
}

void Publisher::Push(Input input) {
    {
        std::lock_guard guard(input_mutex_);
        // The two kinds, as split by Video, are counted apart, so a backlog of one never pushes
        // out the other.
        const std::size_t limit = input.Video() ? kPicturesQueued : kSoundsQueued;
        const auto same = [&](const Input& i) { return i.Video() == input.Video(); };
        if (static_cast<std::size_t>(std::count_if(inputs_.begin(), inputs_.end(), same)) >= limit) {
            // The encoder is behind: the oldest of its kind goes.
            inputs_.erase(std::find_if(inputs_.begin(), inputs_.end(), same));
            ++dropped_;
        }
        inputs_.push_back(std::move(input));
    }
    input_ready_.notify_one();
}

void Publisher::Run() {
    std::shared_ptr<LiveEncoder> encoder;
    {
        std::lock_guard guard(outputs_mutex_);
        encoder = encoder_;
    }
    // The output list is copied under the lock and Offer is called after it, so no output's lock
    // is taken while outputs_mutex_ is held; the copies keep a stopped output alive until its
    // Offer returns.
    const LiveEncoder::PacketSink deliver = [this](int stream, AVPacket& packet) {
        std::shared_ptr<const AVPacket> shared(av_packet_clone(&packet), av::PacketFree{});
        // If cloning fails, that packet is dropped for every output.
        if (!shared) {
            return;
        }
        std::vector<std::shared_ptr<PublishOutput>> to;
        {
            std::lock_guard guard(outputs_mutex_);
            for (const auto& [id, output] : outputs_) {
                to.push_back(output);
            }
        }
        for (const auto& output : to) {
            output->Offer(stream, shared);
        }
    };
    std::unique_ptr<RecordDecoder> records;  // made with the first file record
    for (;;) {
        Input input;
        {
            std::unique_lock lock(input_mutex_);
            // Stopping returns at once, even with inputs still queued.
            input_ready_.wait(lock, [this] { return stopping_ || !inputs_.empty(); });
            if (stopping_) {
                return;
            }
            input = std::move(inputs_.front());
            inputs_.pop_front();
        }
        const auto decoded_picture = [&](AVFrame& yuv, std::uint32_t stamp) {
            // exchange clears the request, so one burst of requests makes a single key frame.
            encoder->Picture(yuv, stamp, want_key_.exchange(false), deliver);
        };
        const auto sound = [&](const std::uint8_t* pcm, std::uint32_t bytes, std::uint32_t stamp) {
            encoder->Sound(pcm, bytes, stamp, deliver);
        };
        try {
            switch (input.kind) {
                case Input::Kind::Picture:
                    encoder->Picture(input.bytes.data(), input.stamp, want_key_.exchange(false), deliver);
                    break;
                case Input::Kind::Sound:
                    sound(input.bytes.data(), static_cast<std::uint32_t>(input.bytes.size()), input.stamp);
                    break;
                case Input::Kind::VideoRecord:
                case Input::Kind::AudioRecord:
                    if (!records) {
                        records = std::make_unique<RecordDecoder>();
                    }
                    records->Record(input.kind == Input::Kind::VideoRecord ? pkVideo : pkAudio, input.bytes.data(),
                                    input.bytes.size(), decoded_picture, sound);
                    break;
            }
        } catch (const std::exception& e) {
            // A failed input is only logged; the thread goes on with the next input.
            if (log_) {
                log_(std::string("Publish: the encoder failed: ") + e.what());
            }
        }
    }
}

}  // namespace halvora
