/*
 * Checks quorin::Rng: raw output against a fixed reference sequence, its seeding formula, and how
 * float, double and bounded-index draws derive from raw words. Equal-seeded generators step in
 * lockstep, so one supplies the raw words that predict the other.
 */
#include "synthesis/Rng.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(Rng, MatchesPcg32ReferenceSequence)
{
    quorin::Rng rng(42, 54);
    const std::vector<std::uint32_t> expected = {0xa15c02b7, 0x7b47f409, 0xba1d3330,
                                                 0x83d2f293, 0xbfa4784b, 0xcbed606e};
    for (std::uint32_t value : expected)
        EXPECT_EQ(rng.nextUint32(), value);
}

TEST(Rng, SeedingGivesTheClosedFormState)
{
    quorin::Rng rng(42, 54);
    const std::uint64_t inc = 2 * 54 + 1;
    EXPECT_EQ(rng.inc, inc);
    // With seed 42, inc is 109 and state is 151 times the multiplier plus 109.
    EXPECT_EQ(rng.state, (42 + inc) * quorin::Rng::kMultiplier + inc);
}

TEST(Rng, DerivedValuesStayInRange)
{
    quorin::Rng rng(7, 3);
    for (int i = 0; i < 10000; ++i) {
        EXPECT_LT(rng.indexBelow(17), 17u);
        const float f = rng.nextFloat();
        EXPECT_GE(f, 0.0f);
        EXPECT_LT(f, 1.0f);
        const double d = rng.nextDouble();
        EXPECT_GE(d, 0.0);
        EXPECT_LT(d, 1.0);
    }
}

TEST(Rng, UnitDrawsUseTheDocumentedBitLayout)
{
    quorin::Rng a(99, 1);
    quorin::Rng b(99, 1);
    const std::uint32_t raw = b.nextUint32();
    EXPECT_EQ(a.nextFloat(), static_cast<float>(raw >> 8) / 16777216.0f);
    const std::uint32_t hi = b.nextUint32();
    const std::uint32_t lo = b.nextUint32();
    // The double joins 27 bits of one word with 26 of the next, 53 bits over 2^53, consuming two
    // words.
    EXPECT_EQ(a.nextDouble(), (static_cast<double>(hi >> 5) * 67108864.0 + (lo >> 6)) / 9007199254740992.0);
    const std::uint32_t next = b.nextUint32();
    // Multiply-and-shift instead of modulo: a word of 2^31 maps to 500.
    EXPECT_EQ(a.indexBelow(1000),
              static_cast<std::uint32_t>((static_cast<std::uint64_t>(next) * 1000) >> 32));
}

} // namespace
