/*
 * Exercises the modulation system, where each processed block computes five LFOs (sources 0 to 4)
 * and five input followers (sources 5 to 9). Each route adds its amount times its source's value,
 * scaled by that source's depth, into one of twelve target offsets. ModFixture prepares a
 * ModSystem at 48 kHz and hands it one block of a constant level with the LFO, follower and
 * transport settings, then reads sourceValues and targetOffsets. Route sets are published with
 * setRoutes, and replaced sets stay retired until collectGarbage frees them; one test does this
 * while another thread keeps processing. The last tests read routes from the state tree and map
 * target ids to indices.
 */
#include "AllocationCounter.h"
#include "LockCounter.h"
#include "ParameterHost.h"
#include "params/ModRouting.h"
#include "params/ModSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using quorin_plugin::ModRoute;
using quorin_plugin::ModSystem;

// Times convert to samples at 48 per millisecond: 10 ms is 480 samples and one second is 48000.
constexpr double kRate = 48000.0;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// These are the shape indices lfoValue reads. kHold, and any index other than 0 to 3, returns the
// held value passed in.
constexpr int kSine = 0, kTriangle = 1, kSaw = 2, kSquare = 3, kHold = 4;

// A modulation system at 48 kHz fed with blocks of one constant input level.
class ModFixture : public testing::Test {
protected:
    // Tests that loop over cases call reset again, so no phase, held value or follower level
    // carries over between cases.
    ModFixture() { mod.reset(kRate); }

    // Sources report their state at the start of the block. A following run(1) therefore reads the
    // state reached at the end of this block.
    void run(int numSamples, float input = 0.0f)
    {
        block.assign((std::size_t)numSamples, input);
        mod.process(block.data(), numSamples, lfos, envs, transport);
    }

    // Index 0 to 4 reads an LFO and 5 to 9 a follower; source(5) follows envs[0] and source(6)
    // follows envs[1].
    float source(int index) const { return mod.sourceValues()[(std::size_t)index]; }
    // This is the sum of every route aimed at this target, for targets 0 to 11.
    float offset(int target) const { return mod.targetOffsets()[(std::size_t)target]; }

    ModSystem mod;
    // The tests brace each entry as rate in Hz, synced rate position, shape, sync flag and depth.
    ModSystem::LfoSettingsArray lfos{};
    // Each entry is braced as attack in ms, release in ms and depth. A zeroed entry falls to the
    // minimum times of 0.1 ms and 1 ms.
    ModSystem::EnvSettingsArray envs{};
    // Where the tests set it, the transport is braced with tempo first, playing second and beat
    // position last.
    ModSystem::Transport transport{};
    std::vector<float> block;
};

// The third argument is the held value. The cases pin sine as sin(2π·phase), triangle as rising
// from -1 at phase 0 to +1 at 0.5, saw as 2·phase - 1, square as +1 for the first half and -1 for
// the second, and every other index as the held 0.3.
TEST(LfoShapes, ValuesAtQuarterPhases)
{
    struct Case {
        int shape;
        std::array<float, 4> atQuarters;
    };
    const Case cases[] = {
        {kSine, {0.0f, 1.0f, 0.0f, -1.0f}}, {kTriangle, {-1.0f, 0.0f, 1.0f, 0.0f}},
        {kSaw, {-1.0f, -0.5f, 0.0f, 0.5f}}, {kSquare, {1.0f, 1.0f, -1.0f, -1.0f}},
        {kHold, {0.3f, 0.3f, 0.3f, 0.3f}},  {9, {0.3f, 0.3f, 0.3f, 0.3f}},
        {-1, {0.3f, 0.3f, 0.3f, 0.3f}},
    };
    for (const auto& c : cases)
        for (int q = 0; q < 4; ++q)
            EXPECT_NEAR(ModSystem::lfoValue(c.shape, q * 0.25, 0.3f), c.atQuarters[(std::size_t)q], 1e-6)
                << "shape " << c.shape << " quarter " << q;
}

