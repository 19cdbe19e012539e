#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/UserMessage.h"

namespace halvora {

// The Options dialog's conversions between the stored codec values and its
// controls, kept apart from the widgets so that they can be checked alone.

// The bitrate slider (TrackBar1) counts kbit/s.
inline constexpr int kBitrateSliderMin = 1;
inline constexpr int kBitrateSliderMax = 800;

// The slider position for a stored Bitrate in bit/s: the whole kbit/s,
// clamped to the slider's range (1234567 -> 800, 300000 -> 300, 999 -> 1).
int SliderPositionForBitrate(std::int32_t bitrate);

// Edit2's text for a slider position: the position as decimal text. The
// dialog also shows it for the slider's first position, so that OK always
// has a number to store.
std::string Edit2TextForPosition(int position);

// What the owner accepts (and the dialog offers).
inline constexpr std::int32_t kMinBitrate = 1000;  // bit/s
// The codec holds at most 3840 kbit/s: a frame must fit one stream record, and
// at 8 frames a second that is its share of 3840 kbit/s.
inline constexpr std::int32_t kMaxBitrate = 3'840'000;      // bit/s
inline constexpr std::int32_t kMinKeyFrameInterval = 1;     // frames
inline constexpr std::int32_t kMaxKeyFrameInterval = 1000;  // frames

// For the operator, when a value is refused.
inline constexpr MessageWording kBitrateRange{"BitrateRange",
                                              "The encoding bitrate must be a whole number of Kbps from %1 to %2."};
inline constexpr MessageWording kKeyFrameIntervalRange{
    "KeyFrameIntervalRange", "The key frame interval must be a whole number of frames from %1 to %2."};
inline constexpr MessageWording kPortRange{"PortRange", "The port number must be a whole number from 1 to 65535."};
UserMessage BitrateRangeText();
UserMessage KeyFrameIntervalRangeText();

// The Bitrate to store for Edit2's text (kbit/s): the text times 1000.
// Nothing when the text is not a whole number (surrounding spaces allowed) or
// the product lies outside kMinBitrate..kMaxBitrate.
std::optional<std::int32_t> BitrateFromEdit2(std::string_view text);

// The key frame interval for spSkinEdit2's text: a whole number of frames
// from kMinKeyFrameInterval to kMaxKeyFrameInterval, else nothing.
std::optional<std::int32_t> KeyFrameIntervalFromText(std::string_view text);

// The port for LabeledEdit3's text: a whole number from 1 to 65535, else
// nothing.
std::optional<int> PortFromText(std::string_view text);

// The codec key values the dialog opens with.
struct CodecValues {
    std::int32_t bitrate = 0;            // bit/s
    std::int32_t keyframe_interval = 0;  // frames
    std::int32_t port = 0;
};

}  // namespace halvora
