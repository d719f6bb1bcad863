#include "processor/EngineSwap.h"

#include "CorpusFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using quorin_plugin::EngineSet;
using quorin_plugin::EngineSetup;
using quorin_plugin::EngineSwap;

constexpr quorin::AnalysisParams kAnalysis{16000, 768, 384, 1024, 64, 0.0f, 8000.0f};

EngineSetup setupWith(int internalBlock, bool linked = true)
{
    EngineSetup setup;
    setup.sampleRate = 48000.0;
    setup.blockSize = 512;
    setup.internalBlockSize = internalBlock;
    setup.linked = linked;
    return setup;
}

std::unique_ptr<EngineSet> setFor(const EngineSetup& setup)
{
    return std::make_unique<EngineSet>(setup, kAnalysis, nullptr, true);
}

// A swap whose active set has the setup, with the set it replaced freed.
void installWith(EngineSwap& swap, const EngineSetup& setup)
{
    swap.install(setFor(setup));
    swap.collectGarbage();
    ASSERT_EQ(swap.setCount(), 1u);
}

// Input enough for a few hops.
void feed(EngineSet& set)
{
    const std::vector<float> block(512, 0.1f);
    for (int b = 0; b < 8; ++b)
        set.pushInput(block.data(), nullptr, 512);
}

TEST(EngineSwap, AnOfferTakesOverOneLatencyLaterThroughACrossfade)
{
    EngineSwap swap;
    installWith(swap, setupWith(2048));
    EXPECT_FALSE(swap.takeOffer());
    swap.offer(setFor(setupWith(1024, false)));
    EXPECT_EQ(swap.newestSetup(), setupWith(1024, false));
    ASSERT_TRUE(swap.takeOffer());
    EngineSet* incoming = swap.incoming();
    ASSERT_NE(incoming, nullptr);
    // One hand-over at a time.
    swap.offer(setFor(setupWith(4096)));
    EXPECT_FALSE(swap.takeOffer());

    // 48000 Hz: the new set's output begins after its latency, then a 10 ms fade of 480 samples.
    const int latency = incoming->latency;
    ASSERT_EQ(latency, 3376);
    std::vector<float> weights;
    std::vector<float> block(512);
    bool finished = false;
    while (!finished) {
        finished = swap.handOverWeights(block.data(), 512);
        weights.insert(weights.end(), block.begin(), block.end());
    }
    EXPECT_EQ(weights[static_cast<std::size_t>(latency - 1)], 0.0f);
    EXPECT_FLOAT_EQ(weights[static_cast<std::size_t>(latency)], 1.0f / 480.0f);
    EXPECT_FLOAT_EQ(weights[static_cast<std::size_t>(latency + 239)], 0.5f);
    EXPECT_EQ(weights[static_cast<std::size_t>(latency + 479)], 1.0f);
    EXPECT_EQ(weights.back(), 1.0f);
    EXPECT_EQ(swap.incoming(), incoming);
    swap.finishHandOver();
    EXPECT_EQ(&swap.active(), incoming);
    EXPECT_EQ(swap.incoming(), nullptr);

    // The waiting offer comes next.
    EXPECT_TRUE(swap.takeOffer());
    EXPECT_EQ(swap.incoming()->setup, setupWith(4096));
}

TEST(EngineSwap, AnOfferNeverTakenIsDroppedForTheNextOne)
{
    EngineSwap swap;
    installWith(swap, setupWith(2048));
    swap.offer(setFor(setupWith(1024)));
    swap.offer(setFor(setupWith(4096)));
    EXPECT_EQ(swap.setCount(), 2u);
    ASSERT_TRUE(swap.takeOffer());
    EXPECT_EQ(swap.incoming()->setup, setupWith(4096));
}

