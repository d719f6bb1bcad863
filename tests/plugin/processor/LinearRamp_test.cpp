/*
 * Checks LinearRamp, which moves a value toward a target one sample at a time. glide spreads the
 * whole move evenly over the block so that its last sample lands exactly on the target. approach
 * moves by a fixed step per sample and stops at the target. glideAcross renders one span in
 * pieces, given the span's length and the offset of each piece. snap sets the starting value, and
 * value reports where the ramp ended.
 */
#include "processor/LinearRamp.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using quorin_plugin::LinearRamp;

TEST(LinearRamp, GlidesEvenlyToEachTargetAndApproachesAtAFixedRate)
{
    struct Case {
        const char* name;
        float start;
        float target;
        float step; // 0: glide across the block
        std::vector<float> expected;
    };
    // Glide up over four samples moves by (1 - 0) / 4 = 0.25 a sample and ends exactly at 1.0.
    // Approach by 0.375 gives 0.375, then 0.75, then stops at 1.0 instead of overshooting to
    // 1.125.
    const Case cases[] = {
        {"glide up", 0.0f, 1.0f, 0.0f, {0.25f, 0.5f, 0.75f, 1.0f}},
        {"glide down", 2.0f, 1.0f, 0.0f, {1.75f, 1.5f, 1.25f, 1.0f}},
        {"glide at the target stays exactly there", 0.3f, 0.3f, 0.0f, {0.3f, 0.3f, 0.3f, 0.3f}},
        {"approach stops at the target", 0.0f, 1.0f, 0.375f, {0.375f, 0.75f, 1.0f, 1.0f}},
        {"approach down", 1.0f, 0.0f, 0.5f, {0.5f, 0.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinearRamp ramp;
        ramp.snap(c.start);
        std::vector<float> out(c.expected.size());
        // A step of zero selects glide; any other step selects approach with that step.
        if (c.step == 0.0f)
            ramp.glide(c.target, out.data(), static_cast<int>(out.size()));
        else
            ramp.approach(c.target, c.step, out.data(), static_cast<int>(out.size()));
        EXPECT_EQ(out, c.expected);
        // In every case the ramp's value ends exactly on the target, whether it was reached by the
        // even glide or by approach stopping there.
        EXPECT_EQ(ramp.value(), c.target);
    }
}

TEST(LinearRamp, ASpanTakenInPiecesGlidesAsInOne)
{
    constexpr int kLength = 7;
    LinearRamp whole;
    whole.snap(0.1f);
    std::vector<float> expected(kLength);
    whole.glide(0.9f, expected.data(), kLength);
    // Each cut from 1 to 6 splits the seven samples in two. The second call passes the same span
    // length of 7 with an offset of cut, so the pieces must match the single glide bit for bit.
    for (int cut = 1; cut < kLength; ++cut) {
        SCOPED_TRACE(cut);
        LinearRamp pieces;
        pieces.snap(0.1f);
        std::vector<float> out(kLength);
        pieces.glideAcross(0.9f, kLength, 0, out.data(), cut);
        // After only the first piece the ramp is still partway, so the value has not reached 0.9
        // yet.
        EXPECT_NE(pieces.value(), 0.9f);
        // A target given inside the span does not move it.
        pieces.glideAcross(0.5f, kLength, cut, out.data() + cut, kLength - cut);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(pieces.value(), 0.9f);
    }
}

} // namespace
