/*
 * Tests for ParticleFilter, a hop-by-hop search whose particles each hold kMaxVoices frame slots,
 * of which the first numVoices are live, plus one weight per particle. The tests drive it through
 * setCorpus, setEnabledSet, configure, reset and step, then inspect its public state: particles,
 * weights, costs, ess, resampleCount, distinctParticles and lastKl. They check when a hop is
 * refused or restarts the population, how the proposal advances or jumps, and how the weights fall
 * back or resample. They also check that serial and pooled hops agree bit for bit and that hops
 * never allocate. Finally, the filter must recover the corpus frames that were mixed into a
 * synthetic input.
 */
#include "synthesis/ParticleFilter.h"

#include "AllocationCounter.h"
#include "TestCorpus.h"
#include "analysis/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using quorin::ChosenSet;
using quorin::EngineParams;
using quorin::ParticleFilter;
using quorin_test::TestCorpus;

// Live slots of the first numParticles particles, particle-major.
std::vector<std::uint32_t> liveSlots(const ParticleFilter& filter)
{
    // Slot j of particle p sits at p * kMaxVoices + j; dead slots (j >= numVoices) are skipped so
    // only state a hop uses is compared.
    std::vector<std::uint32_t> slots;
    for (int p = 0; p < filter.numParticles; ++p)
        for (int j = 0; j < filter.numVoices; ++j)
            slots.push_back(filter.particles[static_cast<std::size_t>(p) * ParticleFilter::kMaxVoices + j]);
    return slots;
}

std::vector<float> liveWeights(const ParticleFilter& filter)
{
    // Only the first numParticles weights belong to the population; the rest of the array is
    // ignored.
    return {filter.weights.begin(), filter.weights.begin() + filter.numParticles};
}

// Equality of everything a hop produces, bit for bit (gains and weights compared as patterns).
void expectSameHop(const ParticleFilter& a, const ChosenSet& outA, const ParticleFilter& b,
                   const ChosenSet& outB)
{
    // The counts must match before the loop, or entries of outB past its count would be compared.
    ASSERT_EQ(outA.count, outB.count);
    for (int i = 0; i < outA.count; ++i) {
        EXPECT_EQ(outA.entries[i].frame, outB.entries[i].frame);
        // memcmp compares bit patterns, so even a +0/-0 difference in a gain fails, which
        // EXPECT_EQ on floats would let pass.
        EXPECT_EQ(std::memcmp(&outA.entries[i].gain, &outB.entries[i].gain, sizeof(float)), 0);
    }
    EXPECT_EQ(liveSlots(a), liveSlots(b));
    const std::vector<float> wa = liveWeights(a);
    const std::vector<float> wb = liveWeights(b);
    ASSERT_EQ(wa.size(), wb.size());
    EXPECT_EQ(std::memcmp(wa.data(), wb.data(), wa.size() * sizeof(float)), 0);
    // lastKl is compared too, since it is part of what a hop leaves behind.
    EXPECT_EQ(std::memcmp(&a.lastKl, &b.lastKl, sizeof(double)), 0);
}

EngineParams smallParams(bool useMel = true)
{
    // 200 particles and 3 voices keep each hop small; useMel selects mel or linear columns for the
    // whole run.
    EngineParams params;
    params.particles = 200;
    params.polyphony = 3;
    params.useMel = useMel;
    return params;
}

// The input of hop t: two corpus frames that advance together, at gains 1 and 0.5.
std::vector<float> twoVoiceTarget(const TestCorpus& fixture, std::uint32_t a, std::uint32_t b, int t,
                                  bool useMel)
{
    // The input at hop t mixes frame a+t at gain 1 with frame b+t at gain 0.5, so consecutive hops
    // move both voices one frame forward.
    std::vector<float> target;
    fixture.addFrame(target, a + t, 1.0f, useMel);
    fixture.addFrame(target, b + t, 0.5f, useMel);
    return target;
}