TEST(EngineSwap, ARetiredSetOutlivesTheWorkerPassThatMayStillUseIt)
{
    EngineSwap swap;
    installWith(swap, setupWith(2048));
    EngineSet& old = swap.active();
    // A worker pass held inside a hop of the old set.
    std::atomic<bool> inHop{false}, release{false};
    old.engines[0].hopObserver = [&](std::int64_t, const quorin::ChosenSet&) {
        inHop.store(true);
        while (!release.load())
            std::this_thread::yield();
    };
    feed(old);
    ASSERT_TRUE(old.hopReady());
    std::thread worker([&] { swap.runWorkerPass(); });
    while (!inHop.load())
        std::this_thread::yield();

    // Meanwhile the audio thread hands over and retires the old set; it must stay until the pass ends.
    swap.offer(setFor(setupWith(1024)));
    ASSERT_TRUE(swap.takeOffer());
    swap.finishHandOver();
    swap.collectGarbage();
    EXPECT_EQ(swap.setCount(), 2u);
    // The audio thread holding the hops keeps further passes out; the one running goes on.
    EXPECT_FALSE(swap.tryHoldHops());
    release.store(true);
    worker.join();
    swap.collectGarbage();
    EXPECT_EQ(swap.setCount(), 1u);
}

TEST(EngineSwap, TheAudioThreadHoldingTheHopsKeepsTheWorkerOut)
{
    EngineSwap swap;
    installWith(swap, setupWith(2048));
    feed(swap.active());
    ASSERT_TRUE(swap.hopReady());
    ASSERT_TRUE(swap.tryHoldHops());
    swap.runWorkerPass();
    EXPECT_TRUE(swap.hopReady());
    swap.releaseHops();
    swap.runWorkerPass();
    EXPECT_FALSE(swap.hopReady());
}

TEST(EngineSwap, EverySetGetsEachCorpusAndANewOneStartsWithTheLast)
{
    EngineSwap swap;
    installWith(swap, setupWith(2048));
    swap.offer(setFor(setupWith(1024)));
    const auto corpus = quorin_test::makeCorpus(
        {quorin_test::makeCorpusFile(quorin_test::changingTones(16000, 0.5, 3), 16000, 1)});
    swap.deliverCorpus(corpus, quorin_test::enableAll(*corpus), true);
    ASSERT_TRUE(swap.takeOffer());
    for (EngineSet* set : {&swap.active(), swap.incoming()})
        for (auto& engine : set->engines)
            EXPECT_EQ(engine.currentCorpus(), corpus);
    swap.offer(setFor(setupWith(4096)));
    swap.finishHandOver();
    ASSERT_TRUE(swap.takeOffer());
    for (auto& engine : swap.incoming()->engines)
        EXPECT_EQ(engine.currentCorpus(), corpus);
}

} // namespace

// Offline the render thread builds its own set: the hand-over to it begins at once with the last corpus
// already taken, drops an offer not taken, replaces a set not heard yet (the active one keeps playing)
// and first finishes one already crossfading.
TEST(EngineSwap, ASetBuiltOfflineTakesOverAtOnceWithTheLastCorpus)
{
    EngineSwap swap;
    installWith(swap, setupWith(2048));
    const auto corpus = quorin_test::makeCorpus(
        {quorin_test::makeCorpusFile(quorin_test::changingTones(16000, 0.5, 3), 16000, 1)});
    swap.deliverCorpus(corpus, quorin_test::enableAll(*corpus), true);
    EngineSet* first = &swap.active();
    swap.offer(setFor(setupWith(1024)));

    swap.handOverBuilt(setFor(setupWith(4096)));
    ASSERT_NE(swap.incoming(), nullptr);
    EXPECT_EQ(swap.incoming()->setup, setupWith(4096));
    EXPECT_EQ(&swap.newestInPlay(), swap.incoming());
    EXPECT_FALSE(swap.takeOffer());
    for (auto& engine : swap.incoming()->engines) {
        EXPECT_EQ(engine.currentCorpus(), corpus);
        EXPECT_FALSE(engine.hasPendingCorpus());
    }

    std::vector<float> weights(512);
    swap.handOverWeights(weights.data(), 512);
    swap.handOverBuilt(setFor(setupWith(1024, false)));
    EXPECT_EQ(&swap.active(), first);
    EngineSet* crossfading = swap.incoming();
    EXPECT_EQ(crossfading->setup, setupWith(1024, false));

    while (weights.back() == 0.0f)
        swap.handOverWeights(weights.data(), 512);
    swap.handOverBuilt(setFor(setupWith(2048)));
    EXPECT_EQ(&swap.active(), crossfading);
    EXPECT_EQ(swap.incoming()->setup, setupWith(2048));
    // The dropped offer, the replaced set and the first one go at the next collection.
    swap.collectGarbage();
    EXPECT_EQ(swap.setCount(), 2u);
}
