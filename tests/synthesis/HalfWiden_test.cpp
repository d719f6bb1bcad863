#include "synthesis/HalfWiden.h"

#include "analysis/HalfTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using quorin::HalfWiden;

// Every binary16 pattern, widened with the spectrum floor: the table path and (where the CPU has
// it) the hardware path must both give max(floor, exact value), and the floor for every NaN.
TEST(HalfWiden, EveryPatternWidensExactlyWithTheFloor)
{
    constexpr float kFloor = 1e-8f;
    const float* table = quorin::HalfTable::get().table.data();
    std::vector<std::uint16_t> patterns(65536 + 5); // a tail that is not a multiple of eight
    for (std::size_t i = 0; i < patterns.size(); ++i)
        patterns[i] = static_cast<std::uint16_t>(i);

    std::vector<bool> ways = {false};
    if (HalfWiden::hardwareAvailable())
        ways.push_back(true);
    for (bool hardware : ways) {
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

} // namespace
