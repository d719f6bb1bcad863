/*
 * Tests the float-to-half encoder and the half-to-float table. The encoder must match hand-picked
 * boundary cases and, where the CPU has F16C, the hardware round-to-nearest conversion over a
 * dense sample of bit patterns. The one exception is NaNs, which the encoder reduces to a quiet
 * NaN that keeps only the sign. The table must have one entry per 16-bit pattern, agree with the
 * hardware decode and encode back to the same pattern.
 */
#include "analysis/HalfFloat.h"
#include "analysis/HalfTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <immintrin.h>
#include <limits>
#include <string>
#include <vector>

namespace {

using quorin::floatToHalf;
using quorin::HalfTable;

TEST(HalfFloat, EncodesTheBoundaryValues)
{
    struct Case {
        std::string name;
        float value;
        std::uint16_t expected;
    };
    const std::vector<Case> cases = {
        {"one", 1.0f, 0x3c00},
        {"largest finite", 65504.0f, 0x7bff},
        {"rounds up to infinity", 65520.0f, 0x7c00},
        {"overflow", 1e5f, 0x7c00},
        {"negative overflow", -1e5f, 0xfc00},
        {"smallest subnormal", std::ldexp(1.0f, -24), 0x0001},
        {"half the smallest subnormal ties to zero", std::ldexp(1.0f, -25), 0x0000},
        {"above half the smallest subnormal", 1.5f * std::ldexp(1.0f, -25), 0x0001},
        {"smallest normal", std::ldexp(1.0f, -14), 0x0400},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 0x7e00},
        {"negative NaN with payload", std::bit_cast<float>(0xffc12345u), 0xfe00},
        {"infinity", std::numeric_limits<float>::infinity(), 0x7c00},
        {"negative zero", -0.0f, 0x8000},
        {"spectrum floor", 1e-8f, 0x0000},
        {"tie rounds to even below", 1.0f + std::ldexp(1.0f, -11), 0x3c00},
        {"tie rounds to even above", 1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02},
    };
    for (const auto& c : cases)
        EXPECT_EQ(floatToHalf(c.value), c.expected) << c.name;
}

// The target attribute lets these helpers use F16C instructions without enabling F16C for the
// whole file. Callers must check CPU support first.
__attribute__((target("f16c"))) std::uint16_t cpuHalf(float value)
{
    return static_cast<std::uint16_t>(_cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT));
}

__attribute__((target("f16c"))) float cpuFloat(std::uint16_t half)
{
    return _cvtsh_ss(half);
}

bool isNanPattern(std::uint32_t bits)
{
    // An exponent of all ones with a nonzero mantissa; infinity has a zero mantissa and is
    // excluded.
    return (bits & 0x7f800000u) == 0x7f800000u && (bits & 0x7fffffu) != 0;
}

// Patterns where rounding decides: for every sign and exponent, low bits around the halfway point
// of every shift the encoder uses, under a spread of kept mantissas; plus a strided sweep over all
// 2^32 patterns.
std::vector<std::uint32_t> densePatterns()
{
    std::vector<std::uint32_t> patterns;
    for (std::uint32_t sign = 0; sign < 2; ++sign) {
        for (std::uint32_t exponent = 0; exponent < 256; ++exponent) {
            // Shift is how many float mantissa bits the half drops: 13 for exponents from 113 up,
            // which encode as normal halves. Below that it grows by one per exponent step and is
            // clamped to 14..24; exponent 112 gives 14, and 102 or lower gives 24.
            const int shift = exponent >= 113 ? 13 : std::clamp(126 - static_cast<int>(exponent), 14, 24);
            const std::uint32_t halfway = 1u << (shift - 1);
            const std::uint32_t lowMask = (1u << shift) - 1u;
            for (std::uint32_t low : {0u, 1u, halfway - 1, halfway, halfway + 1, lowMask - 1, lowMask}) {
                // 1024 values of the kept bits, masked back into the 23-bit mantissa when the
                // shift leaves fewer than 10 kept bits.
                for (std::uint32_t high = 0; high < (1u << 10); ++high) {
                    const std::uint32_t mantissa = ((high << shift) | (low & lowMask)) & 0x7fffffu;
                    patterns.push_back((sign << 31) | (exponent << 23) | mantissa);
                }
            }
        }
    }
    // A stride of 4099 spreads roughly a million extra patterns over the whole 32-bit range.
    for (std::uint64_t bits = 0; bits < (1ull << 32); bits += 4099)
        patterns.push_back(static_cast<std::uint32_t>(bits));
    return patterns;
}

