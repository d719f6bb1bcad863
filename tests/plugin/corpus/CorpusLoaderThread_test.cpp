/*
 * Tests CorpusLoaderThread through LoaderThreadFixture, whose helpers write tone files, build
 * entry lists, run the thread and script a Decoder that can be held, released, delayed and counted
 * per path. Each test hands the thread a list with setEntries and waits for a numbered pass
 * recorded through onCorpusReady. It then checks the pass (corpus, enabled set, corpusChanged),
 * the entries' status, message and fileIndex, the map, the decode counts and the log lines. Passes
 * come in two kinds: full passes that rebuild the corpus, and flags-only passes that keep the
 * corpus and its map and rebuild only the enabled set.
 */
#include "LoaderThreadFixture.h"
#include "MessageLoop.h"
#include "ResidentMemory.h"
#include "ToneFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

using quorin::LoadStatus;
using quorin_plugin::CorpusLoaderThread;
using Entry = CorpusLoaderThread::Entry;
using namespace std::chrono_literals;

using quorin_test::Decoder;
using quorin_test::eventually;
using quorin_test::Handed;
using CorpusLoaderThreadTest = quorin_test::LoaderThreadFixture;

TEST_F(CorpusLoaderThreadTest, NothingLoadsUntilTheListIsSetAndAnEmptyListGivesAnEmptyCorpusAndMap)
{
    auto thread = makeThread();
    // The pause gives the thread time to run. Zero passes and a null corpus afterwards show that
    // it waits for a list.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(passes(), 0u);
    EXPECT_EQ(thread->currentCorpus(), nullptr);

    // Even an empty list produces a full pass with a non-null empty corpus, an empty map and one
    // log line with zero counts.
    thread->setEntries({});
    const Handed pass = awaitPass(*thread, 1);
    ASSERT_NE(pass.corpus, nullptr);
    EXPECT_TRUE(pass.corpusChanged);
    EXPECT_TRUE(pass.corpus->files.empty());
    EXPECT_TRUE(pass.enabled->frames.empty());
    EXPECT_TRUE(thread->currentMap()->clusters.empty());
    EXPECT_EQ(logLinesContaining("corpus rebuilt: 0 files, 0 frames"), 1);
}