// The square LFO and a follower fed 0.8 both give non-zero sources, yet with no routes every
// target offset stays exactly zero.
TEST_F(ModFixture, WithoutRoutesEveryOffsetIsZero)
{
    lfos[0].shape = kSquare;
    for (int i = 0; i < 4; ++i)
        run(256, 0.8f);
    for (int t = 0; t < quorin_plugin::kNumModTargets; ++t)
        EXPECT_EQ(offset(t), 0.0f);
    EXPECT_GT(source(5), 0.0f);
}

// At 2 Hz one cycle is 24000 samples, so each 12000-sample block is half a cycle. The first block
// reads phase 0 (saw -1) and the second reads phase 0.5 (saw 0). After the 1.25-cycle block, the
// saw at phase 0.25 reads 2·0.25 - 1 = -0.5.
TEST_F(ModFixture, FreeRunningPhaseAdvancesByRateAndWraps)
{
    lfos[0] = {2.0f, 0.0f, kSaw, false, 1.0f}; // half a cycle per quarter second
    run(12000);
    EXPECT_FLOAT_EQ(source(0), -1.0f); // output is taken from the phase at the block's start
    run(12000);
    EXPECT_NEAR(source(0), 0.0f, 1e-6);
    run(30000); // 1.25 cycles from phase 0 wrap to 0.25
    run(1);
    EXPECT_NEAR(source(0), -0.5f, 1e-5);
}

