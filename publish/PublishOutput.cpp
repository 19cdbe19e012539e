/*
 * Turns an operator's text into a PublishTarget and runs one publishing output per target on a
 * thread of its own. The constructor copies the encoder's codec parameters, so the output thread
 * never reads the encoder, then starts Run. The encode thread hands packets in through Offer,
 * which queues them under mutex_ only while connected_ is set. Run opens a MuxedOutput per attempt
 * and lets Stream drain the queue into it until a write fails or stop_ is raised, then waits with
 * a doubling delay and connects again. Change reports state changes to on_change_ outside the
 * lock.
 */
#include "publish/PublishOutput.h"

#include <pthread.h>

#include <filesystem>
#include <stdexcept>

#include "publish/LiveEncoder.h"
#include "publish/MuxedOutput.h"

namespace halvora {
namespace {

// rfind starting at 0 can only match at position 0, so this is a prefix test.
bool StartsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

PublishTarget PublishTarget::Url(const std::string& text) {
    PublishTarget target;
    target.address = text;
    std::size_t host_at = 0;
    // host_at is the length of the scheme; both RTMP forms keep the default kind Rtmp.
    if (StartsWith(text, "rtmp://")) {
        host_at = 7;
    } else if (StartsWith(text, "rtmps://")) {
        host_at = 8;
    } else if (StartsWith(text, "srt://")) {
        host_at = 6;
        target.kind = Kind::Srt;
    } else {
        throw std::invalid_argument("'" + text + "' is not an rtmp://, rtmps:// or srt:// address");
    }
    if (host_at >= text.size() || text[host_at] == '/' || text[host_at] == ':' || text[host_at] == '?') {
        throw std::invalid_argument("'" + text + "' names no host");
    }
    // Any byte up to and including the space is refused; UTF-8 bytes pass since they compare as
    // above 0x7f. The message shows the address through Shown so a key is not echoed.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) <= ' ') {
            throw std::invalid_argument("'" + target.Shown() + "' holds a space or a control character");
        }
    }
    return target;
}

PublishTarget PublishTarget::HlsFolder(const std::string& folder) {
    // Only emptiness is checked; Run creates the folder when it connects.
    if (folder.empty()) {
        throw std::invalid_argument("the HLS folder is not named");
    }
    PublishTarget target;
    target.kind = Kind::Hls;
    target.address = folder;
    return target;
}

std::string PublishTarget::Shown() const {
    if (kind == Kind::Hls) {
        return address;
    }
    // An SRT URL carries its secrets (streamid, passphrase) in the query.
    if (kind == Kind::Srt) {
        const std::size_t query = address.find('?');
        return query == std::string::npos ? address : address.substr(0, query) + "?…";
    }
    // rtmp://host[:port]/app/KEY: everything after the application is the key.
    const std::size_t path = address.find('/', address.find("://") + 3);
    if (path == std::string::npos) {
        return address;
    }
    const std::size_t key = address.find('/', path + 1);
    return key == std::string::npos || key + 1 >= address.size() ? address : address.substr(0, key + 1) + "…";
}

std::string PublishStatus::Text() const {
    switch (state) {
        case State::Connecting:
            return "connecting";
        case State::Live:
            return "live";
        case State::Retrying:
            return "not reached (" + reason + "); trying again in " + std::to_string(retry_seconds) + " s";
        case State::Stopped:
            return "stopped";
    }
    // Reached only for a state value outside the four cases.
    return {};
}

PublishOutput::PublishOutput(PublishTarget target, const LiveEncoder& encoder,
                             std::function<void(const PublishStatus&)> on_change, std::function<void()> want_key)
    : target_(std::move(target)), on_change_(std::move(on_change)), want_key_(std::move(want_key)),
      video_params_(avcodec_parameters_alloc()), audio_params_(avcodec_parameters_alloc()),
      video_time_base_(LiveEncoder::VideoTimeBase()), audio_time_base_(LiveEncoder::AudioTimeBase()) {
    // Any copy failure is reported as bad_alloc too.
    if (!video_params_ || !audio_params_ ||
        avcodec_parameters_copy(video_params_.get(), &encoder.VideoParameters()) < 0 ||
        avcodec_parameters_copy(audio_params_.get(), &encoder.AudioParameters()) < 0) {
        throw std::bad_alloc();
    }
    // Started last, after every member is set; the destructor joins it before the members it uses
    // go.
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "publish-out");
        Run();
    });
}

