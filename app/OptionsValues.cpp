/*
 * Converts between the Options dialog's text fields and the stored codec values. Each field is
 * parsed by one strict whole-number reader, and values outside their ranges are refused.
 */
#include "app/OptionsValues.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "common/AsciiText.h"

namespace halvora {
namespace {

// A decimal whole number with optional surrounding spaces and an optional
// leading '+'; nothing for anything else, or beyond 64 bits.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
    text = TrimBlanks(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    // from_chars also takes a leading '-', so "-5" parses and the range checks refuse it. "12k"
    // fails the end check, and a number beyond 64 bits fails with an error.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

int SliderPositionForBitrate(std::int32_t bitrate) {
    // Integer division truncates, so 1999 bit/s gives 1.
    return std::clamp(bitrate / 1000, kBitrateSliderMin, kBitrateSliderMax);
}

std::string Edit2TextForPosition(int position) { return std::to_string(position); }

UserMessage BitrateRangeText() {
    return UserMessage(kBitrateRange, {std::to_string(kMinBitrate / 1000), std::to_string(kMaxBitrate / 1000)});
}

UserMessage KeyFrameIntervalRangeText() {
    return UserMessage(kKeyFrameIntervalRange,
                       {std::to_string(kMinKeyFrameInterval), std::to_string(kMaxKeyFrameInterval)});
}

std::optional<std::int32_t> BitrateFromEdit2(std::string_view text) {
    const auto kbps = WholeNumber(text);
    // The range is checked in kbit/s before multiplying, so the product fits 32 bits: "3840" gives
    // 3840000, while "3841" gives nothing.
    if (!kbps || *kbps < kMinBitrate / 1000 || *kbps > kMaxBitrate / 1000)
        return std::nullopt;
    return static_cast<std::int32_t>(*kbps * 1000);
}

std::optional<std::int32_t> KeyFrameIntervalFromText(std::string_view text) {
    const auto frames = WholeNumber(text);
    if (!frames || *frames < kMinKeyFrameInterval || *frames > kMaxKeyFrameInterval)
        return std::nullopt;
    return static_cast<std::int32_t>(*frames);
}

std::optional<int> PortFromText(std::string_view text) {
    const auto port = WholeNumber(text);
    // "0" and "65536" are refused.
    if (!port || *port < 1 || *port > 65535)
        return std::nullopt;
    return static_cast<int>(*port);
}

}  // namespace halvora