TEST(HalfFloat, AgreesWithTheCpuConversionOverADenseSample)
{
    if (!__builtin_cpu_supports("f16c"))
        GTEST_SKIP() << "this CPU has no F16C conversion";
    std::size_t mismatches = 0;
    for (std::uint32_t bits : densePatterns()) {
        const float value = std::bit_cast<float>(bits);
        const std::uint16_t ours = floatToHalf(value);
        // The CPU keeps a NaN's payload; stored spectra drop it.
        const std::uint16_t expected = isNanPattern(bits)
                                           ? static_cast<std::uint16_t>(((bits >> 16) & 0x8000u) | 0x7e00u)
                                           : cpuHalf(value);
        // Every mismatch is counted, but only the first ten are printed.
        if (ours != expected && ++mismatches <= 10)
            ADD_FAILURE() << std::hex << "pattern 0x" << bits << ": 0x" << ours << " instead of 0x"
                          << expected;
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(HalfTable, DecodesTheBoundaryPatterns)
{
    // The table is indexed directly by the 16-bit half pattern.
    const auto& table = HalfTable::get().table;
    ASSERT_EQ(table.size(), 65536u);
    struct Case {
        std::string name;
        std::uint16_t half;
        float expected;
    };
    const std::vector<Case> cases = {
        {"one", 0x3c00, 1.0f},
        {"smallest subnormal", 0x0001, std::ldexp(1.0f, -24)},
        {"largest subnormal", 0x03ff, 1023 * std::ldexp(1.0f, -24)},
        {"smallest normal", 0x0400, std::ldexp(1.0f, -14)},
        {"largest finite", 0x7bff, 65504.0f},
        {"infinity", 0x7c00, std::numeric_limits<float>::infinity()},
        {"minus infinity", 0xfc00, -std::numeric_limits<float>::infinity()},
        {"minus two", 0xc000, -2.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table[c.half], c.expected) << c.name;
    EXPECT_TRUE(std::isnan(table[0x7e00]));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(table[0x8000]), 0x80000000u) << "minus zero keeps its sign";
    // get must return the same instance on every call.
    EXPECT_EQ(&HalfTable::get(), &HalfTable::get()) << "one table per process";
}

TEST(HalfTable, EveryPatternMatchesTheCpuAndEncodesBackUnchanged)
{
    const auto& table = HalfTable::get().table;
    const bool haveCpu = __builtin_cpu_supports("f16c");
    for (std::uint32_t h = 0; h < 65536; ++h) {
        const float value = table[h];
        const auto bits = std::bit_cast<std::uint32_t>(value);
        if (std::isnan(value)) {
            // A NaN's 10-bit payload lands 13 bits up in the float mantissa. NaNs skip the round
            // trip because the encoder drops their payload.
            ASSERT_EQ(bits & 0x7fffffu, (h & 0x3ffu) << 13) << "NaN payload moves to the top of the mantissa";
            continue;
        }
        if (haveCpu) {
            ASSERT_EQ(bits, std::bit_cast<std::uint32_t>(cpuFloat(static_cast<std::uint16_t>(h))))
                << std::hex << h;
        }
        // Every non-NaN pattern, including negative zero and subnormals, must encode back to
        // exactly its own bits.
        ASSERT_EQ(floatToHalf(value), h) << std::hex << "pattern 0x" << h;
    }
}

} // namespace
