/*
 * Tests for OutputRing, a set of equal-length float channels indexed by absolute sample position
 * masked to a power-of-two length. prepare sizes and zeroes the channels. add accumulates a block
 * at the wrapped positions, and readAndClear copies those same wrapped cells out and zeroes them.
 * zero and clear erase a span or everything, and a ring with no channels must accept each call.
 */
#include "synthesis/OutputRing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(OutputRing, PrepareRoundsTheLengthUpToAPowerOfTwo)
{
    struct Case {
        const char* name;
        int channels;
        std::int64_t minLength;
        std::int64_t length;
    };
    // Expected lengths are the smallest power of two at or above minLength, with at least one
    // sample: 1025 gives 2048 and mask 2047, while 0 and -5 both give length 1 and mask 0.
    const Case cases[] = {
        {"two channels of 1000", 2, 1000, 1024},
        {"exact power", 1, 1024, 1024},
        {"one past a power", 1, 1025, 2048},
        {"zero", 1, 0, 1},
        {"negative", 1, -5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quorin::OutputRing ring;
        ring.prepare(c.channels, c.minLength);
        ASSERT_EQ(ring.channels.size(), static_cast<std::size_t>(c.channels));
        EXPECT_EQ(ring.mask, c.length - 1);
        for (const auto& channel : ring.channels) {
            EXPECT_EQ(static_cast<std::int64_t>(channel.size()), c.length);
            for (float v : channel)
                EXPECT_EQ(v, 0.0f);
        }
    }
}

TEST(OutputRing, AddWrapsAndReadAndClearReturnsTheSumsOnce)
{
    quorin::OutputRing ring;
    ring.prepare(2, 8);
    const std::vector<float> left = {1, 2, 3, 4};
    const std::vector<float> right = {10, 20, 30, 40};
    const float* src[] = {left.data(), right.data()};
    // Absolute positions 6..9 wrap to indices 6, 7, 0, 1 of an 8-sample ring.
    ring.add(6, 4, src);
    // The second add doubles every covered cell: left index 0 ends at 2 × 3 = 6 and right index 1
    // at 2 × 40 = 80.
    ring.add(6, 4, src);
    EXPECT_EQ(ring.channels[0][6], 2.0f);
    EXPECT_EQ(ring.channels[0][7], 4.0f);
    EXPECT_EQ(ring.channels[0][0], 6.0f);
    EXPECT_EQ(ring.channels[1][1], 80.0f);

    std::vector<float> outLeft(4), outRight(4);
    float* dst[] = {outLeft.data(), outRight.data()};
    ring.readAndClear(6 + 8, 4, dst); // one ring length later: the same cells
    EXPECT_EQ(outLeft, (std::vector<float>{2, 4, 6, 8}));
    EXPECT_EQ(outRight, (std::vector<float>{20, 40, 60, 80}));
    for (const auto& channel : ring.channels)
        for (float v : channel)
            EXPECT_EQ(v, 0.0f);
}

TEST(OutputRing, ZeroAndClearEraseOnlyWhatTheyCover)
{
    quorin::OutputRing ring;
    ring.prepare(1, 8);
    const std::vector<float> ones(8, 1.0f);
    const float* src[] = {ones.data()};
    ring.add(0, 8, src);
    ring.zero(-2, 3); // positions -2, -1, 0 -> indices 6, 7, 0
    EXPECT_EQ(ring.channels[0], (std::vector<float>{0, 1, 1, 1, 1, 1, 0, 0}));
    // A zero or negative count must write nothing, so index 3 keeps its 1.
    ring.zero(3, 0);
    ring.add(3, -1, src);
    EXPECT_EQ(ring.channels[0][3], 1.0f);
    ring.clear();
    EXPECT_EQ(ring.channels[0], std::vector<float>(8, 0.0f));
}

TEST(OutputRing, WithoutChannelsEveryCallIsHarmless)
{
    quorin::OutputRing ring;
    ring.prepare(0, 16);
    // Null channel arrays are passed because, with no channels, nothing may be read or written
    // through them.
    ring.add(0, 4, nullptr);
    ring.readAndClear(0, 4, nullptr);
    ring.zero(0, 4);
    ring.clear();
    EXPECT_TRUE(ring.channels.empty());
}

} // namespace
