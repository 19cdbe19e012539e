/*
 * Converts a recorded stream file into a Matroska or MP4 file by reading it twice. The first walk
 * finds the first key frame and the MPEG-4 headers in front of it, the Vorbis header set and the
 * first sound packet after it; from these come the output streams and the time origin. The second
 * walk writes every video frame and Vorbis packet with times counted from that origin, sending
 * sound through VorbisToAac when the target is MP4. Everything is written to a hidden temporary
 * file, renamed over the target only after the muxer finishes; any exception removes it and
 * becomes a failure report.
 */
#include "publish/StreamExport.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "common/PacketHeader.h"
#include "common/ProcessClock.h"
#include "media/VideoCompressor.h"
#include "publish/AacEncoder.h"
#include "publish/MuxedOutput.h"
#include "publish/VorbisPackets.h"

extern "C" {
#include <libavcodec/vorbis_parser.h>
}

namespace halvora {
namespace {

namespace fs = std::filesystem;

// Because the stamps are milliseconds, a video packet's pts is its millisecond offset from the
// origin.
constexpr int kVideoTicksPerSecond = 1000;  // the stamps' milliseconds
constexpr int kAudioRate = 8000;
// Given to each video frame as its duration, and added to the last frame's pts for the exported
// length.
constexpr std::int64_t kFrameMs = 125;  // one capture period

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads a stream file's records in order, once, and notes where a record is
// cut short or cannot be one.
class RecordReader {
public:
    explicit RecordReader(const fs::path& path) : file_(std::fopen(path.c_str(), "rb")) {
        if (!file_) {
            throw std::system_error(errno, std::generic_category(), path.string());
        }
        // The size serves only the progress and the report; a failure to read it does not throw.
        std::error_code ec;
        size_ = fs::file_size(path, ec);
    }

