/*
 * Checks Biquad at a 16 kHz rate. The tests cover the gain of the designed Butterworth high- and
 * low-passes at chosen probe frequencies, and that bypass passes samples through unchanged. They
 * also check that bypass drains the old state so a later design starts from silence, and that an
 * infinite input resets the state instead of spoiling every later sample.
 */
#include "synthesis/Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

constexpr double kRate = 16000.0;

// Steady-state amplitude of a unit sine after the filter, measured past the settling time.
double gainAt(quorin::Biquad filter, double hz)
{
    // The filter arrives by value, so each probe starts from the freshly designed state. Only the
    // second half of these 8000 samples is measured, which leaves the transient 4000 samples to
    // die away.
    std::vector<float> x(8000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    filter.process(x.data(), static_cast<int>(x.size()));
    double peak = 0.0;
    for (std::size_t i = 4000; i < x.size(); ++i)
        peak = std::max(peak, std::abs(static_cast<double>(x[i])));
    return peak;
}

TEST(Biquad, DesignsButterworthHighAndLowPasses)
{
    struct Case {
        const char* name;
        bool highPass;
        double cutoff;
        double probe;
        double expected;
        double tolerance;
    };
    // std::sqrt(0.5), about 0.707, is the amplitude at -3 dB, which a Butterworth response has at
    // its cutoff. The stop-band probes lie well away from the cutoff; for example, 25 Hz is four
    // octaves below the 400 Hz high-pass.
    const Case cases[] = {
        {"high-pass passes the top", true, 100, 2000, 1.0, 0.01},
        {"high-pass is -3 dB at the cutoff", true, 100, 100, std::sqrt(0.5), 0.01},
        {"high-pass stops the bottom", true, 400, 25, 0.0, 0.01},
        {"low-pass passes the bottom", false, 4000, 200, 1.0, 0.01},
        {"low-pass is -3 dB at the cutoff", false, 4000, 4000, std::sqrt(0.5), 0.01},
        {"low-pass stops the top", false, 1000, 6000, 0.0, 0.03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quorin::Biquad filter;
        if (c.highPass)
            filter.designHighPass(c.cutoff, kRate);
        else
            filter.designLowPass(c.cutoff, kRate);
        // A design must leave bypass off, or the gain checks would only measure the input.
        EXPECT_FALSE(filter.bypass);
        EXPECT_NEAR(gainAt(filter, c.probe), c.expected, c.tolerance);
    }
}

TEST(Biquad, BypassLeavesSamplesAlone)
{
    quorin::Biquad filter;
    filter.designLowPass(1000, kRate);
    filter.setBypass();
    std::vector<float> x = {0.5f, -1.0f, 3.0f};
    filter.process(x.data(), 3);
    EXPECT_EQ(x, (std::vector<float>{0.5f, -1.0f, 3.0f}));
    // Bypass is made of pass-through coefficients, not just a skipped loop, so the coefficients
    // themselves are checked.
    EXPECT_EQ(filter.b0, 1.0f);
    EXPECT_EQ(filter.a1, 0.0f);
}

TEST(Biquad, ABypassDrainsTheStateSoALaterDesignStartsClean)
{
    quorin::Biquad filter;
    filter.designHighPass(200, kRate);
    std::vector<float> tone(100);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::sin(0.3f * static_cast<float>(i));
    filter.process(tone.data(), static_cast<int>(tone.size()));
    const float z1 = filter.z1;
    const float z2 = filter.z2;
    // The state must be non-zero here, or the drain checks below would pass without proving
    // anything.
    ASSERT_NE(z1, 0.0f);

    filter.setBypass();
    std::vector<float> x = {1.0f, 1.0f, 1.0f, 1.0f};
    filter.process(x.data(), 4);
    // Bypass coefficients: y = x + z1, then the state moves on (z1 = z2) and empties.
    EXPECT_EQ(x, (std::vector<float>{1.0f + z1, 1.0f + z2, 1.0f, 1.0f}));
    EXPECT_EQ(filter.z1, 0.0f);
    EXPECT_EQ(filter.z2, 0.0f);

    // Designed again, silence stays silence: nothing of the old state comes back.
    filter.designHighPass(150, kRate);
    std::vector<float> silence(32, 0.0f);
    filter.process(silence.data(), 32);
    EXPECT_EQ(silence, std::vector<float>(32, 0.0f));
}

TEST(Biquad, ANonFiniteStateIsResetInsteadOfSilencingForGood)
{
    quorin::Biquad filter;
    filter.designHighPass(200, kRate);
    std::vector<float> x(64, 0.25f);
    x[10] = std::numeric_limits<float>::infinity();
    filter.process(x.data(), static_cast<int>(x.size()));
    // The sample that met the infinity comes out as 0 and the state is cleared. A constant 0.25
    // into a high-pass from clean state then gives a non-zero step at x[11], so processing went
    // on.
    EXPECT_EQ(x[10], 0.0f);
    for (float v : x)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_NE(x[11], 0.0f); // the filter runs on from a clean state
    EXPECT_TRUE(std::isfinite(filter.z1));
    EXPECT_TRUE(std::isfinite(filter.z2));
}

} // namespace
