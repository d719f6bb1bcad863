/*
 * Checks the engine's public contract one behaviour at a time, mostly on a single thread that
 * plays host, hop thread and loader in turn. Each test prepares an engine through the fixture's
 * configFor or startOn, feeds it with push, runs processHops and reads what pullMono or pullOutput
 * returns. Counters such as latency, underruns, vizHop, level and particleCap are compared against
 * numbers traced from the hop size of 384 samples and the 768-sample window at 16 kHz. Tests that
 * need to see inside a hop install hopObserver or replace clock with a controllable counter. A few
 * run a second thread to check snapshot copying and the floating-point mode seen by hops.
 */
#include "synthesis/Engine.h"

#include "AllocationCounter.h"
#include "EngineFixture.h"
#include "LockCounter.h"
#include "analysis/FlushDenormals.h"
#include "analysis/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

namespace {

using quorin::Engine;

using quorin_test::configFor;
using quorin_test::pullMono;
using quorin_test::push;
using quorin_test::startOn;
using quorin_test::toneCorpus;

// An engine on a one-file corpus that records how many frames each hop chose.
struct CountingRig {
    // One file only, so any nonzero count means the filter chose frames and a zero count means it
    // chose none.
    std::shared_ptr<const quorin::Corpus> corpus = toneCorpus(1);
    Engine engine;
    std::vector<std::int32_t> counts;

    CountingRig()
    {
        startOn(engine, corpus);
        // The observer captures this, so a copied or moved rig would still push into the original
        // object's counts; the tests only ever use a rig in place.
        engine.hopObserver = [this](std::int64_t, const quorin::ChosenSet& chosen) {
            counts.push_back(chosen.count);
        };
    }
};

// Every call must be callable before prepare: input is refused, no hop is ever ready, and outputs
// are overwritten with zeros rather than left at their 1.0 fill.
TEST(Engine, BeforePrepareEverythingIsSilentAndHarmless)
{
    Engine engine;
    const std::vector<float> input(600, 0.5f);
    engine.setInputFilters(500, 1000);
    EXPECT_EQ(engine.pushInput(input.data(), 600), 0);
    EXPECT_FALSE(engine.hopReady());
    EXPECT_EQ(engine.processHops(1 << 30), 0);
    std::vector<float> left(64, 1.0f), right(64, 1.0f);
    float* out[] = {left.data(), right.data()};
    EXPECT_EQ(engine.pullOutput(out, 64), 0);
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
    EXPECT_EQ(right, std::vector<float>(64, 0.0f));
    EXPECT_EQ(engine.underruns, 0);
    quorin::ParticleSnapshot snapshot;
    EXPECT_FALSE(engine.copyParticleSnapshot(snapshot));
    EXPECT_FALSE(engine.isPrepared());
}

TEST(Engine, LatencyCoversTheBlockTheWindowAndTheConverterLookAhead)
{
    struct Case {
        double hostRate;
        int maxBlock;
        int internalBlock;
        std::int64_t latency;
    };
    // At 48 kHz an announced block of 512 gives the same latency as one of 2048, so the smaller
    // announcement does not lower it.
    const Case cases[] = {
        {44100, 2048, 2048, 4210}, {48000, 2048, 2048, 4400}, {16000, 2048, 2048, 2816},
        {48000, 512, 2048, 4400},  {44100, 4096, 1024, 6258}, {16000, 512, 2048, 2816},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hostRate << "/" << c.maxBlock << "/" << c.internalBlock);
        Engine engine;
        Engine::Config config = configFor(c.hostRate, c.maxBlock);
        config.internalBlockSize = c.internalBlock;
        engine.prepare(config);
        EXPECT_EQ(engine.latency, c.latency);
    }
}

