#include "synthesis/ParticleFilter.h"

#include "TestCorpus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using quorin::ChosenSet;
using quorin::EngineParams;
using quorin::ParticleFilter;
using quorin_test::TestCorpus;

// 30 particles, so the heaviest 3 vote.
constexpr int kParticles = 30;

struct Voter {
    float weight;
    std::vector<std::uint32_t> frames; // one per voice
};

ChosenSet chosen(const std::vector<std::uint32_t>& frames)
{
    ChosenSet set;
    set.count = static_cast<int>(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        set.entries[i].frame = frames[i];
    return set;
}

std::vector<std::uint32_t> framesOf(const ChosenSet& set)
{
    std::vector<std::uint32_t> frames;
    for (int i = 0; i < set.count; ++i)
        frames.push_back(set.entries[i].frame);
    return frames;
}

// A filter over a 40-frame corpus whose particles are exactly the given voters (spread over the
// population so their order is not their index order) and weightless filler.
void arrangeVoters(ParticleFilter& filter, const std::vector<Voter>& voters)
{
    for (int p = 0; p < kParticles; ++p) {
        filter.weights[p] = 0.0f;
        std::fill_n(&filter.particles[static_cast<std::size_t>(p) * 16], 16, 39u);
    }
    for (std::size_t v = 0; v < voters.size(); ++v) {
        const int p = kParticles - 1 - static_cast<int>(v) * 7;
        filter.weights[p] = voters[v].weight;
        std::copy(voters[v].frames.begin(), voters[v].frames.end(),
                  &filter.particles[static_cast<std::size_t>(p) * 16]);
    }
}

std::vector<std::vector<std::uint32_t>> countingHistory(int entries)
{
    std::vector<std::vector<std::uint32_t>> history;
    for (int i = 0; i < entries; ++i)
        history.push_back({static_cast<std::uint32_t>(i)});
    return history;
}

TEST(FrameVote, ChoosesFramesByVoteContinuationRecencyAndIndex)
{
    const TestCorpus fixture = quorin_test::makeTestCorpus({20, 20});
    struct Case {
        const char* name;
        int voices;
        std::vector<Voter> voters;
        std::vector<std::vector<std::uint32_t>> history; // oldest first
        int variation;
        float bonus;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"larger votes first, only the top tenth votes",
         2,
         {{0.5f, {1, 2}}, {0.3f, {2, 3}}, {0.1f, {4, 1}}, {0.05f, {0, 0}}},
         {},
         0,
         5.0f,
         {2, 1}},
        {"a frame held twice is voted twice",
         2,
         {{0.4f, {6, 6}}, {0.5f, {7, 8}}, {0.3f, {9, 10}}},
         {},
         0,
         5.0f,
         {6, 7}},
        {"equal votes by frame index",
         3,
         {{0.2f, {12, 4, 17}}, {0.2f, {9, 30, 2}}, {0.2f, {25, 26, 27}}},
         {},
         0,
         5.0f,
         {2, 4, 9}},
        // 11 continues 10: 0.2 x 5 = 1.0 (x 25 would put it first); 37 follows only an older entry.
        {"continuation multiplies once, from the newest entry",
         3,
         {{0.6f, {20, 20, 20}}, {0.1f, {11, 11, 38}}, {0.45f, {21, 21, 37}}},
         {{36}, {10, 10}},
         0,
         5.0f,
         {20, 11, 21}},
        {"a continued frame wins an equal vote",
         2,
         {{0.3f, {15, 3}}, {0.1f, {5, 6}}, {0.05f, {7, 8}}},
         {{14}},
         0,
         1.0f,
         {15, 3}},
        {"recent frames are avoided",
         2,
         {{0.5f, {2, 1}}, {0.3f, {3, 4}}, {0.2f, {5, 6}}},
         {{1}, {2}, {3}},
         2,
         1.0f,
         {1, 4}},
        {"variation 0 avoids nothing",
         2,
         {{0.5f, {2, 1}}, {0.3f, {3, 4}}, {0.2f, {5, 6}}},
         {{1}, {2}, {3}},
         0,
         1.0f,
         {1, 2}},
        {"recency is ignored when every voted frame is recent",
         2,
         {{0.5f, {1, 2}}, {0.3f, {1, 2}}, {0.2f, {2, 1}}},
         {{1}, {2}},
         3,
         1.0f,
         {1, 2}},
        // 40 pushes into the 33-place ring: frame 8 is the 32nd newest, frame 7 the 33rd.
        {"the window reaches the 32 newest hops",
         2,
         {{0.5f, {8, 7}}, {0.3f, {8, 7}}, {0.2f, {8, 7}}},
         countingHistory(40),
         32,
         1.0f,
         {7}},
        {"fewer voted frames than voices",
         4,
         {{0.5f, {9, 9, 9, 9}}, {0.3f, {9, 9, 9, 9}}, {0.2f, {9, 9, 9, 9}}},
         {},
         0,
         5.0f,
         {9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParticleFilter filter(fixture.maxDim(), nullptr);
        filter.setCorpus(fixture.corpus.get(), fixture.all.get());
        EngineParams params;
        params.particles = kParticles;
        params.polyphony = c.voices;
        filter.configure(params, fixture.numMels());
        filter.continuationBonus = c.bonus;
        for (const auto& entry : c.history)
            filter.pushHistory(chosen(entry));
        arrangeVoters(filter, c.voters);

        ChosenSet out;
        filter.vote(c.variation, out);
        EXPECT_EQ(framesOf(out), c.expected);
        for (int i = 0; i < out.count; ++i)
            EXPECT_EQ(out.entries[i].gain, 0.0f);
        // A second vote starts from a clean table.
        filter.vote(c.variation, out);
        EXPECT_EQ(framesOf(out), c.expected);
    }
}

TEST(FrameVote, AtEqualWeightsTheLowestParticlesVote)
{
    const TestCorpus fixture = quorin_test::makeTestCorpus({20, 20});
    ParticleFilter filter(fixture.maxDim(), nullptr);
    filter.setCorpus(fixture.corpus.get(), fixture.all.get());
    EngineParams params;
    params.particles = kParticles;
    params.polyphony = 2;
    filter.configure(params, fixture.numMels());
    // Particle p holds frame p + 5 twice; every particle weighs the same, so which three vote is
    // decided by index alone.
    for (int p = 0; p < kParticles; ++p)
        std::fill_n(&filter.particles[static_cast<std::size_t>(p) * 16], 2,
                    static_cast<std::uint32_t>(p + 5));
    ChosenSet out;
    filter.vote(0, out);
    EXPECT_EQ(framesOf(out), (std::vector<std::uint32_t>{5, 6}));
}

// The voter count is taken in integers; it must agree with the tenth rounded up in float32 at
// every particle count the filter runs.
TEST(FrameVote, TopTenthInIntegersAgreesWithTheFloatRule)
{
    for (int p = ParticleFilter::kMinParticles; p <= ParticleFilter::kMaxParticles; ++p) {
        const auto viaFloat = static_cast<int>(std::ceil(static_cast<float>(p) * 0.1f));
        ASSERT_EQ(quorin::votingParticles(p), viaFloat) << p << " particles";
    }
    EXPECT_EQ(ParticleFilter::kMaxVotes, 1000 * ParticleFilter::kMaxVoices);
}

class GainFit : public ::testing::Test {
protected:
    GainFit() : fixture(quorin_test::makeTestCorpus({20, 20})), filter(fixture.maxDim(), nullptr)
    {
        filter.setCorpus(fixture.corpus.get(), fixture.all.get());
        filter.configure(EngineParams{}, fixture.numMels());
    }

    // Fits one frame to gain x its own column and returns the smoothed gain.
    float fitOne(std::uint32_t frame, float gain, float amp)
    {
        std::vector<float> target;
        fixture.addFrame(target, frame, gain, true);
        ChosenSet out = chosen({frame});
        filter.fitFinal(target.data(), out, amp);
        return out.entries[0].gain;
    }

    TestCorpus fixture;
    ParticleFilter filter;
};

TEST_F(GainFit, SmoothsTowardsThePreviousGainOfTheSameOrPrecedingFrame)
{
    constexpr std::uint32_t kFrame = 5;
    struct Case {
        const char* name;
        float amp;
        int previousFrame; // fitted first at 0.8 with amp 0.5 (gain 0.4); -1 for none
        float expected;    // the frame is then fitted at 2
    };
    const Case cases[] = {
        {"no previous, default halves", 0.5f, -1, 1.0f},
        {"no previous, amp 0 keeps the fit", 0.0f, -1, 2.0f},
        {"no previous, amp 0.999", 0.999f, -1, 0.002f},
        {"repeats the previous frame", 0.5f, 5, 1.2f},
        {"continues the previous frame", 0.5f, 4, 1.2f},
        {"unrelated previous frame counts as 0", 0.5f, 25, 1.0f},
        {"amp 0.999 holds the previous gain", 0.999f, 5, 0.4016f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        filter.reset();
        if (c.previousFrame >= 0) {
            EXPECT_NEAR(fitOne(static_cast<std::uint32_t>(c.previousFrame), 0.8f, 0.5f), 0.4f, 1e-5f);
        }
        EXPECT_NEAR(fitOne(kFrame, 2.0f, c.amp), c.expected, 1e-4f);
    }
}

TEST_F(GainFit, EmptyOutputKeepsTheRunningStateForTheNextHop)
{
    std::vector<float> mixture;
    fixture.addFrame(mixture, 5, 0.8f, true);
    fixture.addFrame(mixture, 30, 0.3f, true);
    ChosenSet out = chosen({5});
    filter.fitFinal(mixture.data(), out, 0.0f);
    const float previousGain = out.entries[0].gain;
    ASSERT_GT(filter.lastKl, 0.0);
    const double klSum = filter.klSum;
    EXPECT_EQ(klSum, filter.lastKl);

    ChosenSet empty;
    filter.fitFinal(mixture.data(), empty, 0.5f);
    EXPECT_EQ(filter.lastKl, 0.0);
    EXPECT_EQ(filter.klSum, klSum);

    EXPECT_NEAR(fitOne(5, 2.0f, 0.5f), (previousGain - 2.0f) * 0.5f + 2.0f, 1e-4f);
}

// A voice moving on to a louder frame of its file keeps its smoothing, but is never lifted above its last
// level, its fitted level and the level of the whole input at once: a gain fitted to a near-silent frame
// carried onto the loud one after it made bursts far above full scale.
TEST(GainSmoothing, AVoiceMovingOnToALouderFrameRisesNoHigherThanItsLastLevelOrTheInput)
{
    // Frame 0 is near-silent, frame 2 four times as loud as frames 1 and 3.
    const TestCorpus fixture = quorin_test::makeScaledTestCorpus({0.001f, 1.0f, 4.0f, 1.0f});
    ParticleFilter filter(fixture.maxDim(), nullptr);
    filter.setCorpus(fixture.corpus.get(), fixture.all.get());
    filter.configure(EngineParams{}, fixture.numMels());
    // Fits the frame to `input` times the column of frame 1 (with the default amp weight 0.5).
    const auto fit = [&](std::uint32_t frame, float input) {
        std::vector<float> target;
        fixture.addFrame(target, 1, input, true);
        ChosenSet out = chosen({frame});
        filter.fitFinal(target.data(), out, 0.5f);
        return out.entries[0].gain;
    };
    struct Case {
        const char* name;
        std::uint32_t first;
        float firstInput;  // the first hop's gain is half the fitted one
        float secondInput; // the second hop fits the next frame
        float expected;
    };
    const Case cases[] = {
        {"out of near-silence into a loud frame: the fitted gain, not 250", 0, 1.0f, 1.0f, 1.0f},
        {"into a louder frame as the input rises: the blend of 1 and 2", 1, 2.0f, 8.0f, 1.5f},
        {"into a louder frame as the input falls away: the last level held", 1, 2.0f, 0.01f, 0.25f},
        {"into a quieter frame as the input falls away: the blend of 1 and 0.01", 2, 8.0f, 0.01f, 0.505f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        filter.reset();
        fit(c.first, c.firstInput);
        EXPECT_NEAR(fit(c.first + 1, c.secondInput), c.expected, c.expected * 1e-4f);
    }
}

// A chosen frame whose stored values are infinite (zero times infinity in the fit) must not make
// the other frames' gains NaN or zero: the hop still sounds. Nor may such frames fall silent when
// they are all the hop has (a folder holding only a file far beyond full scale).
TEST(FrameVote, AnInfiniteFrameLeavesTheOtherGainsFinite)
{
    const TestCorpus fixture = quorin_test::withInfiniteFrame(
        quorin_test::withInfiniteFrame(quorin_test::makeTestCorpus({20, 20}), 5), 6);
    for (const bool useMel : {true, false}) {
        SCOPED_TRACE(useMel ? "mel" : "linear");
        ParticleFilter filter(fixture.maxDim(), nullptr);
        filter.setCorpus(fixture.corpus.get(), fixture.all.get());
        EngineParams params;
        params.useMel = useMel;
        filter.configure(params, useMel ? fixture.numMels() : fixture.numBins());
        std::vector<float> target;
        fixture.addFrame(target, 12, 1.0f, useMel);
        fixture.addFrame(target, 30, 0.5f, useMel);
        ChosenSet out = chosen({5, 12, 30});
        filter.fitFinal(target.data(), out, 0.0f);
        for (int i = 0; i < out.count; ++i)
            EXPECT_TRUE(std::isfinite(out.entries[i].gain)) << "entry " << i;
        EXPECT_GT(out.entries[1].gain, 0.5f);
        EXPECT_GT(out.entries[2].gain, 0.2f);

        ChosenSet onlyExtreme = chosen({5, 6});
        filter.fitFinal(target.data(), onlyExtreme, 0.0f);
        for (int i = 0; i < onlyExtreme.count; ++i) {
            EXPECT_TRUE(std::isfinite(onlyExtreme.entries[i].gain)) << "entry " << i;
            EXPECT_GT(onlyExtreme.entries[i].gain, 0.0f) << "entry " << i;
        }
    }
}

} // namespace
