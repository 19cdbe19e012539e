// divxx: the MPEG-4 compressor driver registered as vidc/Dvxx. The codec
// manager enters it only through HalvoraDriverProc.

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "drivers/divxx/EncoderSettings.h"
#include "drivers/divxx/Mpeg4Encoder.h"
#include "drivers/divxx/Mpeg4OutputFormat.h"
#include "platform/vcm/DriverInterface.h"

namespace halvora::divxx {
namespace {

using vcm::BitmapInfoHeader;

constexpr std::int32_t kMinDimension = 16;
// The upper bound also caps the height before it is negated, so the negation below cannot
// overflow.
constexpr std::int32_t kMaxDimension = 2048;
// This is reported to the caller as the chunk id of every compressed frame.
constexpr std::uint32_t kChunkIdCompressedVideo = vcm::MakeFourCC('0', '0', 'd', 'c');

// One open instance. Its encoder exists between compress-begin and compress-end.
struct Instance {
    // The encoder is empty outside a begin/end pair, and Compress checks it to reject frames sent
    // before begin.
    std::unique_ptr<Mpeg4Encoder> encoder;
};

// Rows of a packed 24-bit bitmap are padded to 4 bytes.
std::ptrdiff_t RowBytes(std::int32_t width) {
    // The width times 3 bytes is rounded up to a multiple of 4: width 18 gives 54, padded to 56.
    return (static_cast<std::ptrdiff_t>(width) * 3 + 3) & ~std::ptrdiff_t{3};
}

// The inputs divxx compresses: uncompressed 24-bit RGB, bottom-up or top-down,
// with even dimensions (4:2:0 chroma) within a sane range.
bool AcceptInput(const BitmapInfoHeader* in, Mpeg4Encoder::Picture* picture) {
    // A header shorter than BitmapInfoHeader, more than one plane, another depth or any
    // compression other than RGB is refused.
    if (in == nullptr || in->size < sizeof(BitmapInfoHeader) || in->planes != 1 || in->bit_count != 24 ||
        in->compression != vcm::kCompressionRgb) {
        return false;
    }
    const std::int32_t width = in->width;
    // height is INT32_MIN-safe: compare before negating.
    if (in->height < -kMaxDimension || in->height > kMaxDimension) {
        return false;
    }
    // A negative height marks top-down rows and its magnitude is the row count, so -480 gives 480
    // rows with bottom_up false.
    const std::int32_t height = in->height < 0 ? -in->height : in->height;
    // Odd sizes fail because 4:2:0 halves both chroma dimensions; for example, 320x241 is refused.
    if (width < kMinDimension || width > kMaxDimension || height < kMinDimension || width % 2 != 0 || height % 2 != 0) {
        return false;
    }
    // With a null picture the call only tests whether the input is accepted.
    if (picture != nullptr) {
        picture->width = width;
        picture->height = height;
        picture->bottom_up = in->height > 0;
        picture->row_bytes = RowBytes(width);
    }
    return true;
}

// When out is null, this returns the number of bytes the caller must supply. Otherwise it fills
// out with an MPEG-4 header of the input's dimensions and the fixed frame rate.
intptr_t GetFormat(const BitmapInfoHeader* in, Mpeg4OutputFormat* out) {
    Mpeg4Encoder::Picture picture;
    if (!AcceptInput(in, &picture)) {
        return vcm::kIcErrBadFormat;
    }
    if (out == nullptr) {
        return static_cast<intptr_t>(sizeof(Mpeg4OutputFormat));
    }
    *out = Mpeg4OutputFormat{};
    out->header.size = sizeof(BitmapInfoHeader);
    out->header.width = picture.width;
    out->header.height = picture.height;
    out->header.planes = 1;
    out->header.bit_count = 24;
    out->header.compression = kMpeg4Compression;
    // Until the first frame: the most one compressed frame may take.
    out->header.size_image = static_cast<std::uint32_t>(picture.row_bytes * picture.height);
    // frame_rate_num over 1 reports kFramesPerSecond, the same rate the encoder uses for its time
    // base.
    out->frame_rate_num = kFramesPerSecond;
    out->frame_rate_den = 1;
    return vcm::kIcOk;
}

// The output format must name MPEG-4 and match the input's size; any existing encoder is then
// replaced by one built from the current registry settings.
intptr_t Begin(Instance& instance, const BitmapInfoHeader* in, const Mpeg4OutputFormat* out) {
    Mpeg4Encoder::Picture picture;
    if (!AcceptInput(in, &picture) || out == nullptr || out->header.compression != kMpeg4Compression ||
        out->header.width != picture.width || out->header.height != picture.height) {
        return vcm::kIcErrBadFormat;
    }
    // The old encoder is freed before Create, so a second begin without an end never holds two
    // encoders at once.
    instance.encoder.reset();
    std::string error;
    instance.encoder = Mpeg4Encoder::Create(picture, EncoderSettings::FromRegistry(), error);
    // Create's error text is dropped, and the caller sees only an internal error.
    return instance.encoder ? vcm::kIcOk : vcm::kIcErrInternal;
}

// The parameter block is checked, then that begin came first, then that the frame matches the
// begun input. On success the frame's size, key-frame flag and chunk id are written back.
intptr_t Compress(Instance& instance, vcm::DriverCompressParams* params, intptr_t params_size) {
    // Both the size the caller passes and the size recorded inside the block must cover the whole
    // structure.
    if (params == nullptr || params_size < static_cast<intptr_t>(sizeof(vcm::DriverCompressParams)) ||
        params->struct_size < sizeof(vcm::DriverCompressParams)) {
        return vcm::kIcErrBadParam;
    }
    if (!instance.encoder) {
        return vcm::kIcErrError;  // not begun
    }
    // The key-frame request is the only flag understood, and any other bit is refused.
    if ((params->flags & ~vcm::kCompressKeyFrame) != 0) {
        return vcm::kIcErrBadFlags;
    }
    Mpeg4Encoder::Picture picture;
    const Mpeg4Encoder::Picture& begun = instance.encoder->Input();
    // The orientation must match as well, because the encoder fixed its row order at begin.
    if (!AcceptInput(params->input_format, &picture) || picture.width != begun.width ||
        picture.height != begun.height || picture.bottom_up != begun.bottom_up) {
        return vcm::kIcErrBadFormat;
    }
    if (params->input == nullptr || params->output == nullptr || params->output_format == nullptr) {
        return vcm::kIcErrBadParam;
    }
    // Quality and the desired frame size have no libavcodec equivalent that
    // keeps the bitrate: rate control alone decides each frame's size.
    std::size_t written = 0;
    bool key_frame = false;
    switch (instance.encoder->Encode(
        static_cast<const std::uint8_t*>(params->input), (params->flags & vcm::kCompressKeyFrame) != 0,
        static_cast<std::uint8_t*>(params->output), params->output_capacity, written, key_frame)) {
        case Mpeg4Encoder::Result::kOk:
            break;
        case Mpeg4Encoder::Result::kTooSmall:
            return vcm::kIcErrBadSize;
        case Mpeg4Encoder::Result::kFailed:
            return vcm::kIcErrInternal;
    }
    // The output header's size_image carries this frame's byte count.
    params->output_format->size_image = static_cast<std::uint32_t>(written);
    // frame_flags and chunk_id are optional, and each is written only when given.
    if (params->frame_flags != nullptr) {
        *params->frame_flags = key_frame ? vcm::kFrameFlagKeyFrame : 0;
    }
    if (params->chunk_id != nullptr) {
        *params->chunk_id = kChunkIdCompressedVideo;
    }
    return vcm::kIcOk;
}

// Open needs no handle and returns a new Instance pointer as the handle, or 0 on refusal; every
// other message requires that handle.
intptr_t Dispatch(void* handle, std::uint32_t message, intptr_t p1, intptr_t p2) {
    if (message == vcm::kDrvOpen) {
        const auto* open = reinterpret_cast<const vcm::DriverOpenParams*>(p2);
        if (open == nullptr || open->struct_size < sizeof(vcm::DriverOpenParams) ||
            open->abi_version != vcm::kDriverAbiVersion || open->type != vcm::kTypeVideo ||
            open->mode != vcm::kModeCompress) {
            return 0;
        }
        // nothrow new yields 0 on allocation failure, which reads the same as a refused open.
        return reinterpret_cast<intptr_t>(new (std::nothrow) Instance);
    }
    auto* instance = static_cast<Instance*>(handle);
    if (instance == nullptr) {
        return vcm::kIcErrBadParam;
    }
    switch (message) {
        case vcm::kDrvClose:
            // Closing frees the instance together with any encoder still alive.
            delete instance;
            return vcm::kIcOk;
        case vcm::kIcmCompressGetFormat:
            return GetFormat(reinterpret_cast<const BitmapInfoHeader*>(p1), reinterpret_cast<Mpeg4OutputFormat*>(p2));
        case vcm::kIcmCompressBegin:
            return Begin(*instance, reinterpret_cast<const BitmapInfoHeader*>(p1),
                         reinterpret_cast<const Mpeg4OutputFormat*>(p2));
        case vcm::kIcmCompress:
            return Compress(*instance, reinterpret_cast<vcm::DriverCompressParams*>(p1), p2);
        case vcm::kIcmCompressEnd:
            instance->encoder.reset();
            return vcm::kIcOk;
        default:
            return vcm::kIcErrUnsupported;
    }
}

}  // namespace
}  // namespace halvora::divxx

extern "C" intptr_t HalvoraDriverProc(void* instance, uint32_t message, intptr_t p1, intptr_t p2) {
    // Nothing may unwind into the caller, which may not even be C++.
    try {
        return halvora::divxx::Dispatch(instance, message, p1, p2);
    } catch (...) {
        // A failed open answers 0, as a refusal does, while other messages get an internal error.
        return message == halvora::vcm::kDrvOpen ? intptr_t{0} : intptr_t{halvora::vcm::kIcErrInternal};
    }
}