TEST(Engine, HopsBecomeReadyAfterAWindowAndThenEveryHop)
{
    struct Case {
        double hostRate;
        int firstReady; // host samples that complete the first 768-sample analysis window
        int perHop;     // host samples per further hop
    };
    // At 48 kHz the converter needs its 48-sample look-ahead beyond the window's last input sample.
    for (const Case& c : {Case{16000, 768, 384}, Case{48000, 767 * 3 + 48 + 1, 384 * 3}}) {
        // At 48 kHz the engine works at a third of the host rate, so one hop of 384 costs 1152
        // host samples and the first window needs 767 * 3 + 1 samples plus the look-ahead, 2350 in
        // all.
        SCOPED_TRACE(c.hostRate);
        Engine engine;
        engine.prepare(configFor(c.hostRate, 512));
        const std::vector<float> one(1, 0.0f);
        const std::vector<float> before(static_cast<std::size_t>(c.firstReady - 1), 0.0f);
        push(engine, before);
        EXPECT_FALSE(engine.hopReady());
        EXPECT_EQ(engine.processHops(1 << 30), 0);
        push(engine, one);
        EXPECT_TRUE(engine.hopReady());
        EXPECT_EQ(engine.processHops(1 << 30), 1);
        EXPECT_FALSE(engine.hopReady());
        // One sample short of the next hop must still report nothing ready; the single extra
        // sample then completes it.
        push(engine, std::vector<float>(static_cast<std::size_t>(c.perHop - 1), 0.0f));
        EXPECT_FALSE(engine.hopReady());
        push(engine, one);
        EXPECT_TRUE(engine.hopReady());
        // A further full hop queues a second one, so two hops wait: maxHops of 1 runs one, 0 runs
        // none, and the unlimited call runs the last.
        push(engine, std::vector<float>(static_cast<std::size_t>(c.perHop), 0.0f));
        EXPECT_EQ(engine.processHops(1), 1); // maxHops limits a call
        EXPECT_EQ(engine.processHops(0), 0);
        EXPECT_EQ(engine.processHops(1 << 30), 1);
    }
}

TEST(Engine, OutputIsSilentForTheLatencyThenMissingSamplesAreCounted)
{
    Engine engine;
    engine.prepare(configFor(16000, 512));
    ASSERT_EQ(engine.latency, 2816);
    int missing = -1;
    // Pulls the latency in blocks of 512 with a shorter last block, 5 * 512 + 256 = 2816, all of
    // it zeros that are not counted as missing.
    for (int pulled = 0; pulled < 2816; pulled += 512) {
        const std::vector<float> out = pullMono(engine, std::min(512, 2816 - pulled), &missing);
        EXPECT_EQ(missing, 0);
        for (float v : out)
            ASSERT_EQ(v, 0.0f);
    }
    EXPECT_EQ(engine.underruns, 0);

    // The read position passes the frontier at 2816 with no hop run, so all 100 samples are
    // missing and one underrun is counted.
    std::vector<float> out = pullMono(engine, 100, &missing);
    EXPECT_EQ(missing, 100);
    EXPECT_EQ(out, std::vector<float>(100, 0.0f));
    EXPECT_EQ(engine.underruns, 1);
    EXPECT_EQ(engine.missingSamples, 100);

    // One hop moves the frontier to 384 + 2816 = 3200; the read position is at 2916.
    push(engine, std::vector<float>(768, 0.0f));
    ASSERT_EQ(engine.processHops(1 << 30), 1);
    // Reading 400 from 2916 reaches 3316, which is 116 beyond the frontier of 3200: a second
    // underrun, and 100 + 116 = 216 missing in total.
    out = pullMono(engine, 400, &missing);
    EXPECT_EQ(missing, 116);
    EXPECT_EQ(engine.underruns, 2);
    EXPECT_EQ(engine.missingSamples, 216);

    // Reset clears both counters and the read position, so the next 2816 samples are again the
    // silent latency with nothing missing.
    engine.reset();
    EXPECT_EQ(engine.underruns, 0);
    EXPECT_EQ(engine.missingSamples, 0);
    pullMono(engine, 2816, &missing);
    EXPECT_EQ(missing, 0);
}