// Synced rate is tempo / 60 / beats per cycle. The cases place position 0 at sixteen beats, 2/7 at
// four, both 0.5 and 0.6059 at one, and 1 at an eighth. Example: 120 bpm over one beat is 2 Hz, so
// 1000 samples reach phase 2·1000/48000 ≈ 0.0417 and the saw reads ≈ -0.917.
TEST_F(ModFixture, SyncedRateFollowsTempoAndDivision)
{
    struct Case {
        const char* name;
        float rateNormalised;
        double bpm;
        double cyclesPerSecond;
    };
    const Case cases[] = {
        {"default 1 Hz position is one beat", 0.6059f, 120.0, 2.0},
        {"halfway rounds to one beat too", 0.5f, 120.0, 2.0},
        {"four beats", 2.0f / 7.0f, 120.0, 0.5},
        {"sixteen beats", 0.0f, 90.0, 90.0 / 60.0 / 16.0},
        {"an eighth of a beat", 1.0f, 60.0, 8.0},
        {"tempo not above zero reads 120", 0.6059f, 0.0, 2.0},
        {"negative tempo reads 120", 0.6059f, -80.0, 2.0},
        {"nan tempo reads 120", 0.6059f, std::nan(""), 2.0},
        {"infinite tempo reads 120", 0.6059f, std::numeric_limits<double>::infinity(), 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mod.reset(kRate);
        lfos[0] = {1.0f, c.rateNormalised, kSaw, true, 1.0f};
        transport.bpm = c.bpm;
        // The fastest case, 8 Hz, covers 8·1000/48000 ≈ 0.167 of a cycle.
        const int samples = 1000; // short enough that no case wraps
        run(samples);
        // This one-sample block reads the phase reached after the 1000 samples.
        run(1);
        const double expectedPhase = c.cyclesPerSecond * samples / kRate;
        EXPECT_NEAR(source(0), 2.0 * expectedPhase - 1.0, 1e-5);
    }
}

// With a four-beat cycle the phase is ppq / 4 modulo 1. For example, 10.25 / 4 = 2.5625 leaves
// 0.5625, which the saw reads as 0.125. A stopped host keeps the LFO's own phase, which is 0 after
// reset.
TEST_F(ModFixture, SyncedLfoTakesItsPhaseFromTheHostsBeatPosition)
{
    struct Case {
        const char* name;
        double ppq;
        bool playing;
        double phase;
    };
    const Case cases[] = {
        {"four-beat cycle at ppq 10.25", 10.25, true, 0.5625},
        {"negative position counts as zero", -3.0, true, 0.0},
        {"stopped host leaves the own phase", 10.25, false, 0.0},
        {"non-finite position restarts at zero", std::nan(""), true, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mod.reset(kRate);
        lfos[0] = {1.0f, 2.0f / 7.0f, kSaw, true, 1.0f};
        transport = {120.0, c.playing, true, c.ppq};
        run(64);
        EXPECT_NEAR(source(0), 2.0 * c.phase - 1.0, 1e-6);
    }
}

// An infinite rate drives the phase non-finite in the first block. With the rate then at 0, the
// second block reads phase 0 (saw -1), so the phase restarted at zero instead of staying
// non-finite.
TEST_F(ModFixture, NonFinitePhaseRestartsAtZero)
{
    lfos[0] = {kInf, 0.0f, kSaw, false, 1.0f};
    run(64);
    lfos[0].rateHz = 0.0f;
    run(64);
    EXPECT_FLOAT_EQ(source(0), -1.0f);
}

// All five LFOs hold at 1 Hz, so a new value is drawn every 48000 samples.
TEST_F(ModFixture, SampleAndHoldDrawsItsSequenceOnWraps)
{
    for (auto& lfo : lfos)
        lfo = {1.0f, 0.0f, kHold, false, 1.0f};
    run(1000);
    EXPECT_EQ(source(0), 0.0f) << "nothing is held before the first wrap";
    // 1000 + 47000 = 48000 samples, exactly one cycle at 1 Hz.
    run(47000); // completes the first cycle: a value is drawn, shown from the next block
    EXPECT_EQ(source(0), 0.0f);
    run(1);
    // LFO 1 and LFO 2 hold different values after the same wrap.
    EXPECT_FLOAT_EQ(source(0), -0.36681294f);
    EXPECT_FLOAT_EQ(source(1), 0.26637411f);

    // A preparation or a restart of the stream clears the held value and starts the sequence over, so
    // that a render from there repeats.
    run(48000);
    run(1);
    // A second wrap draws the next value in the sequence, so the held value changes.
    EXPECT_NE(source(0), -0.36681294f);
    // Reset clears the held values to 0 and restarts the sequence, so the next cycle yields the
    // same first draws again.
    mod.reset(kRate);
    run(48000);
    EXPECT_EQ(source(0), 0.0f);
    run(1);
    EXPECT_FLOAT_EQ(source(0), -0.36681294f);
    EXPECT_FLOAT_EQ(source(1), 0.26637411f);
}

// A 10 ms attack is 480 samples, giving a rising coefficient of exp(-1/480); a 200 ms release is
// 9600 samples, giving exp(-1/9600). From level 0, one sample at 1.0 gives 1 - 0.99792 ≈ 0.00208.
// One silent sample then multiplies that by the release coefficient.
TEST_F(ModFixture, FollowerAttacksAndReleasesWithOnePoleCoefficients)
{
    envs[0] = {10.0f, 200.0f, 1.0f};
    const float attack = std::exp(-1.0f / 480.0f);
    const float release = std::exp(-1.0f / 9600.0f);
    EXPECT_NEAR(attack, 0.9979188f, 1e-7);

    run(1, 1.0f);
    const float afterAttack = 1.0f - attack;
    EXPECT_NEAR(source(5), afterAttack, 1e-7);
    run(1, 0.0f);
    EXPECT_NEAR(source(5), afterAttack * release, 1e-7);

    // Minimum times apply: attack 0 behaves as 0.1 ms, release 0 as 1 ms.
    mod.reset(kRate);
    // The minimum times are 4.8 and 48 samples, which is why the expected values use exp(-1/4.8)
    // and exp(-1/48).
    envs[1] = {0.0f, 0.0f, 1.0f};
    run(1, 1.0f);
    EXPECT_NEAR(source(6), 1.0f - std::exp(-1.0f / 4.8f), 1e-6);
    run(1, 0.0f);
    EXPECT_NEAR(source(6), (1.0f - std::exp(-1.0f / 4.8f)) * std::exp(-1.0f / 48.0f), 1e-6);
}

// A 1 ms attack over 4800 samples of level 2 brings the internal level close to 2, while the
// reported source is capped at 1. A 2000 ms release over 4800 silent samples (100 ms) leaves about
// 2·exp(-0.05) ≈ 1.90, so the source still reads 1.
TEST_F(ModFixture, FollowerLevelAboveFullScaleStaysAboveInternally)
{
    envs[0] = {1.0f, 2000.0f, 1.0f};
    run(4800, 2.0f);
    EXPECT_EQ(source(5), 1.0f);
    run(4800, 0.0f); // a release from about 2 stays above 1 for a while
    EXPECT_EQ(source(5), 1.0f);
}

// NaN and both infinities are each treated as 0, so this block ends exactly where the block 0, 1,
// 0, 0, 0.5 ends.
TEST_F(ModFixture, NonFiniteInputSamplesCountAsSilence)
{
    envs[0] = {10.0f, 200.0f, 1.0f};
    block = {kNaN, 1.0f, kInf, -kInf, 0.5f};
    mod.process(block.data(), (int)block.size(), lfos, envs, transport);
    const float withGarbage = source(5);

    mod.reset(kRate);
    block = {0.0f, 1.0f, 0.0f, 0.0f, 0.5f};
    mod.process(block.data(), (int)block.size(), lfos, envs, transport);
    EXPECT_TRUE(std::isfinite(withGarbage));
    EXPECT_EQ(withGarbage, source(5));
}

// After 12000 samples at 2 Hz the phase is 0.5. Resets with 0, a negative rate or NaN must leave
// the phase and the 48 kHz rate alone; a reset that took effect would restart at phase 0, and the
// saw would read -1.
TEST_F(ModFixture, ResetWithoutAPositiveRateIsIgnored)
{
    lfos[0] = {2.0f, 0.0f, kSaw, false, 1.0f};
    run(12000);
    for (double rate : {0.0, -44100.0, std::nan("")})
        mod.reset(rate);
    run(1);
    EXPECT_NEAR(source(0), 0.0f, 1e-6) << "phase and 48 kHz rate kept";
}

// Routes are braced as source, target, amount. Example: routes of 0.3 and 0.4 from the square at
// +1 give 0.7, which depth 0.5 halves to 0.35. A route with a source outside 0 to 9, a target
// outside 0 to 11 or a non-finite amount is skipped, while the other routes still sum.
TEST_F(ModFixture, RoutesSumScaledByTheirSourcesDepth)
{
    // LFO 1 square (+1 at phase 0), LFO 2 saw (-1 at phase 0), follower 1 fed silence (0).
    struct Case {
        const char* name;
        std::vector<ModRoute> routes;
        float lfo1Depth;
        int target;
        float expected;
    };
    const Case cases[] = {
        {"two routes add", {{0, 2, 0.3f}, {0, 2, 0.4f}}, 1.0f, 2, 0.7f},
        {"depth scales", {{0, 2, 0.3f}, {0, 2, 0.4f}}, 0.5f, 2, 0.35f},
        {"negative source value", {{1, 11, 0.25f}}, 1.0f, 11, -0.25f},
        {"amount beyond one is not clamped", {{0, 0, 3.0f}}, 1.0f, 0, 3.0f},
        {"silent follower adds nothing", {{5, 7, 1.0f}}, 1.0f, 7, 0.0f},
        {"source 10 skipped", {{10, 3, 1.0f}, {0, 3, 0.1f}}, 1.0f, 3, 0.1f},
        {"negative source skipped", {{-1, 3, 1.0f}}, 1.0f, 3, 0.0f},
        {"target 12 skipped", {{0, 12, 1.0f}, {0, 11, 0.2f}}, 1.0f, 11, 0.2f},
        {"nan amount dropped", {{0, 4, kNaN}, {0, 4, 0.5f}}, 1.0f, 4, 0.5f},
        {"infinite amount dropped", {{0, 4, kInf}, {0, 4, 0.5f}}, 1.0f, 4, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset runs per case so both LFOs start at phase 0, where the square reads +1 and the saw
        // -1.
        mod.reset(kRate);
        lfos[0] = {1.0f, 0.0f, kSquare, false, c.lfo1Depth};
        lfos[1] = {1.0f, 0.0f, kSaw, false, 1.0f};
        mod.setRoutes(c.routes);
        run(64, 0.0f);
        EXPECT_NEAR(offset(c.target), c.expected, 1e-6);
        // Every offset must stay finite after skipped or dropped routes, not only the checked one.
        for (int t = 0; t < quorin_plugin::kNumModTargets; ++t)
            EXPECT_TRUE(std::isfinite(offset(t)));
    }
}

// Ten routes (one per source), a synced hold LFO and a playing transport are processed 100 times
// inside the allocation and lock counters.
TEST_F(ModFixture, ProcessAllocatesNothingAndTakesNoLock)
{
    std::vector<ModRoute> routes;
    for (int s = 0; s < quorin_plugin::kNumModSources; ++s)
        routes.push_back({s, s % quorin_plugin::kNumModTargets, 0.1f});
    mod.setRoutes(routes);
    lfos[2] = {3.0f, 0.5f, kHold, true, 1.0f};
    transport = {128.0, true, true, 3.5};
    // The block is filled before the counting scopes open, since assigning it may allocate.
    block.assign(512, 0.25f);

    quorin_test::AllocationScope allocations;
    quorin_test::LockScope locks;
    for (int i = 0; i < 100; ++i)
        mod.process(block.data(), (int)block.size(), lfos, envs, transport);
    EXPECT_EQ(allocations.count(), 0u);
    // Locks are counted only when LockScope::available() says they can be.
    if (quorin_test::LockScope::available()) {
        EXPECT_EQ(locks.count(), 0u);
    }
}

// After two publications and one processed block, two sets are retired. A single collectGarbage
// frees both.
TEST_F(ModFixture, IdleRetiredSetsAreFreedByTheNextCollection)
{
    mod.setRoutes({{0, 1, 0.5f}});
    mod.setRoutes({{0, 1, 0.25f}});
    run(64);
    EXPECT_EQ(mod.retiredCount(), 2u);
    mod.collectGarbage();
    EXPECT_EQ(mod.retiredCount(), 0u);
}

// Publishing and collecting route sets on one thread while another processes blocks: under
// ThreadSanitizer this finds races, under AddressSanitizer a set freed while still being read.
TEST(ModSystemThreads, PublishingWhileProcessingIsSafe)
{
    ModSystem mod;
    mod.reset(kRate);
    ModSystem::LfoSettingsArray lfos{};
    lfos[0] = {0.0f, 0.0f, kSquare, false, 1.0f}; // stands still at phase 0: always +1
    const ModSystem::EnvSettingsArray envs{};
    const ModSystem::Transport transport{};
    std::vector<float> block(16, 0.0f);

    constexpr int kRoutesPerSet = 512; // a long list keeps the audio thread inside a set for a while
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        // Each set n holds 512 routes of n/1024 from the constant +1 source, so a whole set sums
        // to n/2. Every partial sum is a multiple of 2^-10 no larger than 1000, so all of them are
        // exact in a float.
        for (int n = 1; n <= 2000; ++n) {
            // Every route of set n carries n / 1024, so a torn set shows as a sum not a multiple of it.
            mod.setRoutes(std::vector<ModRoute>(kRoutesPerSet, ModRoute{0, 0, n / 1024.0f}));
            mod.collectGarbage();
        }
        stop = true;
    });

    int blocks = 0;
    // Processing continues until the publisher is done and at least 100 blocks have run.
    while (!stop.load() || blocks < 100) {
        mod.process(block.data(), (int)block.size(), lfos, envs, transport);
        // This scales the offset back to n: (n/2) / 512 · 1024 = n. The result is whole only if
        // every route summed came from the same set.
        const float perRoute = mod.targetOffsets()[0] / kRoutesPerSet * 1024.0f;
        ASSERT_EQ(perRoute, std::round(perRoute)) << "offset " << mod.targetOffsets()[0];
        ++blocks;
    }
    publisher.join();
    // After one more block, a collection must leave no retired set. Target 0 must then hold set
    // 2000's sum, 512·2000/1024 = 1000.
    mod.process(block.data(), (int)block.size(), lfos, envs, transport);
    mod.collectGarbage();
    EXPECT_EQ(mod.retiredCount(), 0u);
    EXPECT_EQ(mod.targetOffsets()[0], kRoutesPerSet * 2000 / 1024.0f);
}

// readRouting returns nothing for a fresh state and creates the modRouting child. Kept routes come
// back in child order. A source is a whole index 0 to 9, read from a number, from text or by
// truncation, and 0 when missing; a target must match a target id exactly; a missing amount reads
// 0.
TEST(ModRouting, RoutesAreReadFromTheModRoutingChild)
{
    quorin_test::ParameterHost host;
    auto& state = host.state.state;
    EXPECT_TRUE(quorin_plugin::readRouting(state).empty());
    auto routing = state.getChildWithName(quorin_plugin::tree::modRouting);
    ASSERT_TRUE(routing.isValid()) << "the child is created when missing";

    struct Case {
        const char* name;
        juce::var source;
        juce::var target;
        juce::var amount;
        bool kept;
        int sourceIndex;
    };
    const Case cases[] = {
        {"plain", 0, "stickiness", 0.4, true, 0},
        {"follower 5 to mix", 9, "mix", -1.5, true, 9},
        {"missing source reads as LFO 1", juce::var(), "inHpf", 0.2, true, 0},
        {"source as text", "3", "inLpf", 0.1, true, 3},
        {"fractional source truncates", 4.7, "variation", 0.1, true, 4},
        {"capital M", 0, "Mix", 0.5, false, 0},
        {"not a target", 0, "bypass", 0.5, false, 0},
        {"missing target", 0, juce::var(), 0.5, false, 0},
        {"source 10", 10, "mix", 0.5, false, 0},
        {"negative source", -1, "mix", 0.5, false, 0},
        {"huge source does not wrap", juce::var((juce::int64)4294967296LL), "mix", 0.5, false, 0},
        {"nan source", std::nan(""), "mix", 0.5, false, 0},
        {"missing amount reads 0", 2, "outputGain", juce::var(), true, 2},
    };
    std::vector<const Case*> kept;
    for (const auto& c : cases) {
        juce::ValueTree route(quorin_plugin::tree::route);
        // A void var in the table stands for a property left out of the child.
        if (!c.source.isVoid())
            route.setProperty(quorin_plugin::tree::source, c.source, nullptr);
        if (!c.target.isVoid())
            route.setProperty(quorin_plugin::tree::target, c.target, nullptr);
        if (!c.amount.isVoid())
            route.setProperty(quorin_plugin::tree::amount, c.amount, nullptr);
        routing.appendChild(route, nullptr);
        if (c.kept)
            kept.push_back(&c);
    }
    juce::ValueTree otherType("Anything");
    otherType.setProperty(quorin_plugin::tree::target, "polyphony", nullptr);
    routing.appendChild(otherType, nullptr);

    const auto routes = quorin_plugin::readRouting(state);
    // The extra entry is the child of another type, which is still read as a route: its missing
    // source gives 0, and "polyphony" is target 0.
    ASSERT_EQ(routes.size(), kept.size() + 1);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(kept[i]->name);
        EXPECT_EQ(routes[i].source, kept[i]->sourceIndex);
        EXPECT_EQ(routes[i].target, quorin_plugin::modTargetIndex(kept[i]->target.toString()));
        // A void amount expects 0. Any other amount is read as a double and narrowed to float.
        EXPECT_FLOAT_EQ(routes[i].amount, kept[i]->amount.isVoid() ? 0.0f : (float)(double)kept[i]->amount);
    }
    EXPECT_EQ(routes.back().source, 0);
    EXPECT_EQ(routes.back().target, 0);
}

// Target indices run 0 to 11 in this order. Empty text and a non-target id give -1.
TEST(ModRouting, TargetIndicesFollowTheTargetTable)
{
    const char* ids[] = {"polyphony", "particles", "stickiness", "spectWeight", "ampWeight",  "variation",
                         "inputGain", "inHpf",     "inLpf",      "inDecay",     "outputGain", "mix"};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(quorin_plugin::modTargetIndex(ids[i]), i) << ids[i];
    EXPECT_EQ(quorin_plugin::modTargetIndex(""), -1);
    EXPECT_EQ(quorin_plugin::modTargetIndex("lfo1Rate"), -1);
}

} // namespace
