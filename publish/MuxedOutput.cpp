/*
 * Wraps one FFmpeg output context. The constructor finds the muxer, adds one stream per given
 * parameters, opens the I/O unless the format writes without a file, and writes the header; Write
 * rescales and interleaves packets, and Finish writes the trailer and closes. Before each blocking
 * call, Arm sets deadline_, and FFmpeg polls Interrupted through the interrupt callback, which
 * ends the call once the deadline passes or, unless finishing_ is set, once stop is raised.
 * in_time_bases_ keeps the caller's time base per stream, because the muxer may change
 * stream->time_base while writing the header.
 */
#include "publish/MuxedOutput.h"

#include <stdexcept>

namespace halvora {
namespace {

// Never returns, so callers need no code after a failure; the message carries FFmpeg's text for
// the code.
[[noreturn]] void Fail(const std::string& what, int code) {
    throw std::runtime_error(what + ": " + av::ErrorText(code));
}

struct DictionaryFree {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

}  // namespace

// Only formats without AVFMT_NOFILE have pb opened here, so only those close it; this also runs
// when the constructor throws after the context was stored.
void MuxedOutput::ContextFree::operator()(AVFormatContext* c) const {
    if ((c->oformat->flags & AVFMT_NOFILE) == 0) {
        avio_closep(&c->pb);
    }
    avformat_free_context(c);
}

// A nonzero return makes the blocked FFmpeg call give up with an error, which Write, Finish or the
// constructor turn into an exception.
int MuxedOutput::Interrupted(void* self) {
    const auto* out = static_cast<const MuxedOutput*>(self);
    // A stop ends waiting on the network at once, except for the ending
    // itself, which has its own short allowance.
    if (!out->finishing_ && out->limits_.stop != nullptr && out->limits_.stop->load()) {
        return 1;
    }
    return std::chrono::steady_clock::now() > out->deadline_ ? 1 : 0;
}

// Called just before each blocking step, so the allowance counts from that step, not from when the
// output opened.
void MuxedOutput::Arm(std::chrono::milliseconds allowance) { deadline_ = std::chrono::steady_clock::now() + allowance; }

MuxedOutput::MuxedOutput(const std::string& target, const std::string& format, const std::vector<Stream>& streams,
                         const std::vector<std::pair<std::string, std::string>>& options, Limits limits)
    : limits_(limits) {
    AVFormatContext* made = nullptr;
    int code =
        avformat_alloc_output_context2(&made, nullptr, format.empty() ? nullptr : format.c_str(), target.c_str());
    // Stored before the check, so a context made alongside an error code is still freed.
    context_.reset(made);
    if (code < 0 || !context_) {
        Fail("no muxer for " + format, code < 0 ? code : AVERROR_MUXER_NOT_FOUND);
    }
    // Set before any I/O, so the open, header, writes and trailer are all bounded; `this` stays
    // valid as long as the context, which it owns.
    context_->interrupt_callback = AVIOInterruptCB{&MuxedOutput::Interrupted, this};
    for (const Stream& s : streams) {
        AVStream* stream = avformat_new_stream(context_.get(), nullptr);
        if (stream == nullptr) {
            throw std::bad_alloc();
        }
        code = avcodec_parameters_copy(stream->codecpar, s.params);
        if (code < 0) {
            Fail("stream set-up", code);
        }
        // Lets the muxer pick its own tag for the codec rather than keep one from the given
        // parameters.
        stream->codecpar->codec_tag = 0;
        stream->time_base = s.time_base;
        // Streams are added in order, so index i here matches stream i in the muxer.
        in_time_bases_.push_back(s.time_base);
    }
    AVDictionary* raw = nullptr;
    for (const auto& [name, value] : options) {
        av_dict_set(&raw, name.c_str(), value.c_str(), 0);
    }
    // Owns the options so they are freed if the open below fails.
    std::unique_ptr<AVDictionary, DictionaryFree> dictionary(raw);
    Arm(limits_.open);
    if ((context_->oformat->flags & AVFMT_NOFILE) == 0) {
        code = avio_open2(&context_->pb, target.c_str(), AVIO_FLAG_WRITE, &context_->interrupt_callback, nullptr);
        if (code < 0) {
            // Not the address itself: it may hold a stream key.
            Fail("cannot open", code);
        }
    }
    // avformat_write_header removes the options it used and may replace the dictionary, so
    // ownership is handed over and taken back around the call.
    raw = dictionary.release();
    code = avformat_write_header(context_.get(), &raw);
    dictionary.reset(raw);
    if (code < 0) {
        Fail("cannot start the stream", code);
    }
    header_written_ = true;
}

MuxedOutput::~MuxedOutput() {
    // A stop must not cut the trailer short, so finishing_ turns that check off and only the 1 s
    // allowance bounds it.
    if (context_ && header_written_ && !finished_) {
        // The trailer is still written (a muxer may hold packets), but briefly:
        // an output that went away must not hold up whoever drops it.
        finishing_ = true;
        Arm(std::chrono::milliseconds(1000));
        av_write_trailer(context_.get());
    }
}

void MuxedOutput::Write(int index, AVPacket& packet) {
    packet.stream_index = index;
    // Example: a sound packet with pts 48000 in 1/48000 becomes 1000 in a 1/1000 stream time base;
    // at throws for an index past the given streams.
    av_packet_rescale_ts(&packet, in_time_bases_.at(static_cast<std::size_t>(index)),
                         context_->streams[index]->time_base);
    Arm(limits_.write);
    const int code = av_interleaved_write_frame(context_.get(), &packet);
    if (code < 0) {
        Fail("write", code);
    }
}

void MuxedOutput::Finish() {
    if (finished_) {
        return;
    }
    // Marked finished before writing, so a trailer that fails is not tried again by the
    // destructor.
    finished_ = true;
    finishing_ = true;
    Arm(limits_.write);
    int code = av_write_trailer(context_.get());
    // The close flushes buffered data and can fail on its own; its error is kept only when the
    // trailer succeeded.
    if ((context_->oformat->flags & AVFMT_NOFILE) == 0) {
        const int closed = avio_closep(&context_->pb);
        if (code >= 0) {
            code = closed;
        }
    }
    if (code < 0) {
        Fail("finish", code);
    }
}

}  // namespace halvora