TEST(Engine, AfterAResetAnEngineRendersExactlyWhatAFreshOneDoes)
{
    const auto corpus = toneCorpus(3);
    const std::vector<float> input = quorin_test::changingTones(16000, 1.5, 31);
    Engine fresh;
    startOn(fresh, corpus);
    // The reference rendering comes from an engine that has done nothing but start on the corpus.
    const std::vector<float> expected = quorin_test::renderLive(fresh, input);

    // Another run first leaves rings, particles, history and a lowered particle cap behind.
    Engine used;
    startOn(used, corpus);
    quorin_test::renderLive(used, quorin_test::changingTones(16000, 1.0, 32));
    // Raises the underrun count by hand so that the reset is shown to clear a counter it did not
    // raise itself.
    used.underruns.fetch_add(3);
    push(used, std::vector<float>(384, 0.25f));
    ASSERT_EQ(used.processHops(1 << 30), 1);
    ASSERT_LT(used.particleCap, Engine::kMaxParticles);
    used.reset();
    EXPECT_EQ(used.particleCap, Engine::kMaxParticles);
    // Bit-for-bit equality: any ring, particle, history or cap state surviving reset would change
    // the samples.
    EXPECT_EQ(quorin_test::renderLive(used, input), expected);
    // The comparison is not one of silences.
    EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 0.01f);
}

TEST(Engine, SilenceChoosesNothingWhileCountersAndSnapshotAdvance)
{
    CountingRig rig;
    Engine& engine = rig.engine;
    const std::vector<std::int32_t>& counts = rig.counts;

    push(engine, quorin_test::changingTones(16000, 0.25, 7));
    const int loudHops = engine.processHops(1 << 30);
    // One second of zeros at 16 kHz is about 41 further hops of 384, comfortably over the 30 the
    // checks below need.
    push(engine, std::vector<float>(16000, 0.0f));
    const int silentHops = engine.processHops(1 << 30);
    ASSERT_GT(loudHops, 5);
    ASSERT_GT(silentHops, 30);
    EXPECT_GT(counts.front(), 0);
    // Only the last 30 hops are checked, as the first silent hops still have tone in their
    // windows.
    for (std::size_t i = counts.size() - 30; i < counts.size(); ++i)
        EXPECT_EQ(counts[i], 0) << i;

    const std::int64_t hops = loudHops + silentHops;
    EXPECT_EQ(engine.vizHop, hops);
    EXPECT_EQ(engine.chosenCount, 0);
    EXPECT_LT(engine.level, 0.001f);
    quorin::ParticleSnapshot snapshot;
    ASSERT_TRUE(engine.copyParticleSnapshot(snapshot));
    EXPECT_EQ(snapshot.hop, hops);
    // The frontier kept pace: the whole stream up to the last hop's grains comes out without underrun.
    int missing = -1;
    // Pulling exactly up to the frontier left by the last hop, hops * 384 + latency, must find
    // every sample present.
    pullMono(engine, static_cast<int>(hops * 384 + engine.latency), &missing);
    EXPECT_EQ(missing, 0);
}

TEST(Engine, DecayHoldsTheLevelAndHalvesItUntilTheGateCloses)
{
    auto corpus = toneCorpus(1);
    Engine engine;
    startOn(engine, corpus);
    // A decay of 0.5 means each hop keeps half of the previous level once the input is silent.
    engine.inDecay = 0.5f;
    struct HopRecord {
        float level;
        std::int32_t count;
    };
    std::vector<HopRecord> records;
    engine.hopObserver = [&](std::int64_t, const quorin::ChosenSet& chosen) {
        records.push_back({engine.level.load(), chosen.count});
    };
    push(engine, quorin_test::sine(16000, 0.2, 440.0));
    push(engine, std::vector<float>(16000, 0.0f));
    engine.processHops(1 << 30);

    // Once the windows hold only silence, each hop keeps half of the previous level.
    const std::size_t silentFrom = 9; // 9 * 384 >= 3200 samples of tone
    // The last hop before silence must still be loud, otherwise the halving below would be checked
    // only on values already under the gate.
    ASSERT_GT(records[silentFrom - 1].level, 0.001f);
    bool gateClosed = false;
    for (std::size_t i = silentFrom; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        // Tolerance is relative with a small floor, so levels near the gate are compared without
        // demanding exact float halving.
        const float held = records[i - 1].level * 0.5f;
        EXPECT_NEAR(records[i].level, held, held * 1e-3f + 1e-6f);
        // The gate threshold is 0.001: at or above it the filter still chooses frames, below it
        // none.
        if (records[i].level >= 0.001f) {
            EXPECT_GT(records[i].count, 0);
        } else {
            EXPECT_EQ(records[i].count, 0);
            gateClosed = true;
        }
    }
    EXPECT_TRUE(gateClosed);
}

