/*
 * Tests CorpusHandoff, which passes a corpus and its enabled set from a loading thread to the hop
 * thread. setCorpus and setEnabledSet queue under the hand-off's mutex, and take on the hop side
 * installs what is queued and reports what changed. A replaced corpus stays retired until
 * collectGarbage frees it, so take itself never frees or allocates. Per-file activity follows the
 * current corpus. The tests cover queuing order, refusal of sets built for another corpus,
 * allocation during take, a lock held across take, and three threads at once.
 */
#include "synthesis/CorpusHandoff.h"

#include "AllocationCounter.h"
#include "analysis/Corpus.h"
#include "analysis/EnabledSet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using quorin::CorpusHandoff;
using Taken = quorin::CorpusHandoff::Taken;

// The hand-off never looks inside a corpus, so files without audio or frames do.
std::shared_ptr<const quorin::Corpus> smallCorpus(int files)
{
    std::vector<std::shared_ptr<const quorin::CorpusFile>> list;
    for (int i = 0; i < files; ++i)
        list.push_back(std::make_shared<const quorin::CorpusFile>());
    return std::make_shared<const quorin::Corpus>(std::move(list), quorin::AnalysisParams{});
}

std::shared_ptr<const quorin::EnabledSet> enableAll(const quorin::Corpus& corpus)
{
    return quorin::buildEnabledSet(corpus, {}, {});
}

TEST(CorpusHandoff, ANewerQueuedCorpusRetiresTheUntakenOneUntilGarbageIsCollected)
{
    CorpusHandoff handoff;
    auto first = smallCorpus(1);
    auto second = smallCorpus(2);
    // The weak pointer watches the corpus without keeping it alive. After first.reset(), only the
    // hand-off can be holding it.
    std::weak_ptr<const quorin::Corpus> firstAlive = first;
    handoff.setCorpus(first, enableAll(*first));
    handoff.setCorpus(second, enableAll(*second));
    first.reset();

    // Two setCorpus calls before one take collapse into one: only the newer, two-file corpus is
    // installed.
    EXPECT_EQ(handoff.take(), Taken::corpus);
    EXPECT_EQ(handoff.currentBundle()->corpus, second);
    EXPECT_EQ(handoff.currentBundle()->numFiles, 2);
    EXPECT_EQ(handoff.take(), Taken::nothing);
    EXPECT_EQ(handoff.publishedCorpus(), second);
    // The first corpus was never taken, yet the newer setCorpus only retired it. Freeing it is
    // left to collectGarbage.
    EXPECT_FALSE(firstAlive.expired()); // retired, not freed
    handoff.collectGarbage();
    EXPECT_TRUE(firstAlive.expired());
}

TEST(CorpusHandoff, AnEnabledSetBeforeTheTakeReplacesTheQueuedSet)
{
    CorpusHandoff handoff;
    auto corpus = smallCorpus(2);
    auto allOn = enableAll(*corpus);
    auto firstMuted = quorin::buildEnabledSet(*corpus, {1}, {});
    std::weak_ptr<const quorin::EnabledSet> replaced = allOn;
    handoff.setCorpus(corpus, std::move(allOn));
    handoff.setEnabledSet(firstMuted);

    // Unlike a corpus, a queued set that gets replaced is freed inside setEnabledSet, on the
    // calling thread.
    EXPECT_TRUE(replaced.expired()); // freed on the loading thread, not handed over
    EXPECT_EQ(handoff.take(), Taken::corpus);
    EXPECT_EQ(handoff.currentBundle()->enabled, firstMuted);
    EXPECT_EQ(handoff.take(), Taken::nothing);
}

TEST(CorpusHandoff, AnEnabledSetAfterTheTakeKeepsTheCorpusAndItsActivity)
{
    CorpusHandoff handoff;
    auto corpus = smallCorpus(3);
    handoff.setCorpus(corpus, enableAll(*corpus));
    ASSERT_EQ(handoff.take(), Taken::corpus);
    handoff.addActivity(0, 0.25f);
    handoff.addActivity(2, 1.5f);
    // Index 3 of a three-file corpus is out of range, so the call changes nothing, and
    // fileActivity gives 0 for it as for -1.
    handoff.addActivity(3, 9.0f); // beyond the files: ignored

    auto soloed = quorin::buildEnabledSet(*corpus, {}, {0, 1});
    handoff.setEnabledSet(soloed);
    // Only the set changed, so take reports enabledSet and the activity of 0.25 and 1.5 survives.
    EXPECT_EQ(handoff.take(), Taken::enabledSet);
    EXPECT_EQ(handoff.currentBundle()->corpus, corpus);
    EXPECT_EQ(handoff.currentBundle()->enabled, soloed);
    EXPECT_FLOAT_EQ(handoff.fileActivity(0), 0.25f);
    EXPECT_FLOAT_EQ(handoff.fileActivity(2), 1.5f);
    EXPECT_EQ(handoff.fileActivity(3), 0.0f);
    EXPECT_EQ(handoff.fileActivity(-1), 0.0f);
    handoff.decayActivity(0.5f);
    // decayActivity multiplies: 1.5 × 0.5 gives 0.75.
    EXPECT_FLOAT_EQ(handoff.fileActivity(2), 0.75f);
}

