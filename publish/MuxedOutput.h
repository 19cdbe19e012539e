#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "publish/AvHandles.h"

namespace halvora {

// One FFmpeg muxer writing to a file or a network address: its streams are
// set up from encoders' (or copied) codec parameters, packets go in
// interleaved, and the trailer is written by Finish. Every blocking step is
// bounded: a connect, a write or the trailer that takes longer than its
// allowance, or any step once `stop` is raised, fails instead of hanging.
//
// Throws std::runtime_error with FFmpeg's words when the output cannot be
// opened or a write fails. Destroying an output that was not finished closes
// it without a trailer.
class MuxedOutput {
public:
    struct Stream {
        const AVCodecParameters* params = nullptr;
        AVRational time_base{1, 1000};  // of the packets given to Write
    };
    struct Limits {
        std::chrono::milliseconds open{10000};
        std::chrono::milliseconds write{5000};
        const std::atomic<bool>* stop = nullptr;
    };

    // format: a muxer name ("flv", "mpegts", "matroska", "mp4", "hls"), or
    // empty to choose by the target's name. options: the muxer's own (name,
    // value) pairs.
    MuxedOutput(const std::string& target, const std::string& format, const std::vector<Stream>& streams,
                const std::vector<std::pair<std::string, std::string>>& options, Limits limits);
    ~MuxedOutput();
    MuxedOutput(const MuxedOutput&) = delete;
    MuxedOutput& operator=(const MuxedOutput&) = delete;

    // Writes one packet of stream `index`, its pts/dts/duration in that
    // stream's time base. The packet is emptied.
    void Write(int index, AVPacket& packet);
    // Writes the trailer and closes the output, within the write allowance
    // even after `stop` was raised.
    void Finish();

private:
    static int Interrupted(void* self);
    void Arm(std::chrono::milliseconds allowance);

    // Closes the output (when the muxer writes through one) and frees the
    // context; also when the constructor fails half way.
    struct ContextFree {
        void operator()(AVFormatContext* c) const;
    };
    std::unique_ptr<AVFormatContext, ContextFree> context_;
    std::vector<AVRational> in_time_bases_;
    Limits limits_;
    std::chrono::steady_clock::time_point deadline_;
    bool header_written_ = false;
    bool finished_ = false;
    bool finishing_ = false;  // the trailer is being written: `stop` no longer interrupts
};

}  // namespace halvora