TEST(Engine, AutoThrottleLowersAndRestoresTheParticleCap)
{
    struct Step {
        const char* name;
        bool underrun;
        std::int64_t advanceNs;
        bool autoThrottle;
        std::int32_t expectedCap;
        std::int32_t expectedEffective;
    };
    constexpr std::int64_t s = 1'000'000'000;
    // Each step may underrun by pulling 8192 samples ahead of the hops, then advances the fake
    // clock and runs one hop; the expected values show the cap dropping to 100 on a first
    // underrun, returning to 10000 only after more than five seconds without one, and shrinking to
    // 90 % of the effective count on later underruns.
    const Step steps[] = {
        {"first hop of a new engine underruns: floor", true, 0, true, 100, 100},
        {"five seconds are not enough", false, 5 * s, true, 100, 100},
        {"more than five seconds restore the cap", false, 1, true, 10000, 1000},
        {"no underrun keeps it", false, 0, true, 10000, 1000},
        {"underrun: 90 % of 1000", true, s, true, 900, 900},
        {"again: 90 % of 900", true, s, true, 810, 810},
        {"switched off: the cap stays", true, 4 * s, false, 810, 810},
        {"the last underrun time still moved", false, 2 * s, false, 810, 810},
        {"recovery counts from the last underrun", false, 3 * s + 1, false, 10000, 1000},
    };
    Engine engine;
    std::int64_t now = 0;
    // The clock only moves when a step advances now, so the five-second recovery is measured in
    // fake time and does not depend on the machine.
    engine.clock = [&now] { return now; };
    engine.prepare(configFor(16000, 512));
    engine.particles = 1000;
    // One hop of input is queued ahead, so each step's own push of 384 makes exactly one more hop
    // ready.
    push(engine, std::vector<float>(384, 0.0f));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        engine.autoThrottle = step.autoThrottle;
        if (step.underrun)
            pullMono(engine, 8192);
        now += step.advanceNs;
        push(engine, std::vector<float>(384, 0.0f));
        ASSERT_EQ(engine.processHops(1 << 30), 1);
        EXPECT_EQ(engine.particleCap, step.expectedCap);
        EXPECT_EQ(engine.effectiveParticles, step.expectedEffective);
    }
    // A request of 5 particles comes out as 10 effective, so the effective count does not follow
    // the request below 10.
    engine.particles = 5;
    push(engine, std::vector<float>(384, 0.0f));
    engine.processHops(1 << 30);
    EXPECT_EQ(engine.effectiveParticles, 10);
}

TEST(Engine, ALateHopThreadSkipsTheFilterAndCatchesUp)
{
    CountingRig rig;
    Engine& engine = rig.engine;
    const std::vector<std::int32_t>& counts = rig.counts;
    const std::vector<float> loud = quorin_test::changingTones(16000, 0.5, 4);

    push(engine, loud);
    const int onTime = engine.processHops(1 << 30);
    // The audio thread runs a second ahead of everything the hops have produced.
    const std::int64_t readAfterJump = onTime * 384 + engine.latency + 16000;
    pullMono(engine, static_cast<int>(readAfterJump));
    push(engine, loud);
    // The late hops still count in vizHop, but the observer sees zero frames chosen for each of
    // them.
    const int late = engine.processHops(1 << 30);
    EXPECT_EQ(engine.vizHop, onTime + late);
    for (int i = onTime; i < onTime + late; ++i)
        EXPECT_EQ(counts[static_cast<std::size_t>(i)], 0) << i;

    // Once the hops are ahead of the read position again, they choose frames as before.
    push(engine, loud);
    push(engine, loud);
    const int caughtUp = engine.processHops(1 << 30);
    EXPECT_GT(counts.back(), 0);
    int missing = -1;
    const std::int64_t frontier = (onTime + late + caughtUp) * 384 + engine.latency;
    // Pulling from the jumped read position up to the new frontier must find no missing samples.
    pullMono(engine, static_cast<int>(frontier - readAfterJump), &missing);
    EXPECT_EQ(missing, 0);
}

