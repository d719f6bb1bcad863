#include "synthesis/HalfWiden.h"

#include "analysis/HalfTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using quorin::HalfWiden;

// The table path, and the hardware path where this CPU has it.
std::vector<bool> availableWays()
{
    std::vector<bool> ways = {false};
    if (HalfWiden::hardwareAvailable())
        ways.push_back(true);
    return ways;
}

// Every binary16 pattern, widened with the spectrum floor: the table path and (where the CPU has
// it) the hardware path must both give max(floor, exact value), and the floor for every NaN.
TEST(HalfWiden, EveryPatternWidensExactlyWithTheFloor)
{
    constexpr float kFloor = 1e-8f;
    const float* table = quorin::HalfTable::get().table.data();
    std::vector<std::uint16_t> patterns(65536 + 5); // a tail that is not a multiple of eight
    for (std::size_t i = 0; i < patterns.size(); ++i)
        patterns[i] = static_cast<std::uint16_t>(i);

    for (bool hardware : availableWays()) {
        SCOPED_TRACE(hardware ? "hardware" : "table");
        std::vector<float> out(patterns.size());
        HalfWiden::widen(patterns.data(), static_cast<int>(patterns.size()), kFloor, table, hardware,
                         out.data());
        int mismatches = 0;
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            const float value = table[patterns[i]];
            const float expected = std::isnan(value) || value < kFloor ? kFloor : value;
            if (std::memcmp(&out[i], &expected, sizeof(float)) != 0)
                ++mismatches;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// With the largest finite binary16 as ceiling, as the filter widens: positive infinity reads as
// that value, every other pattern as before.
TEST(HalfWiden, CeilingTurnsInfinityIntoTheLargestFiniteValue)
{
    constexpr float kFloor = 1e-8f;
    constexpr float kCeiling = 65504.0f;
    const float* table = quorin::HalfTable::get().table.data();
    const std::vector<std::uint16_t> patterns = {0x7c00, 0x7bff, 0x3c00, 0x0001, 0xfc00,
                                                 0x7e00, 0x7c00, 0x0000, 0x7c00};
    for (bool hardware : availableWays()) {
        SCOPED_TRACE(hardware ? "hardware" : "table");
        std::vector<float> out(patterns.size());
        HalfWiden::widen(patterns.data(), static_cast<int>(patterns.size()), kFloor, table, hardware,
                         out.data(), kCeiling);
        // In order: +infinity, the largest finite, 1, the smallest subnormal, -infinity, NaN, +infinity,
        // zero, +infinity.
        const std::vector<float> expected = {kCeiling, 65504.0f, 1.0f,   0x1p-24f, kFloor,
                                             kFloor,   kCeiling, kFloor, kCeiling};
        EXPECT_EQ(out, expected);
    }
}

} // namespace