TEST_F(CorpusLoaderThreadTest, ThreeFilesLoadToDoneWithCorpusIndicesAndOneLogLine)
{
    const auto a = sound("a.wav", 1.0);
    const auto b = sound("b.wav", 2.0);
    const auto c = sound("c.wav", 0.5);
    // The second argument of sound is the length that each entry's seconds field must report.
    auto thread = loadedThread({a, b, c});
    const Handed pass = lastHanded();

    const auto entries = thread->getEntries();
    ASSERT_EQ(entries.size(), 3u);
    const double seconds[] = {1.0, 2.0, 0.5};
    for (int i = 0; i < 3; ++i) {
        const Entry& entry = entries[static_cast<std::size_t>(i)];
        EXPECT_EQ(entry.status, LoadStatus::Done);
        EXPECT_EQ(entry.fileIndex, i);
        EXPECT_TRUE(entry.message.isEmpty());
        EXPECT_DOUBLE_EQ(entry.seconds, seconds[i]);
        // An entry shares its file object with the corpus at its fileIndex rather than holding a
        // separate one.
        EXPECT_EQ(entry.file, pass.corpus->files[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(pass.corpus, thread->currentCorpus());
    EXPECT_EQ(pass.enabled->frames.size(), pass.corpus->frames.size());
    EXPECT_EQ(thread->currentMap()->frameCluster.size(), pass.corpus->frames.size());
    EXPECT_FALSE(thread->loading);
    EXPECT_DOUBLE_EQ(thread->loader.progress(), 1.0);
    EXPECT_EQ(logLinesContaining("corpus rebuilt: 3 files, " + juce::String(pass.corpus->frames.size()) +
                                 " frames"),
              1);
    // Exactly one rebuild line is logged for one full pass.
    EXPECT_EQ(logLinesContaining("corpus rebuilt"), 1);
}

// The page shows an idle corpus when neither flag is up: a full pass must raise mapping before it
// lowers loading, so nothing looks finished before the map is published.
TEST_F(CorpusLoaderThreadTest, AFullPassIsNeverSeenIdleBeforeItsMapIsPublished)
{
    const auto a = sound("a.wav", 1.0);
    auto thread = makeThread();
    std::atomic<int> busyWhenHanded{-1};
    thread->onCorpusReady = [&](auto, auto, bool) {
        // Records whether either busy flag was up at the moment the corpus was handed; 1 means the
        // page could not yet show the corpus as idle.
        busyWhenHanded = (thread->loading || thread->mapping) ? 1 : 0;
    };
    thread->setEntries(entriesFor({a}));
    // Waits until the map is published and mapping has dropped, so the flag read below is final.
    ASSERT_TRUE(eventually([&] { return thread->currentMap() != nullptr && !thread->mapping; }));
    EXPECT_EQ(busyWhenHanded.load(), 1);
    EXPECT_FALSE(thread->loading);
}

TEST_F(CorpusLoaderThreadTest, MutingAfterTheLoadOnlyRebuildsTheEnabledSet)
{
    const auto a = sound("a.wav");
    const auto b = sound("b.wav");
    auto thread = loadedThread({a, b});
    const Handed full = lastHanded();
    const auto map = thread->currentMap();

    auto list = thread->getEntries();
    list[0].muted = true;
    thread->setEntries(list);
    // Only the muted flag differs, so pass 2 must reuse the corpus and map pointers unchanged.
    const Handed flags = awaitPass(*thread, 2);

    EXPECT_FALSE(flags.corpusChanged);
    EXPECT_EQ(flags.corpus, full.corpus);
    EXPECT_EQ(thread->currentMap(), map);
    EXPECT_EQ(flags.enabled->fileEnabled, (std::vector<std::uint8_t>{0, 1}));
    // With file 0 disabled, the enabled frames are exactly those of file 1.
    EXPECT_EQ(flags.enabled->frames.size(), full.corpus->files[1]->analysis.numFrames);
    EXPECT_EQ(logLinesContaining("corpus rebuilt"), 1);
    // Two decode calls in total means the flag change decoded nothing again.
    EXPECT_EQ(decoder.totalCalls(), 2);
}

TEST_F(CorpusLoaderThreadTest, ANewOrderIsAFullPassThatDecodesNothingAgain)
{
    const auto a = sound("a.wav");
    const auto b = sound("b.wav");
    auto thread = loadedThread({a, b});
    const Handed first = lastHanded();

    auto list = thread->getEntries();
    // Swapping two loaded entries gives a full pass that reorders the same file objects, and
    // fileIndex follows the new positions.
    std::swap(list[0], list[1]);
    thread->setEntries(list);
    const Handed second = awaitPass(*thread, 2);

    EXPECT_TRUE(second.corpusChanged);
    ASSERT_EQ(second.corpus->files.size(), 2u);
    EXPECT_EQ(second.corpus->files[0], first.corpus->files[1]);
    EXPECT_EQ(second.corpus->files[1], first.corpus->files[0]);
    EXPECT_EQ(thread->getEntry(0).fileIndex, 0);
    EXPECT_EQ(thread->getEntry(0).path.toStdString(), b);
    EXPECT_EQ(decoder.totalCalls(), 2);
}

TEST_F(CorpusLoaderThreadTest, FilesThatCannotLoadKeepTheirStateAndMessageThroughLaterPasses)
{
    const auto good = sound("good.wav");
    audio.write("text.wav", {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    ASSERT_EQ(::mkfifo(audio.file("pipe.wav").c_str(), 0600), 0);
    // A missing file, a FIFO, a relative path and a foreign-style path are all reported as
    // Missing. Only the text file reaches the decoder and is reported as Failed.
    const std::vector<std::string> paths = {
        good,       audio.file("missing.wav"), audio.file("text.wav"), audio.file("pipe.wav"),
        "take.wav", "C:\\samples\\take.wav"};
    auto thread = loadedThread(paths);

    const struct {
        int state;
        const char* message;
    } expected[] = {{LoadStatus::Done, ""},
                    {LoadStatus::Missing, "file not found or unreadable"},
                    {LoadStatus::Failed, "unsupported or unreadable audio file"},
                    {LoadStatus::Missing, "file not found or unreadable"},
                    {LoadStatus::Missing, "file not found or unreadable"},
                    {LoadStatus::Missing, "file not found or unreadable"}};
    const auto check = [&] {
        const auto entries = thread->getEntries();
        ASSERT_EQ(entries.size(), paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(paths[i]);
            // Paths that name nothing here stay in the list as they were given.
            EXPECT_EQ(entries[i].path.toStdString(), paths[i]);
            EXPECT_EQ(entries[i].status, expected[i].state);
            EXPECT_EQ(entries[i].message, expected[i].message);
            // Any entry not in the corpus carries fileIndex -1.
            EXPECT_EQ(entries[i].fileIndex, i == 0 ? 0 : -1);
        }
    };
    check();

    // Muting the good file is a flags-only pass: the failures are still shown as they were.
    auto list = thread->getEntries();
    list[0].muted = true;
    thread->setEntries(list);
    // The entries are checked right after setEntries and again after the pass, so neither moment
    // may reset a failure.
    check();
    EXPECT_FALSE(awaitPass(*thread, 2).corpusChanged);
    check();
}

TEST_F(CorpusLoaderThreadTest, AFileThatDisappearsLeavesTheCorpus)
{
    const auto a = sound("a.wav");
    const auto b = sound("b.wav");
    auto thread = loadedThread({a, b});
    ASSERT_EQ(thread->getEntry(0).fileIndex, 0);

    // The first file is replaced by something unreadable; adding a file reloads the list.
    audio.write("a.wav", {'x'});
    const auto c = sound("c.wav");
    auto list = thread->getEntries();
    list.push_back(entriesFor({c})[0]);
    thread->setEntries(list);
    const Handed pass = awaitPass(*thread, 2);

    const Entry gone = thread->getEntry(0);
    EXPECT_EQ(gone.status, LoadStatus::Failed);
    EXPECT_EQ(gone.file, nullptr);
    EXPECT_EQ(gone.fileIndex, -1);
    // The fileIndex values stay dense after a file drops out: b becomes 0 and c becomes 1.
    EXPECT_EQ(thread->getEntry(1).fileIndex, 0);
    EXPECT_EQ(thread->getEntry(2).fileIndex, 1);
    EXPECT_EQ(pass.corpus->files.size(), 2u);
}

TEST_F(CorpusLoaderThreadTest, AnOldListCarryingAFileNoLongerLoadedIsLoadedAgainNotTakenForAFlagChange)
{
    const auto a = sound("a.wav");
    const auto b = sound("b.wav");
    auto thread = loadedThread({a, b});
    // The list as an undo step keeps it: the first file muted and loaded.
    auto old = thread->getEntries();
    old[0].muted = true;

    // The first file turns unreadable and the list is loaded again with the same paths.
    audio.write("a.wav", {'x'});
    auto list = thread->getEntries();
    list.push_back(entriesFor({sound("c.wav")})[0]);
    thread->setEntries(list);
    // Pass 2 adds c and pass 3 removes it, leaving the same two paths with a now failed.
    awaitPass(*thread, 2);
    list.pop_back();
    thread->setEntries(list);
    awaitPass(*thread, 3);
    ASSERT_EQ(thread->getEntry(0).status, LoadStatus::Failed);

    // Handed back, the old list names the loaded paths but carries a file the corpus no longer has: its
    // flags must not be applied to the files of the corpus by position.
    thread->setEntries(old);
    // Matching the old list's flags by position would wrongly mute b. The expected enabled set {1}
    // shows the list was reloaded instead.
    const Handed pass = awaitPass(*thread, 4);
    EXPECT_TRUE(pass.corpusChanged);
    ASSERT_EQ(pass.corpus->files.size(), 1u);
    EXPECT_EQ(pass.enabled->fileEnabled, (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(thread->getEntry(0).status, LoadStatus::Failed);
    EXPECT_EQ(thread->getEntry(0).fileIndex, -1);
    EXPECT_EQ(thread->getEntry(1).fileIndex, 0);
}

TEST_F(CorpusLoaderThreadTest, AFileAddedDuringALoadRestartsItAndOnlyUnfinishedFilesAreDecodedAgain)
{
    const auto a = sound("a.wav");
    const auto b = sound("b.wav");
    const auto slow = sound("slow.wav");
    const auto late = sound("late.wav");
    auto thread = loadedThread({a, b});

    // hold blocks the decoder on slow.wav and awaitCall waits until it is reached, so the next
    // list arrives mid-load.
    decoder.hold(slow);
    auto list = thread->getEntries();
    list.push_back(entriesFor({slow})[0]);
    thread->setEntries(list);
    decoder.awaitCall(slow);
    EXPECT_TRUE(thread->loading);
    EXPECT_EQ(thread->getEntry(2).status, LoadStatus::Loading);

    list = thread->getEntries();
    list.push_back(entriesFor({late})[0]);
    thread->setEntries(list);
    decoder.release();
    // After release the restarted load is handed as pass 2. The interrupted load logged no
    // rebuild, which gives two log lines in all.
    const Handed pass = awaitPass(*thread, 2);

    ASSERT_EQ(pass.corpus->files.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(thread->getEntry(i).status, LoadStatus::Done);
    EXPECT_EQ(decoder.callsFor(a), 1);
    EXPECT_EQ(decoder.callsFor(b), 1);
    // slow.wav is decoded twice, once interrupted and once redone, while a and b, already done,
    // are not decoded again.
    EXPECT_EQ(decoder.callsFor(slow), 2);
    EXPECT_EQ(decoder.callsFor(late), 1);
    EXPECT_EQ(logLinesContaining("corpus rebuilt"), 2);
}

TEST_F(CorpusLoaderThreadTest, TheCacheFolderChangesOnlyBetweenLoads)
{
    const auto a = sound("a.wav");
    auto thread = makeThread();
    const auto first = thread->cache->folder;
    const auto during = home.folder().getChildFile("during");
    const auto after = home.folder().getChildFile("after");

    decoder.hold(a);
    thread->setEntries(entriesFor({a}));
    decoder.awaitCall(a);
    // Changing the folder while a load runs leaves the cache where it is, and the load's files
    // land in the first folder.
    thread->setCacheDirectory(during);
    EXPECT_EQ(thread->cache->folder, first);
    decoder.release();
    awaitPass(*thread, 1);
    EXPECT_TRUE(
        juce::File(juce::String::fromUTF8(first.c_str())).getNumberOfChildFiles(juce::File::findFiles) > 0);

    thread->setCacheDirectory(after);
    EXPECT_EQ(thread->cache->folder, after.getFullPathName().toStdString());
    EXPECT_TRUE(after.isDirectory());
    // The folder asked for during the load is never created once a later one replaces it.
    EXPECT_FALSE(during.exists());
}

TEST_F(CorpusLoaderThreadTest, DestroyingTheThreadDuringALongLoadDoesNotWaitForTheRest)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 100; ++i)
        paths.push_back(sound(std::to_string(i) + ".wav", 0.1));
    // At 20 ms per decode, 100 files would take about 2 s. Fewer than 100 calls, with none added
    // in the 50 ms after reset, shows the destructor stopped the loop.
    decoder.delay = 20ms;
    auto thread = makeThread();
    thread->setEntries(entriesFor(paths));
    decoder.awaitCall(paths[0]);
    thread.reset();
    const int calls = decoder.totalCalls();
    EXPECT_LT(calls, 100);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(decoder.totalCalls(), calls) << "decoding went on after the thread was destroyed";
}

TEST_F(CorpusLoaderThreadTest, AnAnalysingLoadGivesTheMemoryItFreedBackToTheSystem)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps its own heap, which the C library's trim does not reach";
#endif
    // Decoded audio and resampled signals several times the size of what the corpus keeps.
    const auto paths = quorin_test::writeToneFiles(juce::File(audio.path().string()), 24, 10.0, 48000);
    ASSERT_EQ(paths.size(), 24u);
    const std::uint64_t before = quorin_test::residentBytes();
    const auto thread = loadedThread(paths);
    std::uint64_t kept = 0;
    for (const auto& file : thread->currentCorpus()->files)
        kept += static_cast<std::uint64_t>(file->memoryBytes());
    // Beside the corpus stay its map, the threads' stacks and the allocator's bookkeeping: a few
    // megabytes. Without the trim about half the corpus's size more stays.
    const std::uint64_t allowed = kept + kept / 8;
    std::uint64_t grown = 0;
    // Resident size is polled rather than read once, so memory returned shortly after the pass
    // still counts.
    const bool settled = quorin_test::eventually([&] {
        grown = quorin_test::residentBytes() - before;
        return grown <= allowed;
    });
    EXPECT_TRUE(settled) << "resident memory grew by " << grown / 1024 << " KiB for a corpus of "
                         << kept / 1024 << " KiB";
}

TEST_F(CorpusLoaderThreadTest, AMapCancelledByAFlagChangeIsComputedByTheFlagsOnlyPass)
{
    const auto a = sound("a.wav");
    const auto b = sound("b.wav");
    auto thread = makeThread();
    // The first corpus is muted from the corpus-ready callback, before its map could start.
    std::atomic<bool> muteOnce{true};
    auto* raw = thread.get();
    // Replacing onCorpusReady removes the fixture's recording, so this callback pushes into handed
    // itself, under handedMutex.
    thread->onCorpusReady = [&, raw](auto corpus, auto enabled, bool changed) {
        {
            std::lock_guard lock(handedMutex);
            handed.push_back({corpus, enabled, changed});
        }
        // exchange makes only the first handed corpus trigger the mute, so the setEntries call
        // does not feed back on later passes.
        if (muteOnce.exchange(false)) {
            auto list = raw->getEntries();
            list[1].muted = true;
            raw->setEntries(list);
        }
    };
    thread->setEntries(entriesFor({a, b}));
    // The second pass is the flags-only one caused by the mute. Its map must still be computed and
    // cover every corpus frame.
    ASSERT_TRUE(eventually([&] { return passes() >= 2; }));
    const Handed flags = lastHanded();
    EXPECT_FALSE(flags.corpusChanged);
    EXPECT_EQ(flags.enabled->fileEnabled, (std::vector<std::uint8_t>{1, 0}));
    ASSERT_TRUE(eventually([&] { return thread->currentMap() != nullptr; }));
    EXPECT_EQ(thread->currentMap()->frameCluster.size(), flags.corpus->frames.size());
}

TEST_F(CorpusLoaderThreadTest, TheRevisionFollowsTheListNotTheProgressOfALoad)
{
    // Files that fail one after another while one good file holds the load open: each failure is
    // progress of the load, and the list itself changes only when the load is written back.
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i) {
        paths.push_back(audio.file("bad" + std::to_string(i) + ".wav"));
        // Each bad file holds plain text, so its decode fails after the 40 ms delay.
        ASSERT_TRUE(juce::File(paths.back()).replaceWithText("not sound"));
    }
    const auto good = sound("good.wav");
    paths.push_back(good);
    decoder.delay = 40ms;
    decoder.hold(good);
    auto thread = makeThread();
    int loads = 0;
    thread->onFilesLoaded = [&] {
        EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
        ++loads;
    };
    const auto listed = thread->listRevision();
    thread->setEntries(entriesFor(paths));
    // setEntries changes the revision at once, before any decoding.
    EXPECT_NE(thread->listRevision(), listed);

    // Waits until every path has reached the decoder while entry 0 still shows Loading.
    ASSERT_TRUE(eventually([&] {
        for (const auto& path : paths)
            if (decoder.callsFor(path) == 0)
                return false;
        return thread->getEntry(0).status == LoadStatus::Loading;
    }));
    const auto marked = thread->listRevision();
    // Every bad file fails meanwhile; the list does not change until the load is written back.
    std::this_thread::sleep_for(8 * decoder.delay);
    quorin_test::dispatchPendingMessages();
    EXPECT_EQ(thread->listRevision(), marked);
    EXPECT_EQ(thread->getEntry(0).status, LoadStatus::Loading);
    EXPECT_EQ(loads, 0);

    decoder.release();
    awaitPass(*thread, 1);
    // Releasing good.wav ends the load. Writing back the statuses changes the revision and calls
    // onFilesLoaded once on the message thread.
    EXPECT_NE(thread->listRevision(), marked);
    EXPECT_EQ(thread->getEntry(0).status, LoadStatus::Failed);
    EXPECT_EQ(thread->getEntry(8).status, LoadStatus::Done);
    EXPECT_TRUE(eventually([&] {
        quorin_test::dispatchPendingMessages();
        return loads == 1;
    }));

    // A flags-only pass whose corpus indices stay as they were leaves the revision to the flag.
    auto list = thread->getEntries();
    list[8].muted = true;
    thread->setEntries(list);
    const auto muted = thread->listRevision();
    awaitPass(*thread, 2);
    // The mute's own setEntries moved the revision. The flags-only pass, whose fileIndex values
    // are unchanged, leaves it there.
    EXPECT_EQ(thread->listRevision(), muted);
}

} // namespace
