/*
 * Tests COggEncoder driven the way the media pump drives it. Init comes first; then WriteHeaders
 * and TakePages emit the identification, comment and setup headers; then each captured PCM buffer
 * goes through Encode and a flushing TakePages, with header steps repeated between buffers for
 * viewers who join late. Output pages are split by OggDemuxer, and every packet carries a clock
 * stamp ahead of its Vorbis data, which SplitStamp separates. The tests cover tone round trips,
 * stream layout and stamp order, odd and short inputs, unsupported sample widths, behaviour before
 * Init and after Clear, and two threads taking turns under the encoder lock.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/ProcessClock.h"
#include "media/COggEncoder.h"
#include "media/CWaveIn.h"
#include "tests/support/OggDemuxer.h"
#include "tests/support/OggToneCheck.h"
#include "tests/support/OggVorbisDecoder.h"

namespace halvora {
namespace {

using test::DecodedStream;
using test::DecodeStampedOgg;
using test::OggDemuxer;
using test::OggPacketData;
using test::VorbisPacketType;

constexpr int kRate = 8000;
// 1382 frames at 8000 Hz is about 173 ms; in 16-bit mono that is 2764 bytes, the byte count
// several tests below pass directly.
constexpr std::size_t kFramesPerBuffer = 1382;  // one captured buffer
constexpr double kToneHz = 440.0;
constexpr double kToneAmplitude = 0.25;
// Frames the decoder needs before its output is steady.
constexpr std::size_t kDecoderStartFrames = 2048;

std::vector<std::uint8_t> ToneBuffers(int buffers, std::vector<double> freqs = {kToneHz}, int bits = 16) {
    const std::size_t frames = kFramesPerBuffer * static_cast<std::size_t>(buffers);
    // freqs holds one tone per channel, as RoundTripCase uses it.
    return bits == 8 ? test::MakeTonePcm8(frames, kRate, freqs, kToneAmplitude)
                     : test::MakeTonePcm16(frames, kRate, freqs, kToneAmplitude);
}

std::vector<VorbisPacketType> TypesOf(const std::vector<std::uint8_t>& pages) {
    OggDemuxer demuxer;
    demuxer.Feed(pages);
    std::vector<VorbisPacketType> types;
    for (const OggPacketData& p : demuxer.TakePackets()) {
        const auto stamped = test::SplitStamp(p.bytes);
        // A packet without a readable stamp is recorded as Invalid, so a comparison against the
        // expected types fails instead of skipping it.
        types.push_back(stamped ? test::VorbisTypeOf(stamped->vorbis) : VorbisPacketType::Invalid);
    }
    return types;
}

// Drives an encoder the way the media pump does and keeps every byte it emits.
class OggEncoderTest : public ::testing::Test {
protected:
    // Every fixture test runs on 16-bit mono at 8000 Hz.
    void SetUp() override { ASSERT_TRUE(encoder_.Init(1, kRate, COggEncoder::kBroadcastQuality, 16)); }

    // The audio path: Encode and a flushing TakePages under the encoder lock.
    std::vector<std::uint8_t> Capture(const std::uint8_t* data, std::uint32_t bytes) {
        std::vector<std::uint8_t> pages;
        // The encoder itself is the lock. Taking the pages under the same lock as Encode keeps
        // each call's pages together in stream_ when another thread also writes.
        std::lock_guard guard(encoder_);
        EXPECT_TRUE(encoder_.Encode(data, bytes));
        // Passing true forces out pages even when they are only partly filled, so each captured
        // buffer leaves at once.
        encoder_.TakePages(true, pages);
        stream_.insert(stream_.end(), pages.begin(), pages.end());
        return pages;
    }

    // Feeds `pcm` in captured-buffer slices of `slice` bytes.
    void CaptureAll(const std::vector<std::uint8_t>& pcm, std::size_t slice) {
        // A remainder shorter than slice at the end of pcm is not fed.
        for (std::size_t at = 0; at + slice <= pcm.size(); at += slice) {
            Capture(pcm.data() + at, static_cast<std::uint32_t>(slice));
        }
    }

    // The header step: WriteHeaders and TakePages under the encoder lock.
    std::vector<std::uint8_t> HeaderStep(bool flush) {
        std::vector<std::uint8_t> pages;
        std::lock_guard guard(encoder_);
        EXPECT_TRUE(encoder_.WriteHeaders());
        // HeaderStep(false) can leave pages that are not yet full inside the encoder; a later
        // flushing Capture carries them out.
        encoder_.TakePages(flush, pages);
        stream_.insert(stream_.end(), pages.begin(), pages.end());
        return pages;
    }

    COggEncoder encoder_;
    std::vector<std::uint8_t> stream_;  // everything taken out so far, in order
};

// --- The tone comes back -----------------------------------------------------

struct RoundTripCase {
    const char* name;
    int channels;
    int bits;
    std::vector<double> freqs;  // one per channel
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class OggEncoderRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(OggEncoderRoundTrip, ToneComesBack) {
    const RoundTripCase& c = GetParam();
    COggEncoder encoder;
    // The arguments are channels, rate, quality and sample width.
    ASSERT_TRUE(encoder.Init(c.channels, kRate, COggEncoder::kBroadcastQuality, c.bits));
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> pages;
    encoder.WriteHeaders();
    encoder.TakePages(true, pages);
    stream.insert(stream.end(), pages.begin(), pages.end());

    const std::vector<std::uint8_t> pcm = ToneBuffers(40, c.freqs, c.bits);
    // Bytes per captured buffer: Stereo16 gives 1382 × 2 × 2 = 5528, and Mono8 gives 1382.
    const std::size_t slice = kFramesPerBuffer * c.channels * (c.bits / 8);
    for (std::size_t at = 0; at + slice <= pcm.size(); at += slice) {
        ASSERT_TRUE(encoder.Encode(pcm.data() + at, static_cast<std::uint32_t>(slice)));
        encoder.TakePages(true, pages);
        stream.insert(stream.end(), pages.begin(), pages.end());
    }

    const DecodedStream decoded = DecodeStampedOgg(stream);
    ASSERT_EQ(decoded.channels, c.channels);
    ASSERT_EQ(decoded.rate, kRate);
    EXPECT_EQ(decoded.refused, 0);
    // Nearly all of the sound fed in, less what the encoder still holds back.
    EXPECT_GT(decoded.pcm.size(), (pcm.size() / (c.bits / 8)) * 3 / 4);
    for (int ch = 0; ch < c.channels; ++ch) {
        const auto m = test::MeasureTone(decoded.pcm, c.channels, ch, kRate, c.freqs[ch], kDecoderStartFrames);
        SCOPED_TRACE(testing::Message() << "channel " << ch);
        // A 1% tolerance is 4.4 Hz for the 440 Hz tone; the amplitude must be within 20% of 0.25.
        EXPECT_NEAR(m.zero_crossing_hz, c.freqs[ch], c.freqs[ch] * 0.01);
        EXPECT_NEAR(m.amplitude, kToneAmplitude, kToneAmplitude * 0.2);
        EXPECT_GT(m.snr_db, 15.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, OggEncoderRoundTrip,
                         ::testing::Values(RoundTripCase{"Mono16", 1, 16, {kToneHz}},
                                           RoundTripCase{"Mono8", 1, 8, {kToneHz}},
                                           RoundTripCase{"Stereo16", 2, 16, {kToneHz, 660.0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Stream layout -----------------------------------------------------------

TEST_F(OggEncoderTest, StreamStartsWithHeadersAndEveryPacketIsStamped) {
    struct Step {
        std::uint32_t before, after;
        std::vector<std::uint8_t> pages;
    };
    std::vector<Step> steps;
    const auto pcm = ToneBuffers(12);
    // One buffer of 16-bit mono: 1382 × 2 = 2764 bytes.
    const std::uint32_t bytes = kFramesPerBuffer * 2;
    {
        const std::uint32_t before = ProcessClockMs();
        auto pages = HeaderStep(true);
        steps.push_back({before, ProcessClockMs(), std::move(pages)});
    }
    for (std::size_t at = 0; at + bytes <= pcm.size(); at += bytes) {
        // The 3 ms sleep lets the process clock move between steps, so stamps from the first and
        // last steps differ.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        const std::uint32_t before = ProcessClockMs();
        auto pages = Capture(pcm.data() + at, bytes);
        steps.push_back({before, ProcessClockMs(), std::move(pages)});
    }

    // Each packet carries the clock of the moment it was made.
    OggDemuxer demuxer;
    std::vector<std::uint32_t> stamps;
    // Packets are taken right after each step's pages are fed, so each stamp is checked against
    // the clock bounds of the step that made it.
    for (const Step& step : steps) {
        demuxer.Feed(step.pages);
        for (const OggPacketData& p : demuxer.TakePackets()) {
            const auto stamped = test::SplitStamp(p.bytes);
            ASSERT_TRUE(stamped.has_value());
            EXPECT_GE(stamped->stamp, step.before);
            EXPECT_LE(stamped->stamp, step.after);
            stamps.push_back(stamped->stamp);
        }
    }
    ASSERT_GT(stamps.size(), 6u);
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
    EXPECT_LT(stamps.front(), stamps.back());
    ASSERT_TRUE(demuxer.Serial().has_value());
    EXPECT_GE(*demuxer.Serial(), 0);
    // The serial must lie in the range 0 to 32767.
    EXPECT_LE(*demuxer.Serial(), 32767);
    EXPECT_EQ(demuxer.Holes(), 0);
    EXPECT_EQ(demuxer.SkippedBytes(), 0);

    // The first page is the stream's beginning and holds the identification
    // header alone.
    ASSERT_FALSE(demuxer.Pages().empty());
    EXPECT_TRUE(demuxer.Pages()[0].bos);
    EXPECT_EQ(demuxer.Pages()[0].packets_completed, 1);

    const DecodedStream decoded = DecodeStampedOgg(stream_);
    ASSERT_GE(decoded.types.size(), 4u);
    EXPECT_EQ(decoded.types[0], VorbisPacketType::Identification);
    EXPECT_EQ(decoded.types[1], VorbisPacketType::Comment);
    EXPECT_EQ(decoded.types[2], VorbisPacketType::Setup);
    // After the three headers every packet is audio, because this test writes the header set only
    // once.
    for (std::size_t i = 3; i < decoded.types.size(); ++i) {
        EXPECT_EQ(decoded.types[i], VorbisPacketType::Audio) << "packet " << i;
    }
    EXPECT_EQ(decoded.refused, 0);
    EXPECT_EQ(decoded.comments, std::vector<std::string>{"ENCODER=Zentravis Pellamor @"});
    EXPECT_FALSE(decoded.vendor.empty());
}

TEST_F(OggEncoderTest, FlushRightAfterHeadersGivesAllThree) {
    const auto pages = HeaderStep(true);
    EXPECT_EQ(TypesOf(pages), (std::vector<VorbisPacketType>{VorbisPacketType::Identification,
                                                             VorbisPacketType::Comment, VorbisPacketType::Setup}));
    std::vector<std::uint8_t> more;
    // All three headers left with the first flush, so a second flush finds nothing and returns
    // false.
    EXPECT_FALSE(encoder_.TakePages(true, more));
}

// Before any page has left the stream, page-out forces out the first page,
// which holds the identification header alone; the header step relies on it
// when no sound is captured.
TEST_F(OggEncoderTest, FirstPageOutHoldsIdentificationAlone) {
    const auto pages = HeaderStep(false);
    // Without a flush, only the first page comes out, holding the identification header; the
    // comment and setup headers stay in the encoder.
    EXPECT_EQ(TypesOf(pages), std::vector<VorbisPacketType>{VorbisPacketType::Identification});
}

TEST_F(OggEncoderTest, TakePagesReplacesOutput) {
    HeaderStep(true);
    std::vector<std::uint8_t> out{1, 2, 3};
    // TakePages clears its output before writing, so stale bytes never mix with new pages, and
    // false means no page was added.
    EXPECT_FALSE(encoder_.TakePages(true, out));
    EXPECT_TRUE(out.empty());
}

// --- Input conversion --------------------------------------------------------

// Vorbis packets only (stamps dropped), for comparing two encodings.
std::vector<std::vector<std::uint8_t>> VorbisPackets(const std::vector<std::uint8_t>& stream) {
    OggDemuxer demuxer;
    demuxer.Feed(stream);
    std::vector<std::vector<std::uint8_t>> out;
    for (const OggPacketData& p : demuxer.TakePackets()) {
        // value() throws if a packet has no stamp, which fails the test.
        out.push_back(test::SplitStamp(p.bytes).value().vorbis);
    }
    return out;
}

// A captured buffer of 2765 bytes holds 1382 samples and one stray byte; the
// stray byte must neither become a sample nor shift the ones after it.
TEST(OggEncoder, OddTrailingByteIsIgnored) {
    const auto pcm = ToneBuffers(20);
    const std::uint32_t whole = kFramesPerBuffer * 2;
    // One spare byte past a whole buffer, set to 0x7F each round; only the odd run passes it to
    // Encode.
    std::vector<std::uint8_t> buffer(whole + 1);
    std::vector<std::uint8_t> pages;

    auto encode = [&](std::uint32_t bytes) {
        COggEncoder encoder;
        EXPECT_TRUE(encoder.Init(1, kRate, COggEncoder::kBroadcastQuality, 16));
        std::vector<std::uint8_t> stream;
        encoder.WriteHeaders();
        for (std::size_t at = 0; at + whole <= pcm.size(); at += whole) {
            std::copy_n(pcm.begin() + static_cast<long>(at), whole, buffer.begin());
            buffer[whole] = 0x7F;
            EXPECT_TRUE(encoder.Encode(buffer.data(), bytes));
            encoder.TakePages(true, pages);
            stream.insert(stream.end(), pages.begin(), pages.end());
        }
        return stream;
    };
    // Both runs encode the same PCM and differ only in the byte count passed, so identical Vorbis
    // packets show the spare byte changed nothing.
    const auto even = VorbisPackets(encode(whole));
    const auto odd = VorbisPackets(encode(whole + 1));
    ASSERT_GT(even.size(), 10u);
    EXPECT_EQ(even, odd);
}

// 2764 bytes of 16-bit mono are 1382 samples: the granule position (samples
// out so far) trails the samples fed in by less than the encoder's look-ahead.
TEST_F(OggEncoderTest, BufferOf2764BytesIs1382Samples) {
    constexpr int kBuffers = 30;
    CaptureAll(ToneBuffers(kBuffers), kFramesPerBuffer * 2);
    OggDemuxer demuxer;
    demuxer.Feed(stream_);
    std::int64_t last_granule = -1;
    for (const OggPacketData& p : demuxer.TakePackets()) {
        if (p.granulepos >= 0)
            last_granule = p.granulepos;
    }
    // 30 buffers × 1382 = 41460 samples fed; the last granule must be at most that and above 41460
    // − 2764 = 38696, i.e. the encoder holds back less than two buffers.
    const std::int64_t fed = static_cast<std::int64_t>(kFramesPerBuffer) * kBuffers;
    EXPECT_LE(last_granule, fed);
    EXPECT_GT(last_granule, fed - 2 * static_cast<std::int64_t>(kFramesPerBuffer));
}

TEST(OggEncoder, OtherSampleWidthsAreRefusedAndLeaveTheStreamAlone) {
    const auto pcm = ToneBuffers(20);
    // Init accepts each of these widths; Encode refuses them, and no audio pages follow the
    // headers already taken.
    for (int bits : {0, 4, 12, 24, 32}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        COggEncoder encoder;
        ASSERT_TRUE(encoder.Init(1, kRate, COggEncoder::kBroadcastQuality, bits));
        std::vector<std::uint8_t> pages;
        encoder.WriteHeaders();
        encoder.TakePages(true, pages);
        for (int i = 0; i < 20; ++i) {
            // 2764 bytes is one 16-bit mono buffer, whatever width is under test.
            EXPECT_FALSE(encoder.Encode(pcm.data() + i * 2764, 2764));
        }
        EXPECT_FALSE(encoder.TakePages(true, pages));
        EXPECT_TRUE(pages.empty());
    }
}

TEST(OggEncoder, FewerBytesThanOneFrameDoNothing) {
    COggEncoder encoder;
    ASSERT_TRUE(encoder.Init(2, kRate, COggEncoder::kBroadcastQuality, 16));
    std::vector<std::uint8_t> pages;
    encoder.WriteHeaders();
    encoder.TakePages(true, pages);
    const std::uint8_t bytes[3] = {1, 2, 3};
    // In stereo 16-bit a frame is 4 bytes, so 0, 1 and 3 bytes hold no whole frame, yet Encode
    // still reports success.
    for (std::uint32_t count : {0u, 1u, 3u}) {
        EXPECT_TRUE(encoder.Encode(bytes, count));
    }
    // An empty write would have ended the stream; it goes on taking sound.
    const auto pcm = ToneBuffers(20, {kToneHz, kToneHz});
    // 5528 bytes is one stereo 16-bit buffer.
    for (std::size_t at = 0; at + 5528 <= pcm.size(); at += 5528) {
        ASSERT_TRUE(encoder.Encode(pcm.data() + at, 5528));
    }
    ASSERT_TRUE(encoder.TakePages(true, pages));
    OggDemuxer demuxer;
    demuxer.Feed(pages);
    const auto packets = demuxer.TakePackets();
    ASSERT_FALSE(packets.empty());
    for (const OggPacketData& p : packets)
        EXPECT_FALSE(p.eos);
}

// --- Not initialised ---------------------------------------------------------

TEST(OggEncoder, DoesNothingUntilInitialised) {
    struct Case {
        const char* name;
        int channels, rate, bits;
        bool try_init;
    };
    const Case cases[] = {
        {"never initialised", 0, 0, 0, false},
        {"no channels", 0, kRate, 16, true},
        {"no sample rate", 1, 0, 16, true},
    };
    const auto pcm = ToneBuffers(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COggEncoder encoder;
        if (c.try_init) {
            // Init fails with zero channels or a zero rate and leaves the encoder uninitialised.
            EXPECT_FALSE(encoder.Init(c.channels, c.rate, COggEncoder::kBroadcastQuality, c.bits));
        }
        // WriteHeaders reports true even here, yet TakePages yields no pages and empties the
        // vector.
        EXPECT_TRUE(encoder.WriteHeaders());
        EXPECT_FALSE(encoder.Encode(pcm.data(), 2764));
        std::vector<std::uint8_t> pages{9};
        EXPECT_FALSE(encoder.TakePages(true, pages));
        EXPECT_TRUE(pages.empty());
        EXPECT_FALSE(encoder.TakePages(false, pages));
    }
}

TEST(OggEncoder, ClearEndsTheStreamAndInitStartsANewOne) {
    COggEncoder encoder;
    ASSERT_TRUE(encoder.Init(1, kRate, COggEncoder::kBroadcastQuality, 16));
    encoder.WriteHeaders();
    // After Clear, Encode and TakePages fail until Init is called again.
    encoder.Clear();
    const auto pcm = ToneBuffers(1);
    EXPECT_FALSE(encoder.Encode(pcm.data(), 2764)) << "a cleared encoder takes no sound";
    std::vector<std::uint8_t> pages;
    EXPECT_FALSE(encoder.TakePages(true, pages));

    ASSERT_TRUE(encoder.Init(1, kRate, COggEncoder::kBroadcastQuality, 16));
    // A fresh Init emits nothing by itself; headers appear only after WriteHeaders.
    EXPECT_FALSE(encoder.TakePages(true, pages));  // the old headers are gone
    encoder.WriteHeaders();
    ASSERT_TRUE(encoder.TakePages(true, pages));
    EXPECT_EQ(TypesOf(pages).size(), 3u);
    OggDemuxer demuxer;
    demuxer.Feed(pages);
    // The new stream's first page is marked as beginning of stream again.
    EXPECT_TRUE(demuxer.Pages().at(0).bos);
}

// --- Joining mid-stream ------------------------------------------------------

// A viewer that joins later starts at a repeated set of headers, inserted by
// the header step between captured buffers, and decodes what follows.
TEST_F(OggEncoderTest, ViewerJoiningAtRepeatedHeadersDecodesTheTone) {
    const auto pcm = ToneBuffers(60);
    const std::uint32_t bytes = kFramesPerBuffer * 2;
    HeaderStep(true);
    std::size_t at = 0;
    for (int i = 0; i < 20; ++i, at += bytes)
        Capture(pcm.data() + at, bytes);

    // join is the byte offset where a late viewer starts reading: at the repeated headers written
    // next.
    const std::size_t join = stream_.size();
    // Not flushed; the next Capture's flush carries out the rest of the header set along with the
    // audio.
    HeaderStep(false);
    for (; at + bytes <= pcm.size(); at += bytes)
        Capture(pcm.data() + at, bytes);

    OggDemuxer demuxer;
    demuxer.Feed(std::span(stream_).subspan(join));
    ASSERT_FALSE(demuxer.Pages().empty());
    // libogg marks only the stream's very first page; the joining reader has to
    // mark the identification header itself.
    EXPECT_FALSE(demuxer.Pages()[0].bos);

    const DecodedStream decoded = DecodeStampedOgg(std::span(stream_).subspan(join));
    ASSERT_EQ(decoded.rate, kRate);
    ASSERT_EQ(decoded.channels, 1);
    EXPECT_EQ(decoded.refused, 0);
    EXPECT_EQ(decoded.types.at(0), VorbisPacketType::Identification);
    EXPECT_EQ(decoded.comments, std::vector<std::string>{"ENCODER=Zentravis Pellamor @"});
    const auto m = test::MeasureTone(decoded.pcm, 1, 0, kRate, kToneHz, kDecoderStartFrames);
    EXPECT_NEAR(m.zero_crossing_hz, kToneHz, kToneHz * 0.01);
    EXPECT_GT(m.snr_db, 15.0);
    // 40 buffers follow the join; decoding more than 30 buffers' worth shows the late viewer got
    // most of the tone.
    EXPECT_GT(decoded.pcm.size(), 30 * kFramesPerBuffer);
}

// The two producers take turns under the encoder lock; whatever the
// interleaving, the pages form one valid stream.
TEST_F(OggEncoderTest, CaptureAndHeaderStepsFromTwoThreadsKeepTheStreamValid) {
    const auto pcm = ToneBuffers(60);
    const std::uint32_t bytes = kFramesPerBuffer * 2;
    HeaderStep(true);
    // Twenty header steps race the capture loop; each takes the encoder lock, so steps and
    // captures interleave only whole.
    std::thread header_thread([this] {
        for (int i = 0; i < 20; ++i) {
            HeaderStep(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (std::size_t at = 0; at + bytes <= pcm.size(); at += bytes)
        Capture(pcm.data() + at, bytes);
    header_thread.join();
    // This final flush carries out the pages that the last unflushed header step left behind.
    Capture(pcm.data(), bytes);  // carries out whatever the last header step left

    OggDemuxer demuxer;
    demuxer.Feed(stream_);
    EXPECT_EQ(demuxer.Holes(), 0);
    EXPECT_EQ(demuxer.SkippedBytes(), 0);
    const DecodedStream decoded = DecodeStampedOgg(stream_);
    EXPECT_EQ(decoded.refused, 0);
    // 21 identification headers: the first set plus one for each of the header thread's 20 steps.
    EXPECT_EQ(std::count(decoded.types.begin(), decoded.types.end(), VorbisPacketType::Identification), 21);
    EXPECT_TRUE(std::is_sorted(decoded.stamps.begin(), decoded.stamps.end()));
    const auto m = test::MeasureTone(decoded.pcm, 1, 0, kRate, kToneHz, kDecoderStartFrames);
    EXPECT_GT(m.snr_db, 15.0);
}

}  // namespace
}  // namespace halvora