// stop_ is atomic, so the thread sees it without the lock; the notify wakes both the retry wait
// and the queue wait. The join can take as long as the final trailer's write allowance.
PublishOutput::~PublishOutput() {
    stop_ = true;
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

PublishStatus PublishOutput::Status() const {
    std::lock_guard guard(mutex_);
    return status_;
}

// While not connected packets are dropped, so a new connection never starts with stale ones. At
// kQueueLimit the whole queue is cleared, not just the oldest; the new packet is still queued, but
// Stream drops it unless it is a video key frame.
void PublishOutput::Offer(int stream, const SharedPacket& packet) {
    bool overflowed = false;
    {
        std::lock_guard guard(mutex_);
        if (!connected_) {
            return;
        }
        if (queue_.size() >= kQueueLimit) {
            // The ingest is not keeping up: what waits is stale. Start again
            // at a key frame rather than let the delay grow.
            queue_.clear();
            skip_to_key_ = true;
            overflowed = true;
        }
        queue_.emplace_back(stream, packet);
    }
    // Called outside mutex_ so the encoder side is never reached while this output's lock is held.
    if (overflowed) {
        want_key_();
    }
    wake_.notify_one();
}

void PublishOutput::Change(PublishStatus::State state, std::string reason, int retry) {
    PublishStatus now;
    bool changed = false;
    {
        std::lock_guard guard(mutex_);
        // Reason and retry time are always updated, but the callback runs only when the state
        // differs, so repeated failed attempts are reported once.
        changed = status_.state != state;
        status_.state = state;
        status_.reason = std::move(reason);
        status_.retry_seconds = retry;
        now = status_;
    }
    // Outside the lock, so the callback may call Status without deadlocking.
    if (changed && on_change_) {
        on_change_(now);
    }
}

void PublishOutput::Run() {
    std::string format = "flv";
    std::string address = target_.address;
    std::vector<std::pair<std::string, std::string>> options;
    // Live outputs interleave picture and sound over half a second at most:
    // without a camera or without sound the other stream is not held back.
    options.emplace_back("max_interleave_delta", "500000");
    if (target_.kind == PublishTarget::Kind::Rtmp) {
        options.emplace_back("flvflags", "no_duration_filesize");
    } else if (target_.kind == PublishTarget::Kind::Srt) {
        format = "mpegts";
    } else {
        format = "hls";
        const std::filesystem::path folder(target_.address);
        address = (folder / "stream.m3u8").string();
        // 2 s segments match the encoder's 2 s key frame interval; six in the playlist keep about
        // 12 s listed.
        options.emplace_back("hls_time", "2");
        options.emplace_back("hls_list_size", "6");
        // Segments and the playlist are written under temporary names and
        // renamed, so a web server never hands out half a file; old segments go.
        options.emplace_back("hls_flags", "delete_segments+temp_file+independent_segments");
        options.emplace_back("hls_segment_filename", (folder / "segment%05d.ts").string());
        // Numbers go on rising across restarts, so players never see an old
        // segment name again.
        options.emplace_back("hls_start_number_source", "datetime");
    }
    // Order must match kVideoStream (0) and kAudioStream (1), since a packet's stream number
    // indexes these.
    const std::vector<MuxedOutput::Stream> streams{{video_params_.get(), video_time_base_},
                                                   {audio_params_.get(), audio_time_base_}};
    MuxedOutput::Limits limits;
    limits.stop = &stop_;

    while (!stop_) {
        bool opened = false;
        try {
            if (target_.kind == PublishTarget::Kind::Hls) {
                // Made on every attempt, so a folder removed meanwhile is made again.
                std::filesystem::create_directories(target_.address);
            }
            // When this scope ends, by exception or by return, the output's destructor writes a
            // short trailer unless Finish already did.
            MuxedOutput output(address, format, streams, options, limits);
            // Tells an ingest that accepted and then dropped the connection from one that was
            // never reached.
            opened = true;
            {
                std::lock_guard guard(mutex_);
                queue_.clear();
                connected_ = true;
                // Each connection starts at the key frame that want_key_ asks for just below.
                skip_to_key_ = true;
            }
            want_key_();
            Stream(output);
            // Stream returns normally only on stop; a write failure throws instead.
            if (stop_) {
                output.Finish();
            }
        } catch (const std::exception& e) {
            {
                std::lock_guard guard(mutex_);
                connected_ = false;
                queue_.clear();
            }
            // An error after stop, including one from the interrupt itself, is not reported as a
            // retry.
            if (stop_) {
                break;
            }
            // An ingest that takes the connection and drops it at once (a
            // refused stream key does that) counts as not reached.
            std::string reason = e.what();
            if (opened && !steady_) {
                reason = "the ingest ended the connection at once (" + reason +
                         "); are the address and the stream key right?";
            }
            // The next connection must earn steady_ again; wait_seconds_ is reset only once a
            // connection is steady.
            steady_ = false;
            Change(PublishStatus::State::Retrying, reason, wait_seconds_);
            std::unique_lock lock(mutex_);
            // Only stop ends the wait early; notifies from Offer find the predicate false and the
            // wait goes on.
            wake_.wait_for(lock, std::chrono::seconds(wait_seconds_), [this] { return stop_.load(); });
            // The delays run 1, 2, 4, 8, 16, then 30 s, since 32 is capped to kLongestWait.
            wait_seconds_ = std::min(wait_seconds_ * 2, kLongestWait);
        }
    }
    {
        std::lock_guard guard(mutex_);
        connected_ = false;
        queue_.clear();
    }
    Change(PublishStatus::State::Stopped);
}

void PublishOutput::Stream(MuxedOutput& output) {
    const auto opened_at = std::chrono::steady_clock::now();
    bool started = false;
    // Set from the first packet sent, which is always a video key frame because skip_to_key_ is
    // set on every connection, so it is in the video time base.
    std::int64_t base_ms = 0;  // the first picture's time: the output's zero
    av::Packet copy(av_packet_alloc());
    if (!copy) {
        throw std::bad_alloc();
    }
    while (!stop_) {
        std::pair<int, SharedPacket> next;
        {
            std::unique_lock lock(mutex_);
            // The timeout lets the loop check stop_ even without a notify.
            wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) {
                continue;
            }
            next = std::move(queue_.front());
            queue_.pop_front();
            // Only a video key frame ends a skip; sound packets are dropped while skipping.
            const bool key = next.first == LiveEncoder::kVideoStream && (next.second->flags & AV_PKT_FLAG_KEY) != 0;
            if (skip_to_key_ && !key) {
                continue;
            }
            if (key) {
                skip_to_key_ = false;
            }
        }
        const auto& [stream, packet] = next;
        if (!started) {
            started = true;
            base_ms = packet->pts;
        }
        // A new reference on the shared data: the write empties the packet it gets, and other
        // outputs hold the same original.
        if (av_packet_ref(copy.get(), packet.get()) < 0) {
            throw std::bad_alloc();
        }
        const AVRational time_base = stream == LiveEncoder::kVideoStream ? video_time_base_ : audio_time_base_;
        // The picture zero in this stream's time base; for example 5000 ms in 1/48000 is 240000.
        const std::int64_t base = av_rescale_q(base_ms, video_time_base_, time_base);
        // Such packets would get negative times after the shift.
        if (copy->pts < base) {
            av_packet_unref(copy.get());  // sound from before the first picture
            continue;
        }
        copy->pts -= base;
        copy->dts -= base;
        // Read before Write, which empties the packet.
        const auto size = static_cast<std::uint64_t>(copy->size);
        output.Write(stream, *copy);
        av_packet_unref(copy.get());
        {
            std::lock_guard guard(mutex_);
            status_.bytes_sent += size;
        }
        // Live once the stream has gone out for a while: an ingest that
        // refuses it closes the connection within the first second.
        if (!steady_ && std::chrono::steady_clock::now() - opened_at >= kSteadyAfter) {
            steady_ = true;
            wait_seconds_ = 1;
            Change(PublishStatus::State::Live);
        }
    }
}

}  // namespace halvora