TEST(CorpusHandoff, AnEnabledSetBeforeAnyCorpusIsDropped)
{
    CorpusHandoff handoff;
    auto corpus = smallCorpus(1);
    auto set = enableAll(*corpus);
    std::weak_ptr<const quorin::EnabledSet> dropped = set;
    handoff.setEnabledSet(std::move(set));
    // With no corpus queued or current, the set has nothing to belong to and is freed at once.
    EXPECT_TRUE(dropped.expired());
    EXPECT_EQ(handoff.take(), Taken::nothing);
    EXPECT_EQ(handoff.currentBundle(), nullptr);
    EXPECT_EQ(handoff.fileActivity(0), 0.0f);
    EXPECT_EQ(handoff.publishedCorpus(), nullptr);
}

TEST(CorpusHandoff, AnEnabledSetBuiltForAnotherCorpusIsRefused)
{
    auto corpus = smallCorpus(2);
    auto other = smallCorpus(5);
    auto own = enableAll(*corpus);
    auto foreign = enableAll(*other);
    auto handMade = std::make_shared<quorin::EnabledSet>(*own);
    // A copy of own with only its id changed, so its refusal rests on the id alone.
    handMade->corpusId = 0; // built by no corpus
    enum class Stage { nothingYet, queued, taken };
    struct Case {
        const char* name;
        Stage stage;
        std::function<bool(CorpusHandoff&)> offer;
        bool accepted;
    };
    // Each case gets a fresh hand-off, brought to its stage first: nothing yet, a corpus queued,
    // or a corpus taken.
    const std::vector<Case> cases = {
        {"a corpus with its own set", Stage::nothingYet, [&](auto& h) { return h.setCorpus(corpus, own); },
         true},
        {"a corpus without a set", Stage::nothingYet, [&](auto& h) { return h.setCorpus(corpus, nullptr); },
         true},
        {"a corpus with another's set", Stage::nothingYet,
         [&](auto& h) { return h.setCorpus(corpus, foreign); }, false},
        {"no corpus with a set", Stage::nothingYet, [&](auto& h) { return h.setCorpus(nullptr, own); },
         false},
        {"a hand-made set", Stage::nothingYet, [&](auto& h) { return h.setCorpus(corpus, handMade); }, false},
        {"another's set for the queued corpus", Stage::queued,
         [&](auto& h) { return h.setEnabledSet(foreign); }, false},
        {"another's set for the current corpus", Stage::taken,
         [&](auto& h) { return h.setEnabledSet(foreign); }, false},
        {"its own set for the current corpus", Stage::taken, [&](auto& h) { return h.setEnabledSet(own); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CorpusHandoff handoff;
        // Muting file 1 makes this set differ from own, so a refused offer is seen to leave it in
        // place.
        auto before = quorin::buildEnabledSet(*corpus, {1}, {});
        if (c.stage != Stage::nothingYet) {
            ASSERT_TRUE(handoff.setCorpus(corpus, before));
        }
        if (c.stage == Stage::taken) {
            ASSERT_EQ(handoff.take(), Taken::corpus);
        }
        EXPECT_EQ(c.offer(handoff), c.accepted);
        const Taken taken = handoff.take();
        if (!c.accepted) {
            // A refused offer changes nothing: what was queued or current stays, with its own set.
            EXPECT_EQ(taken, c.stage == Stage::queued ? Taken::corpus : Taken::nothing);
            if (c.stage == Stage::nothingYet) {
                EXPECT_EQ(handoff.currentBundle(), nullptr);
                EXPECT_EQ(handoff.publishedCorpus(), nullptr);
            } else {
                EXPECT_EQ(handoff.currentBundle()->enabled, before);
            }
        } else {
            // An accepted offer reports corpus when a corpus was queued, and enabledSet for a new
            // set on the taken corpus.
            EXPECT_NE(taken, Taken::nothing);
            EXPECT_EQ(handoff.currentBundle()->corpus, corpus);
        }
    }
}

TEST(CorpusHandoff, TheHopSideNeverFreesOrAllocatesEvenAfterGarbageCollection)
{
    CorpusHandoff handoff;
    auto a = smallCorpus(1);
    std::weak_ptr<const quorin::Corpus> aAlive = a;
    // A null set is accepted, as in the case table.
    handoff.setCorpus(std::move(a), nullptr);
    ASSERT_EQ(handoff.take(), Taken::corpus);

    for (int round = 0; round < 3; ++round) {
        auto next = smallCorpus(1);
        handoff.setCorpus(next, enableAll(*next));
        next.reset();
        Taken taken;
        std::size_t allocations;
        {
            // Only take is counted. setCorpus and enableAll allocate before the scope opens.
            quorin_test::AllocationScope scope;
            taken = handoff.take();
            allocations = scope.count();
        }
        EXPECT_EQ(taken, Taken::corpus);
        EXPECT_EQ(allocations, 0u);
        // The replaced corpus had no other holder: only garbage collection may free it.
        EXPECT_FALSE(aAlive.expired());
        handoff.collectGarbage();
        EXPECT_TRUE(aAlive.expired());
        // The next round watches the corpus just installed, which that round's take retires.
        aAlive = handoff.currentBundle()->corpus;
    }
}

TEST(CorpusHandoff, AHeldLockDelaysTheTakeWithoutLosingTheBundle)
{
    CorpusHandoff handoff;
    auto corpus = smallCorpus(1);
    handoff.setCorpus(corpus, enableAll(*corpus));

    std::mutex gate;
    std::condition_variable changed;
    bool locked = false;
    bool release = false;
    std::thread loader([&] {
        // The loader holds the hand-off's own mutex. The gate handshake makes sure it is held
        // before the main thread calls take.
        const std::lock_guard<std::mutex> held(handoff.mutex);
        std::unique_lock<std::mutex> lock(gate);
        locked = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lock(gate);
        changed.wait(lock, [&] { return locked; });
    }
    // If take waited for the lock, this would deadlock, because the loader only lets go after
    // release is set below. Instead take returns nothing and keeps the queued bundle for the take
    // after the join.
    EXPECT_EQ(handoff.take(), Taken::nothing);
    EXPECT_EQ(handoff.currentBundle(), nullptr);
    {
        const std::lock_guard<std::mutex> lock(gate);
        release = true;
    }
    changed.notify_all();
    loader.join();
    EXPECT_EQ(handoff.take(), Taken::corpus);
    EXPECT_EQ(handoff.currentBundle()->corpus, corpus);
}

TEST(CorpusHandoff, ThreeThreadsHandOverCorporaSafely)
{
    std::vector<std::shared_ptr<const quorin::Corpus>> corpora = {smallCorpus(1), smallCorpus(2)};
    std::vector<std::shared_ptr<const quorin::EnabledSet>> sets;
    for (const auto& corpus : corpora)
        sets.push_back(enableAll(*corpus));

    CorpusHandoff handoff;
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::thread loader([&] {
        // The loader keeps offering until the hop side has counted 50 changes. On every third
        // round it offers only a set, otherwise a corpus with its set.
        for (int i = 0; taken < 50; ++i) {
            const auto& corpus = corpora[static_cast<std::size_t>(i % 2)];
            if (i % 3 == 0)
                handoff.setEnabledSet(sets[static_cast<std::size_t>(i % 2)]);
            else
                handoff.setCorpus(corpus, sets[static_cast<std::size_t>(i % 2)]);
            std::this_thread::yield();
        }
        done = true;
    });
    std::thread collector([&] {
        // Garbage collection runs at the same time as take and the loader's offers.
        while (!done)
            handoff.collectGarbage();
    });
    while (!done) {
        if (handoff.take() != Taken::nothing)
            ++taken;
        if (const quorin::CorpusBundle* bundle = handoff.currentBundle()) {
            // Every bundle the hop side sees must hang together: its file count matches its
            // corpus.
            EXPECT_EQ(bundle->numFiles, static_cast<std::int32_t>(bundle->corpus->files.size()));
            handoff.addActivity(0, 1.0f);
        }
    }
    loader.join();
    collector.join();
    // One last take picks up whatever the loader queued last, so the current corpus must equal the
    // published one.
    handoff.take(); // nothing contends for the lock any more
    handoff.collectGarbage();
    EXPECT_GT(taken, 0);
    ASSERT_NE(handoff.currentBundle(), nullptr);
    EXPECT_EQ(handoff.currentBundle()->corpus, handoff.publishedCorpus());
}

} // namespace