TEST(ParticleFilter, RefusedHopsChangeNothingAndDrawNothing)
{
    // Two files of 12 and 9 frames; muting both gives an enabled set that admits no frame.
    const TestCorpus fixture = quorin_test::makeTestCorpus({12, 9});
    const auto noFrames = fixture.withMuted({1, 1});
    const EngineParams params = smallParams();
    const int dim = fixture.numMels();
    const std::vector<float> target = twoVoiceTarget(fixture, 0, 12, 0, true);

    enum class Setup { NoCorpus, NoEnabledSet, EmptyEnabledSet, Running };
    struct Case {
        const char* name;
        Setup setup;
        int dim;
        bool useMel;
    };
    // Each case leaves the filter in a state where the next step must be refused, either before
    // any hop or in the middle of a run.
    const Case cases[] = {
        {"without a corpus", Setup::NoCorpus, dim, true},
        {"without an enabled set", Setup::NoEnabledSet, dim, true},
        {"with an empty enabled set", Setup::EmptyEnabledSet, dim, true},
        {"with dim 0", Setup::Running, 0, true},
        {"with a negative dim", Setup::Running, -4, true},
        {"with dim above maxDim", Setup::Running, fixture.maxDim() + 1, false},
        // maxDim admits it, but the corpus' mel rows are shorter.
        {"with dim above the corpus rows", Setup::Running, fixture.numMels() + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Running performs one ordinary hop first, so the refusal is tested on a filter that
        // already has a population.
        const auto prepare = [&](ParticleFilter& filter) {
            ChosenSet out;
            switch (c.setup) {
            case Setup::NoCorpus:
                break;
            case Setup::NoEnabledSet:
                filter.setCorpus(fixture.corpus.get(), nullptr);
                break;
            case Setup::EmptyEnabledSet:
                filter.setCorpus(fixture.corpus.get(), noFrames.get());
                break;
            case Setup::Running:
                filter.setCorpus(fixture.corpus.get(), fixture.all.get());
                // This hop uses the valid dim, not c.dim; only the step at the marked refusal uses
                // the case's value.
                filter.step(target.data(), dim, params, out);
                break;
            }
        };
        // proceed gives both filters the full corpus and then three valid hops, so any state the
        // refusal touched would show up in their results.
        const auto proceed = [&](ParticleFilter& filter, ChosenSet& out) {
            if (c.setup != Setup::Running)
                filter.setCorpus(fixture.corpus.get(), fixture.all.get());
            for (int hop = 0; hop < 3; ++hop)
                filter.step(target.data(), dim, params, out);
        };

        // twin goes through the same preparation but skips the refused hop; equal later hops prove
        // the refusal changed no state and drew no random numbers.
        ParticleFilter refused(fixture.maxDim(), nullptr);
        ParticleFilter twin(fixture.maxDim(), nullptr);
        prepare(refused);
        prepare(twin);

        ChosenSet out;
        // A nonzero starting count shows the refusal actively wrote 0 rather than leaving out
        // untouched.
        out.count = 7;
        EngineParams refusedParams = params;
        refusedParams.useMel = c.useMel;
        refusedParams.particles = 50; // would restart the particles if the hop ran
        refused.step(target.data(), c.dim, refusedParams, out);
        EXPECT_EQ(out.count, 0);

        ChosenSet outRefused;
        ChosenSet outTwin;
        proceed(refused, outRefused);
        proceed(twin, outTwin);
        expectSameHop(refused, outRefused, twin, outTwin);
    }
}

TEST(ParticleFilter, ReconfigurationRestartsOnlyForShapeChanges)
{
    const TestCorpus fixture = quorin_test::makeTestCorpus({30, 30});
    const int dim = fixture.numMels();
    struct Case {
        const char* name;
        // base shapes the parameters before the first configure; change is applied before the
        // second.
        std::function<void(EngineParams&)> base;
        std::function<void(EngineParams&)> change;
        // Added to dim for the second configure; -1 tests a change in column length alone.
        int dimChange;
        bool restarts;
        int voices;    // after the change
        int particles; // after the change
    };
    const auto none = [](EngineParams&) {};
    // The last four cases check clamping: polyphony is held to 1..16 and particles to 10..10000,
    // so asking for 0 after 1, or 20000 after 10000, leaves the shape as it was and must not
    // restart.
    const Case cases[] = {
        {"particle count", none, [](EngineParams& p) { p.particles = 300; }, 0, true, 3, 300},
        {"polyphony", none, [](EngineParams& p) { p.polyphony = 4; }, 0, true, 4, 200},
        {"linear columns", none, [](EngineParams& p) { p.useMel = false; }, 0, true, 3, 200},
        {"column length", none, none, -1, true, 3, 200},
        {"one-shot alone", none, [](EngineParams& p) { p.oneShot = true; }, 0, true, 3, 200},
        {"stickiness", none, [](EngineParams& p) { p.stickiness = 0.2f; }, 0, false, 3, 200},
        {"spectral weight", none, [](EngineParams& p) { p.spectWeight = 0.0f; }, 0, false, 3, 200},
        {"variation", none, [](EngineParams& p) { p.variation = 9; }, 0, false, 3, 200},
        {"amplitude weight", none, [](EngineParams& p) { p.ampWeight = 0.9f; }, 0, false, 3, 200},
        {"input decay", none, [](EngineParams& p) { p.inDecay = 0.7f; }, 0, false, 3, 200},
        {"polyphony 0 acts as 1", [](EngineParams& p) { p.polyphony = 1; },
         [](EngineParams& p) { p.polyphony = 0; }, 0, false, 1, 200},
        {"polyphony 17 acts as 16", [](EngineParams& p) { p.polyphony = 16; },
         [](EngineParams& p) { p.polyphony = 17; }, 0, false, 16, 200},
        {"5 particles act as 10", [](EngineParams& p) { p.particles = 10; },
         [](EngineParams& p) { p.particles = 5; }, 0, false, 3, 10},
        {"20000 particles act as 10000", [](EngineParams& p) { p.particles = 10000; },
         [](EngineParams& p) { p.particles = 20000; }, 0, false, 3, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParticleFilter filter(fixture.maxDim(), nullptr);
        filter.setCorpus(fixture.corpus.get(), fixture.all.get());
        EngineParams params = smallParams();
        c.base(params);
        filter.configure(params, dim);
        // The snapshot covers all 16 slots of each live particle, dead slots included, so a
        // restart that touched any of them would be noticed.
        const std::vector<std::uint32_t> before(filter.particles.begin(),
                                                filter.particles.begin() + filter.numParticles * 16);
        filter.weights[0] *= 3.0f; // a restart would make the weights uniform again
        // The tripled weight marks the population; a restart would replace it with a uniform
        // weight.
        const float firstWeight = filter.weights[0];

        c.change(params);
        // The second configure is where a restart must happen only for particle count, polyphony,
        // column kind, column length or one-shot.
        filter.configure(params, dim + c.dimChange);
        EXPECT_EQ(filter.numVoices, c.voices);
        EXPECT_EQ(filter.numParticles, c.particles);
        // The population survived only if every slot matches and the marked weight is still in
        // place.
        const bool samePopulation = std::equal(before.begin(), before.end(), filter.particles.begin()) &&
                                    filter.weights[0] == firstWeight;
        EXPECT_EQ(samePopulation, !c.restarts);
    }
}

TEST(ParticleFilter, StepAppliesTheConfigurationItself)
{
    const TestCorpus fixture = quorin_test::makeTestCorpus({30, 30});
    ParticleFilter filter(fixture.maxDim(), nullptr);
    filter.setCorpus(fixture.corpus.get(), fixture.all.get());
    EngineParams params = smallParams();
    // step must clamp on its own, like configure: 40 voices become 16 and 3 particles become 10.
    params.polyphony = 40;
    params.particles = 3;
    const std::vector<float> target = twoVoiceTarget(fixture, 0, 30, 0, true);
    ChosenSet out;
    filter.step(target.data(), fixture.numMels(), params, out);
    EXPECT_EQ(filter.numVoices, 16);
    EXPECT_EQ(filter.numParticles, 10);
    // A hop that ran sounds between one and numVoices entries.
    EXPECT_GT(out.count, 0);
    EXPECT_LE(out.count, 16);
}

TEST(ParticleFilter, ProposalAdvancesOrJumpsByStickiness)
{
    // One-shot mode draws jumps from the file starts only, so an advance and a jump can be told
    // apart: an advance lands on f + 1, a jump on a file start.
    const TestCorpus fixture = quorin_test::makeTestCorpus({5, 3, 4});
    // Files of 5, 3 and 4 frames start at 0, 5 and 8; the corpus holds 12 frames in all.
    const std::set<std::uint32_t> starts = {0, 5, 8};
    struct Case {
        const char* name;
        float stickiness;
        bool advances;
    };
    const Case cases[] = {
        {"stickiness 1", 1.0f, true},
        {"stickiness above 1 acts as 1", 7.0f, true},
        {"stickiness 0", 0.0f, false},
        {"stickiness below 0 acts as 0", -3.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParticleFilter filter(fixture.maxDim(), nullptr);
        filter.setCorpus(fixture.corpus.get(), fixture.all.get());
        EngineParams params = smallParams();
        params.particles = 40;
        params.polyphony = 4;
        params.oneShot = true;
        params.stickiness = c.stickiness;
        params.spectWeight = 0.0f; // frozen weights: no resampling reshuffles the particles
        const std::vector<float> target = twoVoiceTarget(fixture, 0, 5, 0, true);
        ChosenSet out;
        filter.configure(params, fixture.numMels());
        // configure before the loop means every hop, the first included, proposes from an existing
        // population.
        for (int hop = 0; hop < 6; ++hop) {
            const std::vector<std::uint32_t> before = liveSlots(filter);
            filter.step(target.data(), fixture.numMels(), params, out);
            const std::vector<std::uint32_t> after = liveSlots(filter);
            // Without resampling, slot s after the hop descends from slot s before it, so before
            // and after can be paired by index.
            ASSERT_EQ(filter.resampleCount, 0u);
            for (std::size_t s = 0; s < before.size(); ++s) {
                const std::uint32_t f = before[s];
                // An advance needs a next frame in the same file: f = 4 has no next because 5
                // starts the second file, and f = 11 is the corpus' last frame.
                const bool hasNext = f + 1 < 12 && !starts.contains(f + 1);
                // Stickiness 1, or more clamped to 1, must advance every slot that can advance;
                // stickiness 0, or less, must always jump; a slot at a file's end always jumps.
                if (c.advances && hasNext)
                    EXPECT_EQ(after[s], f + 1);
                else
                    EXPECT_TRUE(starts.contains(after[s])) << "frame " << f << " became " << after[s];
            }
        }
    }
}

TEST(ParticleFilter, DisablingAFileRedrawsExactlyItsLiveSlots)
{
    const TestCorpus fixture = quorin_test::makeTestCorpus({10, 10, 10});
    ParticleFilter filter(fixture.maxDim(), nullptr);
    filter.setCorpus(fixture.corpus.get(), fixture.all.get());
    const EngineParams params = smallParams();
    const std::vector<float> target = twoVoiceTarget(fixture, 0, 20, 0, true);
    ChosenSet out;
    filter.step(target.data(), fixture.numMels(), params, out);

    // The whole particle array is copied, dead slots and unused particles included, so untouched
    // slots can be checked too.
    const std::vector<std::uint32_t> before = filter.particles;
    const std::vector<float> weights = liveWeights(filter);
    // Muting file 1 disables the middle file, frames 10 to 19.
    const auto withoutMiddle = fixture.withMuted({0, 1});
    filter.setEnabledSet(withoutMiddle.get());

    const auto inMiddle = [](std::uint32_t f) { return f >= 10 && f < 20; };
    int redrawn = 0;
    // Every slot is scanned: only live slots holding a middle-file frame may change, and each of
    // them must land outside that file.
    for (int p = 0; p < ParticleFilter::kMaxParticles; ++p) {
        for (int j = 0; j < ParticleFilter::kMaxVoices; ++j) {
            const std::size_t s = static_cast<std::size_t>(p) * ParticleFilter::kMaxVoices + j;
            const bool live = p < filter.numParticles && j < filter.numVoices;
            if (live && inMiddle(before[s])) {
                EXPECT_FALSE(inMiddle(filter.particles[s]));
                ++redrawn;
            } else {
                EXPECT_EQ(filter.particles[s], before[s]);
            }
        }
    }
    // The first hop must have placed some slots in the middle file, or the check would be empty.
    EXPECT_GT(redrawn, 0);
    // Redrawing slots must leave the weights as they were.
    EXPECT_EQ(liveWeights(filter), weights);
}

TEST(ParticleFilter, WeightUpdateFallsBackAndResamples)
{
    const TestCorpus fixture = quorin_test::makeTestCorpus({20, 20});
    const std::vector<float> target = twoVoiceTarget(fixture, 2, 25, 0, true);
    const int dim = fixture.numMels();

    struct Case {
        const char* name;
        float spectWeight;
        std::function<void(ParticleFilter&)> arrange;
        bool resamples;
        bool uniformAfter;
    };
    // In each case the step either keeps the arranged weights or falls back to uniform ones; only
    // the steep case should resample.
    const Case cases[] = {
        // Only the best particle keeps weight, so the population collapses onto it.
        {"steep weighting", 1e30f, [](ParticleFilter&) {}, true, true},
        {"vanishing sum", 0.0f,
         [](ParticleFilter& f) { std::fill_n(f.weights.begin(), f.numParticles, 1e-35f); }, false, true},
        {"frozen weights", 0.0f,
         [](ParticleFilter& f) {
             // Weights (i + 1) / (n(n + 1) / 2) sum to 1: for n = 200 they run from 1/20100 up to
             // 200/20100, uneven but far from a collapse.
             for (int i = 0; i < f.numParticles; ++i)
                 f.weights[i] = static_cast<float>(i + 1) / (f.numParticles * (f.numParticles + 1) / 2);
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParticleFilter filter(fixture.maxDim(), nullptr);
        filter.setCorpus(fixture.corpus.get(), fixture.all.get());
        EngineParams params = smallParams();
        params.spectWeight = c.spectWeight;
        filter.configure(params, dim);
        // arrange runs after configure so that the hop begins from the weights it sets.
        c.arrange(filter);
        const std::vector<float> before = liveWeights(filter);
        ChosenSet out;
        filter.step(target.data(), dim, params, out);

        const float n = static_cast<float>(filter.numParticles);
        // resampleCount counts only this one hop, as the filter is fresh.
        EXPECT_EQ(filter.resampleCount, c.resamples ? 1u : 0u);
        if (c.uniformAfter) {
            for (float w : liveWeights(filter))
                EXPECT_EQ(w, 1.0f / n);
        } else {
            const std::vector<float> after = liveWeights(filter);
            for (std::size_t i = 0; i < after.size(); ++i)
                EXPECT_NEAR(after[i], before[i], 1e-6f * before[i]);
        }
        if (c.resamples) {
            // With all weight on one particle, the effective sample size recorded is exactly 1.
            EXPECT_EQ(filter.ess, 1.0f);
            // After collapsing, every particle copies the first, so slot s equals slot s %
            // numVoices of particle 0.
            const std::vector<std::uint32_t> slots = liveSlots(filter);
            for (std::size_t s = 0; s < slots.size(); ++s)
                EXPECT_EQ(slots[s], slots[s % filter.numVoices]);
        } else {
            // Without a collapse, the effective sample size must not drop below a tenth of the
            // population.
            EXPECT_GE(filter.ess, 0.1f * n);
        }
    }
}

TEST(ParticleFilter, SystematicResamplingCopiesParticlesByWeight)
{
    const TestCorpus fixture = quorin_test::makeTestCorpus({20, 20});
    ParticleFilter filter(fixture.maxDim(), nullptr);
    filter.setCorpus(fixture.corpus.get(), fixture.all.get());
    EngineParams params = smallParams();
    params.particles = 40;
    params.polyphony = 1;
    filter.configure(params, fixture.numMels());
    // Slot 0 of particle i holds frame i, so each copy shows which parent it came from; with
    // polyphony 1 only slot 0 is live.
    for (int i = 0; i < 40; ++i)
        filter.particles[static_cast<std::size_t>(i) * 16] = static_cast<std::uint32_t>(i);
    std::fill_n(filter.weights.begin(), 40, 0.0f);
    filter.weights[3] = 0.25f;
    filter.weights[7] = 0.75f;

    // Weights 0.25 and 0.75 over 40 particles give 10 copies of particle 3 and 30 of particle 7,
    // and copies come out in parent order.
    filter.resampleParticles();
    const std::vector<std::uint32_t> slots = liveSlots(filter);
    EXPECT_EQ(std::count(slots.begin(), slots.end(), 3u), 10);
    EXPECT_EQ(std::count(slots.begin(), slots.end(), 7u), 30);
    EXPECT_TRUE(std::is_sorted(slots.begin(), slots.end()));
    for (float w : liveWeights(filter))
        EXPECT_EQ(w, 1.0f / 40.0f);
    EXPECT_EQ(filter.resampleCount, 1u);
}

TEST(ParticleFilter, EqualSeedsGiveEqualHopsWithAndWithoutThePool)
{
    const TestCorpus fixture = quorin_test::makeTestCorpus({25, 30, 20}, 16, 3, {4, 31, 32});
    quorin::ThreadPool pool(3, quorin::ThreadPool::Priority::Normal);
    auto serial = std::make_unique<ParticleFilter>(fixture.maxDim(), nullptr);
    auto parallel = std::make_unique<ParticleFilter>(fixture.maxDim(), &pool);
    // Both filters get the same seed and corpus, so any difference must come from running hops on
    // the pool.
    for (ParticleFilter* filter : {serial.get(), parallel.get()}) {
        filter->setSeed(0x5eed);
        filter->setCorpus(fixture.corpus.get(), fixture.all.get());
    }
    for (int hop = 0; hop < 16; ++hop) {
        SCOPED_TRACE("hop " + std::to_string(hop));
        // Switching columns at hop 8 and polyphony at hop 4 forces restarts mid-run, so both paths
        // must also agree across reconfigurations.
        const bool useMel = hop < 8;
        EngineParams params = smallParams(useMel);
        params.polyphony = hop < 4 ? 3 : 6;
        // Offsets 0 to 9 keep frame 1+t inside the first 25-frame file and 26+t inside the second.
        const std::vector<float> target = twoVoiceTarget(fixture, 1, 26, hop % 10, useMel);
        const int dim = useMel ? fixture.numMels() : fixture.numBins();
        ChosenSet outSerial;
        ChosenSet outParallel;
        serial->step(target.data(), dim, params, outSerial);
        parallel->step(target.data(), dim, params, outParallel);
        ASSERT_GT(outSerial.count, 0);
        // Each hop must match in chosen frames, gains, live slots, weights and lastKl.
        expectSameHop(*serial, outSerial, *parallel, outParallel);
    }
}

// A hop scores each distinct particle once and gives its copies the same cost: the costs must be
// exactly those of scoring every particle on its own.
TEST(ParticleFilter, CopiesOfAParticleShareItsCostExactly)
{
    const TestCorpus fixture = quorin_test::makeTestCorpus({25, 30, 20}, 16, 3, {4, 31, 32});
    for (const bool useMel : {true, false}) {
        SCOPED_TRACE(useMel ? "mel" : "linear");
        ParticleFilter grouped(fixture.maxDim(), nullptr);
        ParticleFilter alone(fixture.maxDim(), nullptr);
        EngineParams params = smallParams(useMel);
        params.spectWeight = 1e30f; // collapse: every hop resamples, leaving many copies
        params.stickiness = 1.0f;   // copies stay copies while their voices advance
        const int dim = useMel ? fixture.numMels() : fixture.numBins();
        ChosenSet out;
        // Both filters follow the same seed and inputs through three hops, so they hold the same
        // population before the compared hop.
        for (ParticleFilter* filter : {&grouped, &alone}) {
            filter->setCorpus(fixture.corpus.get(), fixture.all.get());
            for (int hop = 0; hop < 3; ++hop) {
                const std::vector<float> target = twoVoiceTarget(fixture, 1, 26, hop, useMel);
                filter->step(target.data(), dim, params, out);
            }
        }
        const std::vector<float> target = twoVoiceTarget(fixture, 1, 26, 3, useMel);
        grouped.step(target.data(), dim, params, out);
        // alone runs each chunk of the hop directly, scoring every particle on its own, while
        // grouped.step scores each distinct particle once.
        for (int c = 0; c < ParticleFilter::kNumChunks; ++c)
            alone.processChunk(c, target.data(), params.stickiness);

        // More than half the particles must be copies, or sharing costs between copies would
        // hardly be exercised.
        EXPECT_LT(grouped.distinctParticles, grouped.numParticles / 2);
        EXPECT_EQ(liveSlots(grouped), liveSlots(alone));
        // Costs are compared bit for bit over the live particles.
        EXPECT_EQ(std::memcmp(grouped.costs.data(), alone.costs.data(), sizeof(float) * grouped.numParticles),
                  0);
    }
}

// Particles that hold a frame whose stored values are infinite must not silence the hops: every hop
// sounds with finite gains, whether the weights move or are frozen.
TEST(ParticleFilter, AnInfiniteFrameNeverSilencesAHop)
{
    constexpr std::uint32_t kExtreme = 8;
    const TestCorpus fixture =
        quorin_test::withInfiniteFrame(quorin_test::makeTestCorpus({25, 30}), kExtreme);
    for (const bool useMel : {true, false}) {
        for (const float spectWeight : {10.0f, 0.0f}) {
            SCOPED_TRACE(std::string(useMel ? "mel" : "linear") + " spectWeight " +
                         std::to_string(spectWeight));
            ParticleFilter filter(fixture.maxDim(), nullptr);
            filter.setCorpus(fixture.corpus.get(), fixture.all.get());
            EngineParams params = smallParams(useMel);
            params.spectWeight = spectWeight;
            const int dim = useMel ? fixture.numMels() : fixture.numBins();
            int hopsHoldingIt = 0;
            // For the first 7 hops voice a plays frames 1 to 7; from then on it plays 9 to 15,
            // passing on either side of frame 8.
            for (int hop = 0; hop < 20; ++hop) {
                // Input that plays on through the extreme frame's file, around it.
                const std::vector<float> target =
                    twoVoiceTarget(fixture, hop < 7 ? 1 : 9, 26, hop % 7, useMel);
                ChosenSet out;
                filter.step(target.data(), dim, params, out);
                // A hop must sound even while particles hold the extreme frame.
                ASSERT_GT(out.count, 0) << "hop " << hop;
                float total = 0.0f;
                for (int i = 0; i < out.count; ++i) {
                    ASSERT_TRUE(std::isfinite(out.entries[i].gain)) << "hop " << hop;
                    total += out.entries[i].gain;
                }
                // The total gain must be positive, not just finite, so a hop of all-zero gains
                // also fails.
                EXPECT_GT(total, 0.0f) << "hop " << hop;
                const std::vector<std::uint32_t> slots = liveSlots(filter);
                // Counts the hops whose live slots include the extreme frame.
                hopsHoldingIt += std::count(slots.begin(), slots.end(), kExtreme) > 0 ? 1 : 0;
                for (int p = 0; p < filter.numParticles; ++p)
                    ASSERT_TRUE(std::isfinite(filter.weights[p])) << "hop " << hop;
            }
            EXPECT_GT(hopsHoldingIt, 0); // the fixture did reach the extreme frame
        }
    }
}

TEST(ParticleFilter, RestartsWithTheSameSeedDiffer)
{
    const TestCorpus fixture = quorin_test::makeTestCorpus({25, 30});
    ParticleFilter filter(fixture.maxDim(), nullptr);
    filter.setCorpus(fixture.corpus.get(), fixture.all.get());
    filter.configure(smallParams(), fixture.numMels());
    const std::vector<std::uint32_t> first = liveSlots(filter);
    // reset draws a new population from the continuing random stream, so it must differ from the
    // first draw.
    filter.reset();
    EXPECT_NE(liveSlots(filter), first);

    // A new filter with the same default seed repeats the first draw, so the difference above
    // comes from the stream and not from the seed.
    ParticleFilter again(fixture.maxDim(), nullptr);
    again.setCorpus(fixture.corpus.get(), fixture.all.get());
    again.configure(smallParams(), fixture.numMels());
    EXPECT_EQ(liveSlots(again), first);
}

TEST(ParticleFilter, HopsNeverAllocate)
{
    const TestCorpus fixture = quorin_test::makeTestCorpus({40, 30, 30});
    // Muting file 1 gives a smaller enabled set, which is switched to inside the counted scope.
    const auto fewer = fixture.withMuted({1});
    quorin::ThreadPool pool(2, quorin::ThreadPool::Priority::Normal);
    for (quorin::ThreadPool* hopPool : {static_cast<quorin::ThreadPool*>(nullptr), &pool}) {
        SCOPED_TRACE(hopPool == nullptr ? "serial" : "pool");
        ParticleFilter filter(fixture.maxDim(), hopPool);
        filter.setCorpus(fixture.corpus.get(), fixture.all.get());
        std::vector<float> melTarget = twoVoiceTarget(fixture, 3, 50, 0, true);
        std::vector<float> binTarget = twoVoiceTarget(fixture, 3, 50, 0, false);
        // The settings cover the largest shape, linear columns, one-shot mode and a collapse, and
        // each is a change that restarts the population.
        std::vector<EngineParams> settings(5, smallParams());
        settings[1].particles = 10000;
        settings[1].polyphony = 16;
        settings[2].useMel = false;
        settings[3].oneShot = true;
        settings[4].spectWeight = 1e30f; // collapse: resampling every hop

        // The targets and settings are built before the scope opens, so only the filter's own
        // calls are counted.
        quorin_test::AllocationScope scope;
        ChosenSet out;
        // Each setting is stepped twice: the first hop applies the new shape and the second runs
        // on it steadily.
        for (const EngineParams& params : settings) {
            const std::vector<float>& target = params.useMel ? melTarget : binTarget;
            const int dim = params.useMel ? fixture.numMels() : fixture.numBins();
            filter.step(target.data(), dim, params, out);
            filter.step(target.data(), dim, params, out);
        }
        filter.setEnabledSet(fewer.get());
        filter.reset();
        filter.step(melTarget.data(), fixture.numMels(), settings[0], out);
        EXPECT_EQ(scope.count(), 0u);
        // Confirms that the collapse setting really resampled inside the scope.
        EXPECT_GT(filter.resampleCount, 0u);
    }
}

TEST(ParticleFilter, FindsTheFramesThatBuiltTheInput)
{
    // Two voices play through two files; after a few hops the filter must choose exactly their
    // frames, with gains near the ones they were mixed at.
    const TestCorpus fixture = quorin_test::makeTestCorpus({40, 40, 40, 40}, 16, 7);
    // Frame 5 lies in the first 40-frame file and frame 83 in the third; after 29 hops they reach
    // 34 and 112, still inside their files.
    const std::uint32_t a = 5;
    const std::uint32_t b = 83;
    for (bool useMel : {true, false}) {
        SCOPED_TRACE(useMel ? "mel" : "linear");
        ParticleFilter filter(fixture.maxDim(), nullptr);
        filter.setCorpus(fixture.corpus.get(), fixture.all.get());
        EngineParams params;
        params.polyphony = 2;
        params.useMel = useMel;
        const int dim = useMel ? fixture.numMels() : fixture.numBins();
        int tracked = 0;
        for (int t = 0; t < 30; ++t) {
            const std::vector<float> target = twoVoiceTarget(fixture, a, b, t, useMel);
            ChosenSet out;
            filter.step(target.data(), dim, params, out);
            // The first 15 hops let the filter lock on; only hops 15 to 29 are checked.
            if (t < 15)
                continue;
            ASSERT_EQ(out.count, 2) << "hop " << t;
            const std::set<std::uint32_t> chosen = {out.entries[0].frame, out.entries[1].frame};
            // A missed pair skips the gain checks, but the count below still fails unless all 15
            // checked hops choose both frames.
            if (chosen != std::set<std::uint32_t>{a + t, b + t})
                continue;
            ++tracked;
            for (int i = 0; i < 2; ++i)
                EXPECT_NEAR(out.entries[i].gain, out.entries[i].frame == a + t ? 1.0f : 0.5f, 0.1f)
                    << "hop " << t;
        }
        // All 15 checked hops must have chosen exactly the two frames that built the input.
        EXPECT_EQ(tracked, 15);
    }
}

} // namespace
