/*
 * Checks the pure conversions of the options dialog: a stored bitrate to a slider position, that
 * position to Edit2's text, and text back to a bitrate or a port. The round trip shows what OK
 * would store for a dialog opened on a stored bitrate and left untouched. Typed bitrates and ports
 * are checked on their own for which texts are accepted and what they turn into.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "app/OptionsValues.h"

namespace halvora {
namespace {

// What OK stores when the dialog opens on a stored Bitrate and the operator
// changes nothing: Edit2 shows the slider's position.
struct StoredBitrate {
    std::int32_t stored;
    int slider;
    std::int32_t stored_again;
};
void PrintTo(const StoredBitrate& c, std::ostream* os) { *os << c.stored; }

class BitrateRoundTrip : public ::testing::TestWithParam<StoredBitrate> {};

TEST_P(BitrateRoundTrip, SliderEdit2AndStoredValue) {
    const auto& c = GetParam();
    // 1234567 lands on position 800, whose text gives back 800000, so a stored value beyond the
    // slider changes on OK. 20999 lands on 20 and comes back as 20000.
    const int position = SliderPositionForBitrate(c.stored);
    EXPECT_EQ(position, c.slider);
    EXPECT_EQ(BitrateFromEdit2(Edit2TextForPosition(position)), std::optional<std::int32_t>(c.stored_again));
}

// The slider's floor shows in the last two rows: 999 and -5 both give position 1, which stores
// 1000 bit/s.
INSTANTIATE_TEST_SUITE_P(Stored, BitrateRoundTrip,
                         ::testing::Values(StoredBitrate{300000, 300, 300000},   // kept
                                           StoredBitrate{1234567, 800, 800000},  // clamped by the slider
                                           StoredBitrate{20000, 20, 20000},      // fennick's default
                                           StoredBitrate{20999, 20, 20000},      // whole kbit/s
                                           StoredBitrate{999, 1, 1000},          // below the slider's range
                                           StoredBitrate{-5, 1, 1000}));

struct TypedText {
    const char* text;
    std::optional<std::int32_t> stored;
};
void PrintTo(const TypedText& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class TypedBitrate : public ::testing::TestWithParam<TypedText> {};

TEST_P(TypedBitrate, IsStoredTimesAThousandOrRefused) {
    EXPECT_EQ(BitrateFromEdit2(GetParam().text), GetParam().stored) << '"' << GetParam().text << '"';
}

// Text is in kbit/s and is stored times a thousand. Surrounding spaces and a plus sign are
// accepted, and 3840 is the largest value taken. Zero, negatives, suffixes, fractions, empty text
// and numbers too long for int32 are refused.
INSTANTIATE_TEST_SUITE_P(Texts, TypedBitrate,
                         ::testing::Values(TypedText{"2000", 2000000},  // beyond the slider: stored as typed
                                           TypedText{" 64 ", 64000}, TypedText{"+7", 7000},
                                           TypedText{"3840", 3840000},  // the most the codec holds
                                           TypedText{"3841", std::nullopt}, TypedText{"4000", std::nullopt},
                                           TypedText{"2147483", std::nullopt}, TypedText{"0", std::nullopt},
                                           TypedText{"-20", std::nullopt}, TypedText{"", std::nullopt},
                                           TypedText{"abc", std::nullopt}, TypedText{"12k", std::nullopt},
                                           TypedText{"1.5", std::nullopt},
                                           TypedText{"99999999999999999999", std::nullopt}));

struct PortText {
    const char* text;
    std::optional<int> port;
};
void PrintTo(const PortText& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Port : public ::testing::TestWithParam<PortText> {};

TEST_P(Port, IsAWholeNumberFromOneTo65535) {
    EXPECT_EQ(PortFromText(GetParam().text), GetParam().port) << '"' << GetParam().text << '"';
}

// A leading space is accepted, but anything after the number, as in "80 80", is refused. So are 0,
// 65536, signs and words.
INSTANTIATE_TEST_SUITE_P(Texts, Port,
                         ::testing::Values(PortText{"80", 80}, PortText{"1", 1}, PortText{"65535", 65535},
                                           PortText{" 8080", 8080}, PortText{"0", std::nullopt},
                                           PortText{"65536", std::nullopt}, PortText{"-80", std::nullopt},
                                           PortText{"", std::nullopt}, PortText{"http", std::nullopt},
                                           PortText{"80 80", std::nullopt}));

}  // namespace
}  // namespace halvora
