/*
 * Encodes mono sound as AAC. Each Push resamples the input to the output rate and queues the
 * samples in a FIFO. It then hands every whole encoder frame to FFmpeg and passes each packet that
 * comes back to the sink. Two counters tie the timelines: next_in_ is where the next input should
 * begin, and next_out_ is the pts of the next frame, six times the input units. Flush pads the
 * last partial frame with silence and drains the encoder.
 */
#include "publish/AacEncoder.h"

#include <stdexcept>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace halvora {
namespace {

// 48000 / 8000 = 6 output samples per input sample; the division is exact.
constexpr int kRatio = AacEncoder::kOutputRate / AacEncoder::kInputRate;

}  // namespace

AacEncoder::AacEncoder(AVSampleFormat in_format) : in_format_(in_format) {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (aac == nullptr) {
        throw std::runtime_error("no AAC encoder in this FFmpeg");
    }
    codec_.reset(avcodec_alloc_context3(aac));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!codec_ || !frame_ || !packet_) {
        throw std::bad_alloc();
    }
    codec_->sample_rate = kOutputRate;
    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec_->bit_rate = kBitrate;
    // A time base of 1/48000 counts frame pts in output samples, the units next_out_ uses.
    codec_->time_base = AVRational{1, kOutputRate};
    av_channel_layout_default(&codec_->ch_layout, 1);
    // Muxers that keep the decoder set-up in their header (FLV, MP4) need it
    // in extradata rather than in every packet.
    codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // frame_size is known only once the encoder is open; the FIFO and every frame depend on it.
    av::Check(avcodec_open2(codec_.get(), aac, nullptr), "AAC encoder");

    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    SwrContext* swr = nullptr;
    av::Check(
        swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLTP, kOutputRate, &mono, in_format, kInputRate, 0, nullptr),
        "resampler");
    resampler_.reset(swr);
    av::Check(swr_init(swr), "resampler");
    // Starts with room for four frames; av_audio_fifo_write enlarges it when needed.
    fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 1, codec_->frame_size * 4));
    if (!fifo_) {
        throw std::bad_alloc();
    }
}

AacEncoder::~AacEncoder() = default;

void AacEncoder::Push(const std::uint8_t* data, int samples, std::int64_t pts, const PacketSink& sink) {
    if (samples <= 0) {
        return;
    }
    // The first input anchors both timelines: pts 8000 puts the first frame at 48000.
    if (!started_) {
        started_ = true;
        next_in_ = pts;
        next_out_ = pts * kRatio;
    } else if (pts - next_in_ > kInputRate / 2 || next_in_ - pts > kInputRate / 2) {
        // A jump: what waits is sent first, then the timeline moves with the input.
        EncodeFrames(true, sink);
        // A gap or overlap of more than 4000 input samples counts as a jump. For example, with
        // next_in_ 16000 and pts 24000, the waiting frames are encoded at their old pts, then
        // next_out_ moves on by 8000 × 6 = 48000. A smaller gap is ignored, and the samples follow
        // straight on.
        next_out_ += (pts - next_in_) * kRatio;
        next_in_ = pts;
    }
    // Advances by the input count, whatever the resampler gives back.
    next_in_ += samples;

    // An upper bound on the output for this input plus what the resampler still holds; a
    // non-positive result gives an empty buffer.
    const int room = swr_get_out_samples(resampler_.get(), samples);
    std::vector<float> out(static_cast<std::size_t>(room > 0 ? room : 0));
    auto* out_plane = reinterpret_cast<std::uint8_t*>(out.data());
    const std::uint8_t* in_plane = data;
    // The resampler may hold samples back for its filter, so made can be fewer than samples × 6.
    const int made = swr_convert(resampler_.get(), &out_plane, room, &in_plane, samples);
    av::Check(made, "resample");
    void* planes[1] = {out.data()};
    if (made > 0) {
        av::Check(av_audio_fifo_write(fifo_.get(), planes, made), "audio queue");
    }
    EncodeFrames(false, sink);
}

// With final, a last partial frame is encoded too; without it, leftovers stay queued for the next
// Push.
void AacEncoder::EncodeFrames(bool final, const PacketSink& sink) {
    const int frame_size = codec_->frame_size;
    while (av_audio_fifo_size(fifo_.get()) >= frame_size || (final && av_audio_fifo_size(fifo_.get()) > 0)) {
        av_frame_unref(frame_.get());
        frame_->nb_samples = frame_size;
        frame_->format = AV_SAMPLE_FMT_FLTP;
        frame_->sample_rate = kOutputRate;
        av_channel_layout_default(&frame_->ch_layout, 1);
        av::Check(av_frame_get_buffer(frame_.get(), 0), "audio frame");
        // Reads into the one plane of the new buffer; have falls short of frame_size only on a
        // final pass.
        const int have = av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), frame_size);
        if (have < frame_size) {
            // The last frame: silence after what there is.
            av_samples_set_silence(frame_->data, have, frame_size - have, 1, AV_SAMPLE_FMT_FLTP);
        }
        // next_out_ moves a whole frame even for a padded one, so the added silence takes up
        // output time.
        frame_->pts = next_out_;
        next_out_ += frame_size;
        av::Check(avcodec_send_frame(codec_.get(), frame_.get()), "AAC encode");
        // Drained after each frame, so packets reach the sink as soon as the encoder releases
        // them.
        Drain(sink);
    }
}

void AacEncoder::Drain(const PacketSink& sink) {
    for (;;) {
        const int got = avcodec_receive_packet(codec_.get(), packet_.get());
        // EAGAIN means the encoder wants more input, and EOF comes only after the null frame sent
        // by Flush.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
            return;
        }
        av::Check(got, "AAC encode");
        sink(*packet_);
        // The packet is unreferenced once the sink returns, so a sink that keeps its data must
        // take its own reference.
        av_packet_unref(packet_.get());
    }
}

void AacEncoder::Flush(const PacketSink& sink) {
    // With nothing pushed, there is neither a timeline nor anything to send, and the encoder is
    // not put into draining.
    if (!started_) {
        return;
    }
    EncodeFrames(true, sink);
    // A null frame makes the encoder emit the packets it still holds back.
    av::Check(avcodec_send_frame(codec_.get(), nullptr), "AAC encode");
    Drain(sink);
}

}  // namespace halvora