    // The next record: false at the end of the file or where reading stopped.
    bool Next(int& kind, std::uint8_t& key, std::vector<std::uint8_t>& bytes) {
        std::array<std::uint8_t, 4> head{};
        const std::size_t got = std::fread(head.data(), 1, head.size(), file_.get());
        // Nothing read means a clean end between records; a partial header means the file is cut
        // inside one.
        if (got == 0) {
            return false;
        }
        if (got < head.size()) {
            // offset_ still points at the start of the failed record, so the stop is reported at
            // the first byte not exported.
            stopped_ = offset_;
            return false;
        }
        const PacketHeader header = PacketHeader::Parse(head.data());
        // Recordings hold video, sound and status records; anything else
        // means the reading has lost its place.
        if (header.Kind != pkVideo && header.Kind != pkAudio && header.Kind != pkStatus) {
            stopped_ = offset_;
            return false;
        }
        bytes.resize(header.Length);
        if (std::fread(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
            stopped_ = offset_;
            return false;
        }
        // The offset moves only once a whole record has been read.
        offset_ += head.size() + bytes.size();
        kind = header.Kind;
        key = header.KeyFlag;
        return true;
    }

    std::uint64_t Offset() const { return offset_; }
    std::uint64_t Size() const { return size_; }
    std::optional<std::uint64_t> Stopped() const { return stopped_; }

private:
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::uint64_t size_ = 0;
    std::uint64_t offset_ = 0;
    std::optional<std::uint64_t> stopped_;
};

// The stamps are a 32-bit millisecond clock; a long recording may see it
// wrap, so each is taken as the nearest value to the one before.
class Unwrapper {
public:
    std::int64_t operator()(std::uint32_t stamp) {
        if (!have_) {
            have_ = true;
            last_ = stamp;
        } else {
            // The signed difference picks the nearest value: last_ 4294967290 and stamp 4 give a
            // difference of 10, so last_ becomes 4294967300, not 4; a stamp slightly below the
            // last one gives a small negative step.
            last_ += static_cast<std::int32_t>(stamp - static_cast<std::uint32_t>(last_));
        }
        return last_;
    }

private:
    bool have_ = false;
    std::int64_t last_ = 0;
};

// A key frame of MPEG-4 Part 2 carries its stream headers (visual object
// sequence, object layer) in front of the first picture; containers want them
// apart as the decoder's set-up.
std::vector<std::uint8_t> Mpeg4Headers(const std::uint8_t* frame, std::size_t size) {
    static constexpr std::array<std::uint8_t, 4> kVopStart{0, 0, 1, 0xB6};
    // The bytes before the first VOP start code are the headers; with no VOP, or a VOP at the very
    // start, the result is empty.
    const std::uint8_t* vop = std::search(frame, frame + size, kVopStart.begin(), kVopStart.end());
    return vop == frame + size ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(frame, vop);
}

// One walk through the file: each video record with its stamp, each Vorbis
// packet with its stamp and header type.
struct Walk {
    struct Video {
        std::int64_t stamp;
        bool key;
        const std::uint8_t* data;
        std::size_t size;
    };
    struct Audio {
        std::int64_t stamp;
        int header;
        const std::uint8_t* data;
        int size;
    };
};

// Both walks build a fresh reader, unpacker and unwrapper, so each sees the same stamps in the
// same order. Video and sound stamps share one unwrapper, being on one clock. on_record runs after
// every record, status records included, and a false return throws "cancelled", which the caller
// turns into a failure. The result is the byte where reading stopped early, or empty.
template <typename OnVideo, typename OnAudio, typename OnRecord>
std::optional<std::uint64_t> WalkFile(const fs::path& in, OnVideo&& on_video, OnAudio&& on_audio,
                                      OnRecord&& on_record) {
    RecordReader reader(in);
    OggUnpacker unpacker;
    Unwrapper unwrap;
    int kind = 0;
    std::uint8_t key = 0;
    std::vector<std::uint8_t> bytes;
    while (reader.Next(kind, key, bytes)) {
        if (kind == pkVideo && bytes.size() > VideoCompressor::kStampBytes) {
            on_video(Walk::Video{unwrap(GetLe32(bytes.data())), key != 0, bytes.data() + VideoCompressor::kStampBytes,
                                 bytes.size() - VideoCompressor::kStampBytes});
        } else if (kind == pkAudio) {
            unpacker.Feed(bytes.data(), bytes.size(), [&](std::uint32_t stamp, const std::uint8_t* data, int size) {
                on_audio(Walk::Audio{unwrap(stamp), VorbisHeaderType(data, size), data, size});
            });
        }
        if (!on_record(reader.Offset(), reader.Size())) {
            throw std::runtime_error("cancelled");
        }
    }
    return reader.Stopped();
}

// Throws std::bad_alloc when the parameters cannot be allocated; empty extradata leaves the
// parameters without any.
av::Parameters MakeParameters(AVMediaType type, AVCodecID id, const std::vector<std::uint8_t>& extradata) {
    av::Parameters p(avcodec_parameters_alloc());
    if (!p) {
        throw std::bad_alloc();
    }
    p->codec_type = type;
    p->codec_id = id;
    if (!extradata.empty()) {
        av::SetExtradata(p->extradata, p->extradata_size, extradata.data(), extradata.size());
    }
    return p;
}

// What the first walk learns.
struct Survey {
    HeaderSet headers;
    std::vector<std::uint8_t> video_headers;
    std::optional<std::int64_t> first_key;
    std::optional<std::int64_t> first_sound;
};

// One decimal place: 12.34 gives "12.3".
std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", s);
    return text;
}

// The Vorbis sound decoded again, for containers that want AAC.
class VorbisToAac {
public:
    // The Vorbis decoder gives planar float mono, the sample format the AAC encoder is made for.
    explicit VorbisToAac(const std::vector<std::uint8_t>& extradata) : decoder_(extradata), aac_(AV_SAMPLE_FMT_FLTP) {}

    const AacEncoder& Encoder() const { return aac_; }

