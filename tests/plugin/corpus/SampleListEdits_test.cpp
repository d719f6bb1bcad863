/*
 * Tests the undoable edits on a CorpusLoaderThread's sample list. Each edit function goes through
 * a SampleHistory that wraps the thread and a juce::UndoManager, and each test reads the outcome
 * back through the thread's entries. The fixture's helpers project entries onto paths, mute flags
 * and solo flags, while setNames installs a list directly with setEntries, outside the history.
 * The tests check step names and undo, duplicate skipping on add, index filtering on remove and
 * flag edits, reuse of decoded files on undo and redo, a memory budget for files kept by steps,
 * cancelling a load by undo, and preset round-trips.
 */
#include "LoaderThreadFixture.h"
#include "corpus/SampleListEdits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using quorin_plugin::CorpusLoaderThread;
using quorin_test::eventually;
using Entry = CorpusLoaderThread::Entry;
using namespace std::chrono_literals;

class SampleListTest : public quorin_test::LoaderThreadFixture {
protected:
    std::vector<juce::String> paths()
    {
        std::vector<juce::String> result;
        for (const auto& entry : thread->getEntries())
            result.push_back(entry.path);
        return result;
    }
    std::vector<bool> muted()
    {
        std::vector<bool> result;
        for (const auto& entry : thread->getEntries())
            result.push_back(entry.muted);
        return result;
    }
    std::vector<bool> soloed()
    {
        std::vector<bool> result;
        for (const auto& entry : thread->getEntries())
            result.push_back(entry.soloed);
        return result;
    }
    // A list of paths that are never loaded (none exists), set without undo.
    void setNames(const std::vector<std::string>& names)
    {
        std::vector<std::string> list;
        for (const auto& name : names)
            list.push_back(audio.file(name));
        thread->setEntries(entriesFor(list));
    }
    juce::String named(const std::string& name) { return audio.file(name); }

    // Keeps up to 30000 units and at least 30 transactions, far more than any test here creates,
    // so no step is dropped.
    juce::UndoManager undo{30000, 30};
    // Members initialise in declaration order, so thread is built before history binds to *thread
    // and undo.
    std::unique_ptr<CorpusLoaderThread> thread = makeThread();
    quorin_plugin::SampleHistory history{*thread, undo};
};