TEST(Engine, LoadIsTheSmoothedHopCostOverTheHopDuration)
{
    Engine engine;
    std::int64_t now = 0;
    // Each call to the clock advances 12 ms, so every hop appears to cost half of its 24 ms hop
    // duration, 384 / 16000 s.
    engine.clock = [&now] { return now += 12'000'000; }; // every hop seems to take 12 ms of its 24
    engine.prepare(configFor(16000, 512));
    push(engine, std::vector<float>(768, 0.0f));
    engine.processHops(1 << 30);
    // After the first hop the smoothed load has reached only 0.05, a tenth of the true ratio; a
    // hundred more hops settle it at 0.5.
    EXPECT_NEAR(engine.load, 0.05f, 1e-6f);
    push(engine, std::vector<float>(384 * 100, 0.0f));
    engine.processHops(1 << 30);
    EXPECT_NEAR(engine.load, 0.5f, 1e-4f);
}

TEST(Engine, InputFiltersShapeWhatTheAnalysisHears)
{
    struct Case {
        const char* name;
        float highPass;
        float lowPass;
        double toneHz;
        float minRatio; // level with the filters over the level without them
        float maxRatio;
    };
    const Case cases[] = {
        {"defaults bypass both", 20, 8000, 150, 0.999f, 1.001f},
        {"high-pass removes a low tone", 2000, 8000, 150, 0.0f, 0.05f},
        {"low-pass removes a high tone", 20, 1000, 5000, 0.0f, 0.1f},
        {"both pass a tone between them", 100, 4000, 1000, 0.9f, 1.1f},
    };
    // A fresh engine per measurement, so the level reflects only one filter setting and one tone.
    const auto levelWith = [](float highPass, float lowPass, double hz) {
        Engine engine;
        engine.prepare(configFor(16000, 512));
        engine.setInputFilters(highPass, lowPass);
        push(engine, quorin_test::sine(16000, 0.5, hz));
        engine.processHops(1 << 30);
        return engine.level.load();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The level with 20 Hz and 8000 Hz, the defaults at 16 kHz, is the reference the ratio
        // divides by.
        const float ratio = levelWith(c.highPass, c.lowPass, c.toneHz) / levelWith(20, 8000, c.toneHz);
        EXPECT_GE(ratio, c.minRatio);
        EXPECT_LE(ratio, c.maxRatio);
    }
}

TEST(Engine, NonFiniteInputIsHeardAsSilence)
{
    auto corpus = toneCorpus(1);
    Engine engine;
    startOn(engine, corpus, 48000);
    engine.setInputFilters(100, 4000);
    std::vector<float> input = quorin_test::sine(48000, 0.3, 440.0);
    // Every seventh sample is replaced, NaN at even indices and infinity at odd ones, while the
    // rest of the sine stays finite.
    for (std::size_t i = 0; i < input.size(); i += 7)
        input[i] =
            i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    push(engine, input);
    engine.processHops(1 << 30);
    EXPECT_TRUE(std::isfinite(engine.level.load()));
    EXPECT_GT(engine.level, 0.001f); // the finite samples still count
    // Output for the whole input length must be finite too, whether or not a hop produced it.
    for (float v : pullMono(engine, static_cast<int>(input.size())))
        ASSERT_TRUE(std::isfinite(v));
}