    // A packet (its pts in 8 kHz samples), or nullptr at the end.
    void Decode(AVPacket* packet, const AacEncoder::PacketSink& sink) {
        // Each decoded block goes to the AAC encoder with its pts, and the encoder's packets go to
        // the sink.
        decoder_.Decode(packet, [&](const float* samples, int count, std::int64_t pts) {
            aac_.Push(reinterpret_cast<const std::uint8_t*>(samples), count, pts, sink);
        });
        // A null packet drains the Vorbis decoder; the AAC encoder is then flushed, so its last
        // packets reach the sink too.
        if (packet == nullptr) {
            aac_.Flush(sink);
        }
    }

private:
    VorbisDecoder decoder_;
    AacEncoder aac_;
};

struct VorbisParserFree {
    void operator()(AVVorbisParseContext* p) const { av_vorbis_parse_free(&p); }
};

}  // namespace

// The extension is lowercased first, so ".MKV" matches as well; any other extension gives empty
// and the export is refused.
std::string ExportFormatFor(const fs::path& out) {
    std::string ext = out.extension().string();
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (ext == ".mkv") {
        return "matroska";
    }
    if (ext == ".mp4") {
        return "mp4";
    }
    return {};
}

ExportReport ExportStreamFile(const fs::path& in, const fs::path& out, const ExportProgress& progress) {
    ExportReport report;
    const std::string format = ExportFormatFor(out);
    const bool to_mp4 = format == "mp4";
    fs::path temporary = out;
    // "clip.mp4" becomes ".clip.mp4.exporting" in the same folder, so the final rename stays on
    // one file system.
    temporary.replace_filename("." + out.filename().string() + ".exporting");
    // Removes the temporary, ignoring errors since it may not exist yet, and returns an unwritten
    // report.
    auto failed = [&](const std::string& why) {
        std::error_code ec;
        fs::remove(temporary, ec);
        report.written = false;
        report.message = UserMessage(kExportFailed, {in.string(), why});
        return report;
    };
    if (format.empty()) {
        return failed("the file to write must end in .mkv or .mp4");
    }
    std::error_code same_ec;
    // When the target does not exist yet, equivalent sets an error and returns false, and the
    // export goes on.
    if (fs::equivalent(in, out, same_ec)) {
        return failed("the file to write is the stream file itself");
    }
    try {
        // First walk: the decoders' set-up and where time begins.
        Survey survey;
        // Two walks through the file: the progress counts the bytes of both.
        const auto walk_progress = [&](std::uint64_t walk) {
            // Puts both walks on one scale: with a 1000-byte file, 300 bytes into the second walk
            // reports 1300 of 2000.
            return [&, walk](std::uint64_t done, std::uint64_t total) {
                return !progress || progress(walk * total + done, 2 * total);
            };
        };
        WalkFile(
            in,
            [&](const Walk::Video& v) {
                // Only the first key frame counts; its headers become the video stream's set-up.
                if (!survey.first_key && v.key) {
                    survey.first_key = v.stamp;
                    survey.video_headers = Mpeg4Headers(v.data, v.size);
                }
            },
            [&](const Walk::Audio& a) {
                // Header packets are offered until the set is complete; the first non-header
                // packet after that marks where sound begins.
                if (a.header != 0) {
                    survey.headers.Offer(a.header, a.data, a.size);
                } else if (survey.headers.Complete() && !survey.first_sound) {
                    survey.first_sound = a.stamp;
                }
            },
            walk_progress(0));
        const bool has_video = survey.first_key.has_value();
        const bool has_audio = survey.first_sound.has_value();
        // Nothing exportable: the report is unwritten but is not a failure, and no temporary file
        // has been made yet.
        if (!has_video && !has_audio) {
            report.message = UserMessage(kExportNothing, {in.string()});
            return report;
        }
        // Time starts at whichever comes first: a first key frame at 5000 and first sound at 4875
        // give origin 4875, so video starts at pts 125.
        const std::int64_t origin = has_video && has_audio ? std::min(*survey.first_key, *survey.first_sound)
                                    : has_video            ? *survey.first_key
                                                           : *survey.first_sound;

        // The streams of the new file.
        std::vector<MuxedOutput::Stream> streams;
        av::Parameters video_params;
        av::Parameters audio_params;
        const std::vector<std::uint8_t> vorbis_setup =
            has_audio ? survey.headers.Extradata() : std::vector<std::uint8_t>{};
        std::unique_ptr<VorbisToAac> to_aac;
        int video_index = -1;
        int audio_index = -1;
        if (has_video) {
            video_params = MakeParameters(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG4, survey.video_headers);
            video_params->width = VideoCompressor::kWidth;
            video_params->height = VideoCompressor::kHeight;
            video_params->format = AV_PIX_FMT_YUV420P;
            video_index = static_cast<int>(streams.size());
            streams.push_back({video_params.get(), AVRational{1, kVideoTicksPerSecond}});
        }
        if (has_audio) {
            if (to_mp4) {
                to_aac = std::make_unique<VorbisToAac>(vorbis_setup);
                audio_params = MakeParameters(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, {});
                // The AAC stream takes its codec parameters from the encoder itself and counts
                // time at the encoder's output rate.
                avcodec_parameters_from_context(audio_params.get(), &to_aac->Encoder().Context());
                audio_index = static_cast<int>(streams.size());
                streams.push_back({audio_params.get(), AVRational{1, AacEncoder::kOutputRate}});
            } else {
                audio_params = MakeParameters(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_VORBIS, vorbis_setup);
                audio_params->sample_rate = kAudioRate;
                av_channel_layout_default(&audio_params->ch_layout, 1);
                audio_index = static_cast<int>(streams.size());
                streams.push_back({audio_params.get(), AVRational{1, kAudioRate}});
            }
        }
        std::vector<std::pair<std::string, std::string>> options;
        if (to_mp4) {
            // Moves the MP4 index to the front of the file, so players can start before reading to
            // the end.
            options.emplace_back("movflags", "+faststart");
        }
        MuxedOutput::Limits limits;
        limits.write = std::chrono::milliseconds(60000);
        MuxedOutput output(temporary.string(), format, streams, options, limits);

        // Second walk: every packet into the file.
        av::Packet packet(av_packet_alloc());
        if (!packet) {
            throw std::bad_alloc();
        }
        // The parser reads each Vorbis packet's length in samples from the set-up headers, which
        // the container needs as its duration.
        std::unique_ptr<AVVorbisParseContext, VorbisParserFree> parser(
            has_audio ? av_vorbis_parse_init(vorbis_setup.data(), static_cast<int>(vorbis_setup.size())) : nullptr);
        if (has_audio && !parser) {
            throw std::runtime_error("the Vorbis headers cannot be read");
        }
        bool video_started = false;
        std::int64_t last_video = -1;
        std::int64_t end_ms = 0;
        std::optional<std::int64_t> audio_next;  // 8 kHz samples
        auto aac_sink = [&](AVPacket& aac) {
            end_ms = std::max(end_ms, (aac.pts + aac.duration) * 1000 / AacEncoder::kOutputRate);
            output.Write(audio_index, aac);
        };
        const std::optional<std::uint64_t> stopped = WalkFile(
            in,
            [&](const Walk::Video& v) {
                // Latches at the first key frame; frames before it could not be decoded and are
                // left out.
                video_started = video_started || v.key;
                if (!video_started) {
                    return;
                }
                // Time runs forward in a file even where stamps stand still.
                const std::int64_t pts = std::max(v.stamp - origin, last_video + 1);
                last_video = pts;
                av::FillPacket(*packet, v.data, v.size);
                packet->pts = packet->dts = pts;
                packet->duration = kFrameMs;
                packet->flags = v.key ? AV_PKT_FLAG_KEY : 0;
                end_ms = std::max(end_ms, pts + kFrameMs);
                output.Write(video_index, *packet);
                ++report.video_frames;
            },
            [&](const Walk::Audio& a) {
                // Headers are already in the stream's set-up; packets stamped before the first
                // sound came before a complete header set.
                if (a.header != 0 || !has_audio || a.stamp < *survey.first_sound) {
                    return;
                }
                // A packet the parser rejects is left out.
                const int duration = av_vorbis_parse_frame(parser.get(), a.data, a.size);
                if (duration < 0) {
                    return;
                }
                // The sound's own clock, its samples, keeps the pace; the
                // stamps place it, and place it again after a gap.
                const std::int64_t by_stamp = (a.stamp - origin) * kAudioRate / 1000;
                // The sample count runs on unless it strays more than one second (8000 samples)
                // from the stamp: with audio_next at 16000 and the stamp giving 25000, the gap of
                // 9000 places the packet at 25000.
                if (!audio_next || *audio_next - by_stamp > kAudioRate || by_stamp - *audio_next > kAudioRate) {
                    audio_next = by_stamp;
                }
                av::FillPacket(*packet, a.data, static_cast<std::size_t>(a.size));
                packet->pts = packet->dts = *audio_next;
                packet->duration = duration;
                *audio_next += duration;
                ++report.audio_packets;
                if (to_aac) {
                    to_aac->Decode(packet.get(), aac_sink);
                    // For AAC the Vorbis packet is only decoded, never written, so it is released
                    // here.
                    av_packet_unref(packet.get());
                } else {
                    // The length follows the samples: audio_next 12000 gives 1500 ms.
                    end_ms = std::max(end_ms, *audio_next * 1000 / kAudioRate);
                    output.Write(audio_index, *packet);
                }
            },
            walk_progress(1));
        if (to_aac) {
            // Drains the decoder and the encoder after the last record, so the sound's end is
            // written.
            to_aac->Decode(nullptr, aac_sink);
        }
        output.Finish();
        // The target appears only after the muxer has finished; a failure in either step removes
        // the temporary through failed.
        fs::rename(temporary, out);

        report.written = true;
        report.seconds = static_cast<double>(end_ms) / 1000.0;
        std::error_code ec;
        // The input's size, for the "byte %1 of %2" in the stopped message.
        report.file_size = fs::file_size(in, ec);
        report.stopped_at = stopped;
        report.message = stopped
                             ? UserMessage(kExportStopped, {std::to_string(*stopped), std::to_string(report.file_size),
                                                            Seconds(report.seconds), out.string()})
                             : UserMessage(kExportDone, {Seconds(report.seconds), out.string()});
        return report;
    } catch (const std::system_error& e) {
        // A system error is reported by its code's message; other exceptions, a cancellation
        // included, by their text.
        return failed(e.code().message());
    } catch (const std::exception& e) {
        return failed(e.what());
    }
}

}  // namespace halvora