TEST_F(SampleListTest, EveryEditIsOneNamedStepThatUndoTakesBack)
{
    struct Case {
        const char* name;
        std::function<void()> edit;
    };
    // Each edit acts on a two-entry list in which a is soloed and b is muted, so every case has
    // flags to restore. Remove drops index 0, and Clear samples commits an empty list.
    const Case cases[] = {
        {"Add files", [&] { quorin_plugin::addSamplePaths(history, {named("new.wav")}); }},
        {"Remove files", [&] { quorin_plugin::removeSamples(history, {0}); }},
        {"Mute", [&] { quorin_plugin::setSamplesMuted(history, {1}, true); }},
        {"Unmute", [&] { quorin_plugin::setSamplesMuted(history, {1}, false); }},
        {"Solo", [&] { quorin_plugin::setSamplesSoloed(history, {1}, true); }},
        {"Unsolo", [&] { quorin_plugin::setSamplesSoloed(history, {1}, false); }},
        {"Clear solo", [&] { quorin_plugin::clearSampleSolo(history); }},
        {"Clear samples", [&] { quorin_plugin::commitSampleList(history, {}, "Clear samples"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = entriesFor({audio.file("a.wav"), audio.file("b.wav")});
        list[1].muted = true;
        list[0].soloed = true;
        thread->setEntries(list);
        // With the history cleared, canUndo being false after a single undo proves the edit
        // recorded exactly one step.
        undo.clearUndoHistory();
        const auto before = thread->getEntries();

        c.edit();

        EXPECT_EQ(undo.getUndoDescription(), c.name);
        ASSERT_TRUE(undo.undo());
        const auto after = thread->getEntries();
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(after[i].path, before[i].path);
            EXPECT_EQ(after[i].muted, before[i].muted);
            EXPECT_EQ(after[i].soloed, before[i].soloed);
        }
        EXPECT_FALSE(undo.canUndo());
    }
}

TEST_F(SampleListTest, AddingSkipsListedPathsAndRepeatsButNotOtherLetterCase)
{
    setNames({"a.wav", "b.wav"});
    // c.wav is added once although it is given twice, and a.wav is skipped because it is already
    // listed. C.wav is kept because paths are compared with their letter case.
    quorin_plugin::addSamplePaths(
        history, {named("c.wav"), named("a.wav"), named("c.wav"), named("C.wav"), named("d.wav")});
    EXPECT_EQ(paths(), (std::vector<juce::String>{named("a.wav"), named("b.wav"), named("c.wav"),
                                                  named("C.wav"), named("d.wav")}));
    // Index 4 is d.wav. A new entry starts with no flags, no decoded file and fileIndex -1.
    const auto added = thread->getEntry(4);
    EXPECT_FALSE(added.muted || added.soloed || added.selected);
    EXPECT_EQ(added.file, nullptr);
    EXPECT_EQ(added.fileIndex, -1);

    // Nothing new: no step, and the loading thread, done with the list, is not disturbed.
    ASSERT_TRUE(eventually([&] {
        const auto list = thread->getEntries();
        const bool resolved = std::none_of(list.begin(), list.end(), [](const auto& e) {
            return e.status == quorin::LoadStatus::Pending || e.status == quorin::LoadStatus::Loading;
        });
        return resolved && passes() > 0 && lastHanded().corpus == thread->currentCorpus() &&
               !thread->loading && !thread->mapping && thread->currentMap() != nullptr;
    }));
    undo.clearUndoHistory();
    const auto passesBefore = passes();
    // b.wav and d.wav are both already listed, and the empty add has nothing in it, so neither
    // call records a step or wakes the thread.
    quorin_plugin::addSamplePaths(history, {named("b.wav"), named("d.wav")});
    quorin_plugin::addSamplePaths(history, {});
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(paths().size(), 5u);
    // The pause gives the thread time to run a pass if it had been woken, before the count is
    // compared.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(passes(), passesBefore);
}

TEST_F(SampleListTest, RemovingSkipsIndicesOutsideTheListAndCountsRepeatsOnce)
{
    struct Case {
        const char* what;
        juce::Array<int> indices;
        std::vector<std::string> left;
    };
    // Out-of-range indices such as 7 and -1 are ignored, and a repeated index removes one entry:
    // {2, 2} leaves 0, 1, 3 and 4.
    const Case cases[] = {
        {"the second and the fourth", {1, 3}, {"0", "2", "4"}},
        {"in any order", {3, 1}, {"0", "2", "4"}},
        {"an index given twice", {2, 2}, {"0", "1", "3", "4"}},
        {"outside the list", {7, -1}, {"0", "1", "2", "3", "4"}},
        {"none", {}, {"0", "1", "2", "3", "4"}},
        {"all", {4, 0, 3, 1, 2}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setNames({"0", "1", "2", "3", "4"});
        undo.clearUndoHistory();
        quorin_plugin::removeSamples(history, c.indices);
        std::vector<juce::String> expected;
        for (const auto& name : c.left)
            expected.push_back(named(name));
        EXPECT_EQ(paths(), expected);
        EXPECT_EQ(undo.getUndoDescription(), "Remove files"); // recorded even when nothing changed
    }
}

TEST_F(SampleListTest, FlagsChangeAtValidIndicesAndOnlyIndicesOutsideTheListRecordNothing)
{
    setNames({"a", "b", "c"});
    // Indices that name no entry: no step at all.
    for (const juce::Array<int>& outside :
         {juce::Array<int>{3}, juce::Array<int>{-1, 9}, juce::Array<int>{}}) {
        quorin_plugin::setSamplesMuted(history, outside, true);
        quorin_plugin::setSamplesSoloed(history, outside, true);
    }
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(muted(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(soloed(), (std::vector<bool>{false, false, false}));

    // Indices 0 and 2 are muted; 9 and -4 are dropped.
    quorin_plugin::setSamplesMuted(history, {0, 2, 9, -4}, true);
    EXPECT_EQ(muted(), (std::vector<bool>{true, false, true}));
    // Muting an entry that is already muted still records a Mute step, and undoing it leaves the
    // flags unchanged.
    quorin_plugin::setSamplesMuted(history, {0}, true);
    EXPECT_EQ(undo.getUndoDescription(), "Mute");
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(muted(), (std::vector<bool>{true, false, true}));

    quorin_plugin::setSamplesSoloed(history, {1, 2}, true);
    EXPECT_EQ(soloed(), (std::vector<bool>{false, true, true}));
    quorin_plugin::setSamplesSoloed(history, {2}, false);
    EXPECT_EQ(soloed(), (std::vector<bool>{false, true, false}));
    // Clear solo resets only the solo flags and leaves the mute flags as they were. A second
    // clear, with nothing soloed, still records a step.
    quorin_plugin::clearSampleSolo(history);
    EXPECT_EQ(soloed(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(muted(), (std::vector<bool>{true, false, true}));
    quorin_plugin::clearSampleSolo(history);
    EXPECT_EQ(undo.getUndoDescription(), "Clear solo");

    // Committing an empty list over an empty list still records the named step, and undoing it
    // leaves the list empty.
    thread->setEntries({});
    undo.clearUndoHistory();
    quorin_plugin::commitSampleList(history, {}, "Clear samples");
    EXPECT_EQ(undo.getUndoDescription(), "Clear samples");
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(paths().empty());
}

TEST_F(SampleListTest, UndoAndRedoNeverDecodeAgain)
{
    const auto a = sound("a.wav", 0.2), b = sound("b.wav", 0.2), c = sound("c.wav", 0.2);
    quorin_plugin::addSamplePaths(history, {a, b, c});
    awaitPass(*thread, 1);
    const auto loaded = thread->getEntries();
    ASSERT_EQ(loaded.size(), 3u);
    for (const auto& entry : loaded)
        ASSERT_NE(entry.file, nullptr);

    // Each step waits for its pass, so that no two collapse into one.
    quorin_plugin::removeSamples(history, {1});
    awaitPass(*thread, 2);
    ASSERT_TRUE(undo.undo());
    awaitPass(*thread, 3);
    EXPECT_EQ(thread->getEntry(1).file, loaded[1].file); // the removed file comes back as it was
    ASSERT_TRUE(undo.redo());
    awaitPass(*thread, 4);
    quorin_plugin::setSamplesMuted(history, {0}, true);
    awaitPass(*thread, 5);
    ASSERT_TRUE(undo.undo());
    const auto last = awaitPass(*thread, 6);
    // The last undo changes only a mute flag, so its pass reports corpusChanged false.
    EXPECT_FALSE(last.corpusChanged);

    const auto now = thread->getEntries();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].file, loaded[0].file);
    EXPECT_EQ(now[1].file, loaded[2].file);
    EXPECT_FALSE(now[0].muted);
    // Each path was decoded exactly once across all six passes, so the files restored by undo and
    // redo came from the steps and were not decoded again.
    for (const auto& path : {a, b, c})
        EXPECT_EQ(decoder.callsFor(path), 1) << path;
}

TEST_F(SampleListTest, AStepKeepsItsFilesOnlyWhileTheirAudioAndAnalysisFitTheBudget)
{
    // Audio and analysis weigh differently by kind of file: a mono 16 kHz file holds more analysis than
    // audio, a stereo 44.1 kHz one less.
    struct Case {
        const char* name;
        int channels;
        double rate;
        std::uint64_t bytesShort;
        bool kept;
    };
    const Case cases[] = {
        {"mono 16 kHz, room for both files", 1, 16000.0, 0, true},
        {"mono 16 kHz, a byte short", 1, 16000.0, 1, false},
        {"stereo 44.1 kHz, room for both files", 2, 44100.0, 0, true},
        {"stereo 44.1 kHz, a byte short", 2, 44100.0, 1, false},
    };
    const auto loaded = [&] {
        const auto entries = thread->getEntries();
        return !thread->loading && std::all_of(entries.begin(), entries.end(),
                                               [](const Entry& entry) { return entry.file != nullptr; });
    };
    int files = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        juce::StringArray pair;
        for (int i = 0; i < 2; ++i) {
            const auto path = audio.file("sound " + std::to_string(files++) + ".wav");
            ASSERT_TRUE(
                quorin_test::writeWav16(juce::File(path), c.channels, static_cast<int>(c.rate / 2), c.rate));
            pair.add(path);
        }
        // A budget of 2^40 bytes lets both files load and be kept, so their memory can be measured
        // and summed.
        thread->ramBudgetBytes = std::uint64_t{1} << 40;
        quorin_plugin::addSamplePaths(history, pair);
        ASSERT_TRUE(eventually(loaded));
        std::uint64_t bytes = 0;
        for (const auto& entry : thread->getEntries())
            bytes += static_cast<std::uint64_t>(entry.file->memoryBytes());
        // The pair must weigh more than its raw 16-bit samples, which are half a second per file:
        // for mono 16 kHz that is 2 × 8000 × 1 × 2 = 32000 bytes, and analysis adds to it.
        EXPECT_GT(bytes, 2 * static_cast<std::uint64_t>(c.rate / 2) * c.channels * sizeof(std::int16_t));

        // The list keeps the first file, the step the second.
        thread->ramBudgetBytes = bytes - c.bytesShort;
        // With the budget equal to the pair's total, the step can hold the removed file. One byte
        // less and the step drops it, so undo brings back an entry that has no file.
        quorin_plugin::removeSamples(history, {1});
        ASSERT_TRUE(undo.undo());
        EXPECT_EQ(thread->getEntry(1).file != nullptr, c.kept);

        // Resetting the list and the history keeps this case's files from counting against the
        // next case's budget.
        thread->setEntries({});
        undo.clearUndoHistory();
    }
}

TEST_F(SampleListTest, UndoingAddFilesDuringItsLoadCancelsItAndOnlyTheFlagsArePassedOn)
{
    const auto a = sound("a.wav", 0.2), b = sound("b.wav", 0.2);
    quorin_plugin::addSamplePaths(history, {a});
    const auto first = awaitPass(*thread, 1);
    const auto fileA = thread->getEntry(0).file;
    ASSERT_NE(fileA, nullptr);

    // Holding b's decode keeps the add's load running, so the undo below arrives in the middle of
    // the load.
    decoder.hold(b);
    quorin_plugin::addSamplePaths(history, {b});
    decoder.awaitCall(b);
    ASSERT_TRUE(undo.undo());
    decoder.release();

    // Only two passes run: the cancelled load hands on the first corpus unchanged and never one
    // that includes b.
    ASSERT_TRUE(eventually([&] { return passes() >= 2 && !thread->loading; }));
    const auto pass = lastHanded();
    EXPECT_FALSE(pass.corpusChanged);
    EXPECT_EQ(pass.corpus, first.corpus);
    EXPECT_EQ(passes(), 2u);
    ASSERT_EQ(thread->getEntries().size(), 1u);
    EXPECT_EQ(thread->getEntry(0).file, fileA);
    EXPECT_EQ(decoder.callsFor(a), 1);

    // Redo loads the added file after all.
    ASSERT_TRUE(undo.redo());
    // Redo starts a fresh load that now includes b, producing a changed corpus of two files.
    const auto reloaded = awaitPass(*thread, 3);
    EXPECT_TRUE(reloaded.corpusChanged);
    EXPECT_EQ(reloaded.corpus->files.size(), 2u);
}

TEST_F(SampleListTest, PresetSamplesCarryPathsAndFlagsAndApplyAsOneJoiningStep)
{
    setNames({"a", "b"});
    quorin_plugin::setSamplesMuted(history, {1}, true);
    // Each entry becomes an object with path, muted and soloed keys, and muted is stored as a real
    // bool.
    const auto collected = quorin_plugin::presetSamples(*thread);
    ASSERT_EQ(collected.size(), 2);
    EXPECT_EQ(collected[1]["path"].toString(), named("b"));
    EXPECT_TRUE(collected[1]["muted"].isBool());
    EXPECT_TRUE(static_cast<bool>(collected[1]["muted"]));
    EXPECT_FALSE(static_cast<bool>(collected[1]["soloed"]));

    // The same names and flags: no step at all.
    undo.clearUndoHistory();
    quorin_plugin::applyPresetSamples(history, collected);
    EXPECT_FALSE(undo.canUndo());

    // Another flag, a path of another type, an element without a path and one that is not an object.
    juce::var changed;
    // Backslashes in the path are doubled so that the JSON text parses back to the same path.
    ASSERT_TRUE(juce::JSON::parse(R"([{"path": ")" + named("a").replace("\\", "\\\\") +
                                      R"(", "soloed": "yes"}, {"path": 5, "muted": 1}, {"muted": true},
                                      "not an entry", {"path": ""}])",
                                  changed)
                    .wasOk());
    // A transaction is opened first under another name. The samples step still appears as "Load
    // preset samples", and a single undo takes everything back.
    undo.beginNewTransaction("Load preset Other");
    quorin_plugin::applyPresetSamples(history, changed);
    // The string "yes" counts as soloed, the number path becomes the text "5", and the number 1
    // counts as muted. The element without a path, the non-object and the empty path are all
    // dropped.
    EXPECT_EQ(paths(), (std::vector<juce::String>{named("a"), "5"}));
    EXPECT_EQ(soloed(), (std::vector<bool>{true, false}));
    EXPECT_EQ(muted(), (std::vector<bool>{false, true}));
    EXPECT_EQ(undo.getUndoDescription(), "Load preset samples");
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(paths(), (std::vector<juce::String>{named("a"), named("b")}));
    EXPECT_FALSE(undo.canUndo());

    // Applying an empty preset array clears the list.
    quorin_plugin::applyPresetSamples(history, juce::var(juce::Array<juce::var>()));
    EXPECT_TRUE(paths().empty());
}

} // namespace