TEST(Engine, HopsComputeWithSubnormalsFlushedWhateverTheCallersMode)
{
    auto corpus = toneCorpus(2);
    const std::vector<float> input = quorin_test::changingTones(16000, 1.5, 21);
    struct Render {
        std::vector<float> output;
        std::vector<std::uint32_t> frames;
        bool everyHopFlushed = true;
        bool callerModeKept = true;
    };
    // The sharpest weight update drives particle weights below the smallest normal float, where flushing
    // or not decides which particles survive.
    const auto renderOnThread = [&](bool callerFlushes) {
        Render render;
        std::thread([&] {
            // Holding a FlushDenormals object for the thread's life is how the caller's mode is
            // switched on here.
            std::optional<quorin::FlushDenormals> callerMode;
            if (callerFlushes)
                callerMode.emplace();
            Engine engine;
            startOn(engine, corpus);
            engine.particles = 1000;
            engine.spectWeight = 100.0f;
            engine.hopObserver = [&](std::int64_t, const quorin::ChosenSet& chosen) {
                // Checked inside each hop: hops must flush whether or not the caller does.
                render.everyHopFlushed = render.everyHopFlushed && quorin::FlushDenormals::active();
                for (int i = 0; i < chosen.count; ++i)
                    render.frames.push_back(chosen.entries[static_cast<std::size_t>(i)].frame);
            };
            // The callback runs between engine calls, on the caller's side, where the caller's own
            // mode must still be in force.
            render.output = quorin_test::renderLive(engine, input, [&](Engine&) {
                render.callerModeKept =
                    render.callerModeKept && quorin::FlushDenormals::active() == callerFlushes;
            });
        }).join();
        return render;
    };
    const Render plain = renderOnThread(false);
    const Render flushing = renderOnThread(true);
    EXPECT_TRUE(plain.everyHopFlushed);
    EXPECT_TRUE(flushing.everyHopFlushed);
    EXPECT_TRUE(plain.callerModeKept);
    EXPECT_TRUE(flushing.callerModeKept);
    ASSERT_FALSE(plain.frames.empty());
    // Identical chosen frames and identical output show that the caller's mode has no effect on
    // what hops compute.
    EXPECT_EQ(plain.frames, flushing.frames);
    EXPECT_EQ(plain.output, flushing.output);
}

TEST(Engine, SnapshotCopiesStayConsistentWhileHopsRun)
{
    auto corpus = toneCorpus(2);
    Engine engine;
    startOn(engine, corpus);
    engine.particles = 100;
    engine.polyphony = 4;
    const std::vector<float> input = quorin_test::changingTones(16000, 1.0, 3);
    std::atomic<bool> done{false};
    std::atomic<int> copies{0};
    std::thread hopThread([&] {
        // Runs the input again and again until the reader has copied a good number of snapshots.
        for (int pass = 0; pass < 100 && copies < 50; ++pass) {
            for (std::size_t at = 0; at < input.size(); at += 512) {
                engine.pushInput(input.data() + at,
                                 static_cast<int>(std::min<std::size_t>(512, input.size() - at)));
                engine.processHops(1 << 30);
            }
        }
        done = true;
    });
    std::int64_t lastHop = 0;
    quorin::ParticleSnapshot snapshot;
    // A failed copy is retried at once; only successful copies are counted and checked.
    while (!done) {
        if (!engine.copyParticleSnapshot(snapshot))
            continue;
        ++copies;
        ASSERT_EQ(snapshot.particles, 100);
        ASSERT_EQ(snapshot.voices, 4);
        // 100 particles times 4 voices gives the 400 frames each consistent copy must hold.
        ASSERT_EQ(snapshot.frames.size(), 400u);
        EXPECT_GE(snapshot.hop, lastHop);
        lastHop = snapshot.hop;
        for (std::uint32_t frame : snapshot.frames)
            ASSERT_LT(frame, corpus->frames.size());
        // Costs are relative to the hop's best particle, and weights are normalised: a copy that mixed
        // two hops would break either.
        EXPECT_EQ(*std::min_element(snapshot.costs.begin(), snapshot.costs.end()), 0.0f);
        EXPECT_NEAR(std::accumulate(snapshot.weights.begin(), snapshot.weights.end(), 0.0), 1.0, 1e-3);
    }
    hopThread.join();
    ASSERT_TRUE(engine.copyParticleSnapshot(snapshot));
    // Once the hop thread is done, the last snapshot must belong to the last hop the engine ran.
    EXPECT_EQ(snapshot.hop, engine.vizHop);
    EXPECT_GT(copies, 0);
}

TEST(Engine, TheRealTimeCallsNeverAllocateOrLock)
{
    const int rate = 48000;
    auto first = toneCorpus(2, rate);
    auto second = toneCorpus(3, 44100);
    const std::vector<float> input = quorin_test::changingTones(rate, 4.0, 5);
    // The same schedule runs with the serial filter and with a pool of two threads, as the hop
    // path differs between them.
    for (const bool withPool : {false, true}) {
        SCOPED_TRACE(withPool ? "engine pool" : "serial filter");
        quorin::ThreadPool pool(2, quorin::ThreadPool::Priority::Normal);
        Engine engine;
        Engine::Config config = configFor(rate, 512, 2);
        config.threadPool = withPool ? &pool : nullptr;
        engine.prepare(config);
        engine.setCorpus(first, quorin_test::enableAll(*first));
        engine.particles = 40; // few: the hop thread's path is the same at any count

        std::vector<float> left(512), right(512);
        float* out[] = {left.data(), right.data()};
        std::size_t allocations = 0, audioLocks = 0, hopLocks = 0;
        int blocks = 0;
        // Four seconds at 48 kHz give 375 blocks; blocks 60, 120, 150 and 180 carry the loader's
        // and message thread's hand-offs, which are outside the counted scopes.
        for (std::size_t at = 0; at + 512 <= input.size(); at += 512, ++blocks) {
            // The loading and message threads' part of the hand-off, between blocks.
            if (blocks == 60)
                engine.setCorpus(second, quorin_test::enableAll(*second));
            if (blocks == 120)
                engine.setEnabledSet(quorin::buildEnabledSet(*second, {1}, {}));
            if (blocks == 150)
                engine.collectGarbage();
            if (blocks == 180)
                engine.resetRequested = true;
            engine.useMel = blocks < 240;
            const float* block = input.data() + at;
            // The allocation scope covers the whole block, both the live calls and processOffline.
            quorin_test::AllocationScope allocationScope;
            // Even blocks take the live path of push, hop and pull; odd blocks take
            // processOffline, so both paths are counted.
            if (blocks % 2 == 0) {
                bool ready = false;
                {
                    quorin_test::LockScope audio;
                    engine.setInputFilters(blocks < 90 ? 20.0f : 150.0f, 6000.0f);
                    engine.pushInput(block, 512);
                    ready = engine.hopReady();
                    // Audio-thread locks and hop-thread locks are tallied apart so that a failure
                    // names the path that locked.
                    audioLocks += audio.count();
                }
                {
                    quorin_test::LockScope hops;
                    if (ready)
                        engine.processHops(1 << 30);
                    hopLocks += hops.count();
                }
                quorin_test::LockScope audio;
                engine.pullOutput(out, 512);
                audioLocks += audio.count();
            } else {
                quorin_test::LockScope offline;
                engine.processOffline(block, out, 512);
                hopLocks += offline.count();
            }
            allocations += allocationScope.count();
        }
        EXPECT_EQ(allocations, 0u);
        // Lock counting may not be available everywhere; only then are the lock counts judged.
        if (quorin_test::LockScope::available()) {
            EXPECT_EQ(audioLocks, 0u);
            EXPECT_EQ(hopLocks, 0u);
        }
        // The corpus queued at block 60 must have been taken by the hops by the end.
        EXPECT_EQ(engine.currentCorpus(), second);
        EXPECT_GT(engine.vizHop, 150);
        EXPECT_EQ(engine.underruns, 0);
    }
}

