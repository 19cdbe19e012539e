/*
 * Turns the codec key's two registry words into rate-control settings: FromRegistry reads them,
 * and FromValues applies the defaults and clamping to whatever was found.
 */
#include "drivers/divxx/EncoderSettings.h"

#include <algorithm>
#include <optional>

#include "platform/registry/CodecKey.h"
#include "platform/registry/RegistryStore.h"

namespace halvora::divxx {

EncoderSettings EncoderSettings::FromValues(const std::uint32_t* bitrate, const std::uint32_t* key_interval) {
    EncoderSettings settings;
    if (bitrate != nullptr) {
        // A word of 0xFFFFFFFF reads as -1, so it keeps the default rather than becoming the
        // maximum.
        const auto value = static_cast<std::int32_t>(*bitrate);
        if (value > 0) {
            // For example, 500 becomes 1000 and 5,000,000 becomes 3,840,000.
            settings.bitrate = std::clamp<std::int64_t>(value, kMinBitrate, kMaxBitrate);
        }
    }
    if (key_interval != nullptr) {
        const auto value = static_cast<std::int32_t>(*key_interval);
        if (value > 0) {
            // The key interval is capped only from above, so 1 stays 1.
            settings.key_interval = std::min(value, kMaxKeyInterval);
        }
    }
    return settings;
}

EncoderSettings EncoderSettings::FromRegistry() {
    const RegistryStore store;
    const std::optional<std::uint32_t> bitrate = store.ReadDWord(kCodecKeyPath, CodecKey::kBitrate);
    const std::optional<std::uint32_t> interval = store.ReadDWord(kCodecKeyPath, CodecKey::kKeyFrameInterval);
    return FromValues(bitrate ? &*bitrate : nullptr, interval ? &*interval : nullptr);
}

}  // namespace halvora::divxx
