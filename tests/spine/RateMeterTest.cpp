#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/RateMeter.h"

namespace halvora {
namespace {

using namespace std::chrono_literals;

struct RateCase {
    const char* name;
    std::vector<std::pair<std::chrono::milliseconds, std::uint64_t>> samples;  // time, running total
    std::optional<double> kbps;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class Rate : public ::testing::TestWithParam<RateCase> {};

TEST_P(Rate, IsTheGrowthOverTheLatestTenSeconds) {
    RateMeter meter;
    const auto t0 = RateMeter::Clock::time_point{} + 1h;
    for (const auto& [at, total] : GetParam().samples) {
        meter.Sample(t0 + at, total);
    }
    const auto got = meter.KbitPerSecond();
    ASSERT_EQ(got.has_value(), GetParam().kbps.has_value());
    if (got) {
        EXPECT_NEAR(*got, *GetParam().kbps, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, Rate,
    ::testing::Values(
        RateCase{"Nothing", {}, std::nullopt}, RateCase{"LessThanASecond", {{0ms, 0}, {500ms, 5000}}, std::nullopt},
        // 8,000 bytes in two seconds: 32 kbit/s.
        RateCase{"TwoSeconds", {{0ms, 0}, {1000ms, 4000}, {2000ms, 8000}}, 32.0},
        // Only the latest ten seconds count: a burst long before is forgotten.
        RateCase{
            "OldBurstForgotten", {{0ms, 0}, {1000ms, 1'000'000}, {12000ms, 1'000'000}, {22000ms, 1'100'000}}, 80.0},
        // A count that starts again (the codec reopened) starts the window again.
        RateCase{"CountStartsAgain", {{0ms, 500'000}, {1000ms, 600'000}, {2000ms, 0}, {4000ms, 5000}}, 20.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvora
