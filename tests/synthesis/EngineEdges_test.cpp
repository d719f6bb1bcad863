// The engine's calls as outside callers (the processor, and through it any host) may make them: bad
// preparations, re-preparations, offline renders of any length and enabled sets of another corpus.
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using quorin::Engine;
using quorin_test::configFor;

// Any nonzero sample counts as sound, so only an all-zero render is silent.
bool anySound(const std::vector<float>& x)
{
    return std::any_of(x.begin(), x.end(), [](float v) { return v != 0.0f; });
}

TEST(EngineEdges, APreparationThatCannotBeMadeLeavesTheEngineUnpreparedAndKeepsItsCorpus)
{
    // Each case pairs a trace name with one change that spoils an otherwise valid configuration.
    struct Case {
        std::string name;
        std::function<void(Engine::Config&)> spoil;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"rate NaN", [](auto& c) { c.hostSampleRate = std::numeric_limits<double>::quiet_NaN(); }},
        {"rate infinite", [inf](auto& c) { c.hostSampleRate = inf; }},
        {"rate 0", [](auto& c) { c.hostSampleRate = 0.0; }},
        {"rate negative", [](auto& c) { c.hostSampleRate = -48000.0; }},
        {"rate beyond any host", [](auto& c) { c.hostSampleRate = 1e12; }},
        {"rate rounding to 0", [](auto& c) { c.hostSampleRate = 0.25; }},
        {"block 0", [](auto& c) { c.maxBlockSize = 0; }},
        {"block negative", [](auto& c) { c.maxBlockSize = -512; }},
        {"block beyond any host", [](auto& c) { c.maxBlockSize = std::numeric_limits<std::int32_t>::max(); }},
        {"analysis rate 0", [](auto& c) { c.analysis.sampleRate = 0; }},
        {"analysis window 0", [](auto& c) { c.analysis.windowSize = 0; }},
        {"transform not a power of two", [](auto& c) { c.analysis.fftSize = 1000; }},
    };
    // The same corpus is shared by every case, while each case builds its own engine, so the
    // pointer check after re-preparing is exact.
    auto corpus = quorin_test::toneCorpus(2);
    const std::vector<float> tones = quorin_test::changingTones(16000, 0.5, 51);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine;
        quorin_test::startOn(engine, corpus);
        // Rendering first means the failed prepare hits an engine that is already running on the
        // corpus, not a blank one.
        quorin_test::renderLive(engine, tones); // takes the corpus
        Engine::Config bad = configFor(16000, 512);
        c.spoil(bad);
        EXPECT_FALSE(engine.prepare(bad));
        EXPECT_FALSE(engine.isPrepared());
        EXPECT_EQ(engine.latency, 0);
        EXPECT_EQ(engine.pushInput(tones.data(), 512), 0);
        EXPECT_FALSE(engine.hopReady());
        // A budget of 1 << 30 hops is effectively unlimited, yet an unprepared engine must still
        // run none.
        EXPECT_EQ(engine.processHops(1 << 30), 0);
        int missing = -1;
        // pullMono fills its buffer with -1 before the pull, so equality with zeros proves the
        // unprepared engine wrote silence. It also reports 0 samples missing.
        EXPECT_EQ(quorin_test::pullMono(engine, 256, &missing), std::vector<float>(256, 0.0f));
        EXPECT_EQ(missing, 0);
        quorin::ParticleSnapshot snapshot;
        EXPECT_FALSE(engine.copyParticleSnapshot(snapshot));

        // A valid preparation afterwards must bring the engine back with the corpus it held before
        // the failure.
        ASSERT_TRUE(engine.prepare(configFor(16000, 512)));
        EXPECT_EQ(engine.currentCorpus(), corpus);
        EXPECT_TRUE(anySound(quorin_test::renderLive(engine, tones)));
    }
}

TEST(EngineEdges, ARePreparationKeepsTheCurrentCorpus)
{
    auto corpus = quorin_test::toneCorpus(2);
    const std::vector<float> tones = quorin_test::changingTones(16000, 1.0, 52);
    Engine again;
    quorin_test::startOn(again, corpus);
    quorin_test::renderLive(again, quorin_test::changingTones(16000, 0.5, 53));
    // Re-prepares with a different block size (256) after the engine has already rendered audio.
    ASSERT_TRUE(again.prepare(configFor(16000, 256)));

    // A new engine that is given the same corpus after the same preparation.
    Engine fresh;
    ASSERT_TRUE(fresh.prepare(configFor(16000, 256)));
    ASSERT_TRUE(fresh.setCorpus(corpus, quorin_test::enableAll(*corpus)));
    // Uses the same particle count as startOn, so the two engines differ only in their history.
    fresh.particles = 200;

    const std::vector<float> output = quorin_test::renderLive(again, tones);
    EXPECT_TRUE(anySound(output));
    // A sample-for-sample match means nothing from the earlier render carries over into the
    // re-prepared engine's output.
    EXPECT_EQ(output, quorin_test::renderLive(fresh, tones));
    EXPECT_EQ(again.currentCorpus(), corpus);
}

TEST(EngineEdges, OfflineRendersLongerThanTheRingsComeOutWhole)
{
    auto corpus = quorin_test::toneCorpus(2);
    // Ten seconds: more than the four seconds of input and of output the rings hold.
    const std::vector<float> tones = quorin_test::changingTones(16000, 10.0, 54);
    Engine offline;
    quorin_test::startOn(offline, corpus);
    std::vector<float> output(tones.size(), -1.0f);
    float* channels[] = {output.data()};
    // A single call covers all 160000 samples, far beyond the rings, and must return 0.
    EXPECT_EQ(offline.processOffline(tones.data(), channels, static_cast<int>(tones.size())), 0);

    Engine live;
    quorin_test::startOn(live, corpus);
    const std::vector<float> expected = quorin_test::renderLive(live, tones);
    EXPECT_EQ(output, expected);
    // The last second must still sound, showing that the end of the input was rendered rather than
    // cut off.
    EXPECT_TRUE(anySound(std::vector<float>(output.end() - 16000, output.end())));

    // One pull longer than the output ring gives what is rendered, then silence it counts as missing,
    // exactly as many short pulls would.
    constexpr int kLongPull = 300000;
    int missing = -1;
    const std::vector<float> tail = quorin_test::pullMono(offline, kLongPull, &missing);
    std::vector<float> expectedTail;
    int expectedMissing = 0;
    // 300000 is a multiple of 500, so exactly 600 short pulls cover the same span as the long
    // pull.
    for (int pulled = 0; pulled < kLongPull; pulled += 500) {
        int piece = 0;
        const std::vector<float> block = quorin_test::pullMono(live, 500, &piece);
        expectedTail.insert(expectedTail.end(), block.begin(), block.end());
        expectedMissing += piece;
    }
    EXPECT_EQ(tail, expectedTail);
    EXPECT_EQ(missing, expectedMissing);
    // Fewer than a latency's worth of rendered samples remain to be pulled, so nearly all of the
    // long pull is counted as missing.
    EXPECT_GT(missing, kLongPull - static_cast<int>(offline.latency.load()));
}

TEST(EngineEdges, AnEnabledSetOfAnotherCorpusIsRefused)
{
    auto corpus = quorin_test::toneCorpus(1);
    auto larger = quorin_test::toneCorpus(3);
    // This enabled set is sized for a three-file corpus, not for the one-file corpus the engine
    // gets.
    auto foreign = quorin_test::enableAll(*larger);
    Engine engine;
    ASSERT_TRUE(engine.prepare(configFor(16000, 512)));
    // The refused set also leaves the engine without any corpus, as the next check shows.
    EXPECT_FALSE(engine.setCorpus(corpus, foreign));
    EXPECT_EQ(engine.currentCorpus(), nullptr);
    ASSERT_TRUE(engine.setCorpus(corpus, quorin_test::enableAll(*corpus)));
    // The existing all-enabled set stays in place. The frame check at the end confirms that only
    // frames of the one-file corpus are ever chosen.
    EXPECT_FALSE(engine.setEnabledSet(foreign));
    engine.particles = 200;
    std::vector<std::uint32_t> chosen;
    engine.hopObserver = [&](std::int64_t, const quorin::ChosenSet& set) {
        // Collects every chosen frame from every hop of both renders.
        for (int i = 0; i < set.count; ++i)
            chosen.push_back(set.entries[static_cast<std::size_t>(i)].frame);
    };
    quorin_test::renderLive(engine, quorin_test::changingTones(16000, 0.5, 55));
    EXPECT_FALSE(engine.setEnabledSet(foreign)); // nor once the corpus is taken
    quorin_test::renderLive(engine, quorin_test::changingTones(16000, 0.5, 56));
    ASSERT_FALSE(chosen.empty());
    // Every frame index must fall inside the one-file corpus, whatever the larger set enabled.
    for (std::uint32_t frame : chosen)
        ASSERT_LT(frame, corpus->frames.size());
}

} // namespace