TEST(Engine, TheHopThreadNeverFreesAReplacedCorpus)
{
    auto corpus = toneCorpus(1);
    std::weak_ptr<const quorin::Corpus> alive = corpus;
    Engine engine;
    engine.prepare(configFor(16000, 512));
    // Queued with no enabled set; the hop call with maxHops 0 still takes it.
    engine.setCorpus(std::move(corpus), nullptr);
    engine.processHops(0); // takes the corpus even when no hop runs
    auto next = toneCorpus(1);
    engine.setCorpus(next, quorin_test::enableAll(*next));
    EXPECT_EQ(engine.currentCorpus(), next);
    push(engine, quorin_test::changingTones(16000, 0.2, 1));
    EXPECT_GT(engine.processHops(1 << 30), 0);
    // The replaced corpus must survive the hops that took its successor; only collectGarbage on
    // this thread drops it.
    EXPECT_FALSE(alive.expired());
    engine.collectGarbage();
    EXPECT_TRUE(alive.expired());
}

TEST(Engine, AnEnabledSetChangeKeepsTheCorpusAndItsActivity)
{
    auto corpus = toneCorpus(2);
    Engine engine;
    startOn(engine, corpus);
    push(engine, quorin_test::changingTones(16000, 0.5, 9));
    engine.processHops(1 << 30);
    // Activity of both files after the first run is the baseline for what the enabled-set change
    // must keep.
    const float before0 = engine.fileActivity(0);
    const float before1 = engine.fileActivity(1);
    ASSERT_GT(before0 + before1, 0.0f);

    // Every frame the observer sees after this must come from file 1.
    engine.setEnabledSet(quorin::buildEnabledSet(*corpus, {}, {0, 1})); // solo file 1
    std::vector<std::uint32_t> chosenFiles;
    engine.hopObserver = [&](std::int64_t, const quorin::ChosenSet& chosen) {
        for (int i = 0; i < chosen.count; ++i)
            chosenFiles.push_back(corpus->frames[chosen.entries[static_cast<std::size_t>(i)].frame].file);
    };
    push(engine, quorin_test::changingTones(16000, 0.5, 10));
    engine.processHops(1 << 30);
    ASSERT_FALSE(chosenFiles.empty());
    for (std::uint32_t file : chosenFiles)
        EXPECT_EQ(file, 1u);
    // File 0 was not chosen after the change, so its activity stays exactly where it was.
    EXPECT_EQ(engine.fileActivity(0), before0);
    EXPECT_GT(engine.fileActivity(1), before1);
    EXPECT_EQ(engine.fileActivity(2), 0.0f);
    // A decay factor of 0 wipes the activity of every file at once.
    engine.decayActivity(0.0f);
    EXPECT_EQ(engine.fileActivity(1), 0.0f);
    EXPECT_EQ(engine.currentCorpus(), corpus);
}

TEST(Engine, AnEnabledSetQueuedWithTheCorpusSeedsTheFilterOnce)
{
    auto corpus = toneCorpus(2);
    auto soloFirst = quorin::buildEnabledSet(*corpus, {}, {1});
    const std::vector<float> input = quorin_test::changingTones(16000, 0.6, 12);
    // Builds the same enabled set two ways: queued together with the corpus, or queued after a
    // corpus with everything enabled.
    const auto chosenFrames = [&](bool setLater) {
        Engine engine;
        engine.prepare(configFor(16000, 512));
        if (setLater) {
            engine.setCorpus(corpus, quorin_test::enableAll(*corpus));
            engine.setEnabledSet(soloFirst);
        } else {
            engine.setCorpus(corpus, soloFirst);
        }
        engine.particles = 200;
        std::vector<std::uint32_t> frames;
        engine.hopObserver = [&](std::int64_t, const quorin::ChosenSet& chosen) {
            for (int i = 0; i < chosen.count; ++i)
                frames.push_back(chosen.entries[static_cast<std::size_t>(i)].frame);
        };
        push(engine, input);
        engine.processHops(1 << 30);
        return frames;
    };
    const std::vector<std::uint32_t> direct = chosenFrames(false);
    ASSERT_FALSE(direct.empty());
    // Equal frames show that an enabled set queued right after its corpus seeds the filter exactly
    // as one queued with it.
    EXPECT_EQ(chosenFrames(true), direct);
}

} // namespace
