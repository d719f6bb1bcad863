/*
 * Checks ParamHandle::find and effectiveValue. find looks a parameter up by id in the host's state
 * and keeps its raw value pointer, parameter and default. effectiveValue adds a modulation offset
 * to the raw value in the normalised domain, clamps, converts back and snaps. A non-finite raw
 * value yields the default, and a non-finite offset also yields the default. A missing id gives
 * null pointers that read, and modulate to, 0.
 */
#include "ParameterHost.h"
#include "params/ParamHandle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using quorin_plugin::effectiveValue;
using quorin_plugin::ParamHandle;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ParamHandle, EffectiveValuesMoveInTheNormalisedDomainAndNeverLeaveTheRange)
{
    quorin_test::ParameterHost host;
    struct Case {
        const char* id;
        float raw;
        float offset;
        float expected;
    };
    // Examples: inHpf's 20 Hz sits at 0, so +0.5 gives 200 Hz. Polyphony's 5 sits at 4/15, and
    // 4/15 + 0.2 lands on 8. inputGain's 0 dB sits at 0.5, so 0.75 gives 12 dB. A NaN particles
    // value falls back to its default of 1000 and still takes its offset, while stickiness with a
    // NaN offset gives its default 0.95, not the raw 0.5.
    const Case cases[] = {
        {"mix", 0.4f, 0.0f, 0.4f},
        {"mix", 0.4f, 0.25f, 0.65f},
        {"mix", 0.4f, 5.0f, 1.0f},
        {"mix", 0.4f, -5.0f, 0.0f},
        // Logarithmic: half the range up from 20 Hz is 200 Hz.
        {"inHpf", 20.0f, 0.5f, 200.0f},
        // Integer parameters snap to whole values.
        {"polyphony", 5.0f, 0.2f, 8.0f},
        {"inputGain", 0.0f, 0.25f, 12.0f},
        // Values and offsets that are not finite give the default.
        {"mix", kNaN, 0.0f, 1.0f},
        {"mix", kInf, 0.0f, 1.0f},
        {"stickiness", 0.5f, kNaN, 0.95f},
        {"inputGain", 3.0f, -kInf, 0.0f},
        {"particles", kNaN, 0.1f, 1000.0f * std::pow(1000.0f, 0.1f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(juce::String(c.id) + " raw " + juce::String(c.raw) + " offset " +
                     juce::String(c.offset));
        const ParamHandle handle = ParamHandle::find(host.state, c.id);
        handle.raw->store(c.raw);
        // The tolerance is 0.1% of the expected value plus 1e-5, so expected zeros still get a
        // margin.
        EXPECT_NEAR(effectiveValue(handle, c.offset), c.expected, std::abs(c.expected) * 1e-3f + 1e-5f);
    }
}

TEST(ParamHandle, AMissingParameterReadsItsDefaultAndIgnoresOffsets)
{
    quorin_test::ParameterHost host;
    const ParamHandle missing = ParamHandle::find(host.state, "noSuchParameter");
    EXPECT_EQ(missing.raw, nullptr);
    EXPECT_EQ(missing.param, nullptr);
    EXPECT_EQ(missing.read(), 0.0f);
    EXPECT_EQ(effectiveValue(missing, 0.5f), 0.0f);
    EXPECT_EQ(ParamHandle::find(host.state, "stickiness").defaultValue, 0.95f);
}

} // namespace
