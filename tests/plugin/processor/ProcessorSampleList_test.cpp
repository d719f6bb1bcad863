/*
 * Checks that edits to the processor's sample list share one undo history with parameter gestures,
 * that a saved user preset carries the list, routes and parameters and comes back as a single undo
 * step, and that a long run of list steps keeps the files still held in memory within the loader's
 * RAM budget, both before and after undoing it all. The fixture's helpers read the list's paths,
 * count routes in the state tree, read raw parameter values and pump the message loop until the
 * loader has settled.
 */
#include "AudioFixtures.h"
#include "MessageLoop.h"
#include "ProcessorFixture.h"
#include "params/ModRouting.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace {

using quorin_plugin::CorpusLoaderThread;

class ProcessorSampleList : public quorin_test::ProcessorTest {
protected:
    // Paths in list order, so a test can compare a whole list at once with an expected vector.
    std::vector<juce::String> paths()
    {
        std::vector<juce::String> result;
        for (const auto& entry : processor->corpusLoader().getEntries())
            result.push_back(entry.path);
        return result;
    }
    // A path in the fixture's temporary home folder; the first two tests never write these files
    // and compare only paths.
    juce::String file(const char* name) { return home.folder().getChildFile(name).getFullPathName(); }
    int routeCount()
    {
        // The routing node has one child per route, so its child count is the route count.
        return processor->parameters()
            .state.getChildWithName(quorin_plugin::tree::modRouting)
            .getNumChildren();
    }
    float value(const char* id) { return processor->parameters().getRawParameterValue(id)->load(); }

    // Waits until the list is loaded and the message thread has heard of it.
    void awaitLoaded()
    {
        // Settled means the loading flag is down and every entry is Done; an empty list counts as
        // settled as soon as loading stops.
        ASSERT_TRUE(quorin_test::pumpMessagesUntil(
            [&] {
                if (processor->corpusLoader().loading.load())
                    return false;
                for (const auto& entry : processor->corpusLoader().getEntries())
                    if (entry.status != quorin::LoadStatus::Done)
                        return false;
                return true;
            },
            20000));
        // The extra pumping lets what the loader posted on finishing reach the message thread
        // before the test reads the list.
        quorin_test::pumpMessages(50);
    }
};

TEST_F(ProcessorSampleList, ListEditsShareTheUndoHistoryOfParameterChanges)
{
    auto& undo = processor->undoHistory();
    // Clearing a list that is already empty is a step all the same.
    processor->corpusSetEntries({}, "Clear samples");
    EXPECT_EQ(undo.getUndoDescription(), "Clear samples");
    processor->corpusAddPaths({file("a.wav"), file("b.wav"), file("c.wav")});
    EXPECT_EQ(undo.getUndoDescription(), "Add files");
    processor->corpusSetMuted({0}, true);
    EXPECT_EQ(undo.getUndoDescription(), "Mute");
    processor->corpusSetSoloed({1}, true);
    EXPECT_EQ(undo.getUndoDescription(), "Solo");
    processor->corpusClearSolo();
    EXPECT_EQ(undo.getUndoDescription(), "Clear solo");

    // A parameter gesture between list edits: each undo takes back its own step.
    processor->parameters().getParameter("mix")->beginChangeGesture();
    setParameter("mix", 0.25f);
    processor->parameters().getParameter("mix")->endChangeGesture();
    // Copying the state flushes the parameter's new value into the state tree, which is where the
    // undo step named after the parameter is recorded.
    processor->parameters().copyState();
    EXPECT_EQ(undo.getUndoDescription(), "Mix");
    // Index 2 named twice removes c.wav once: three entries become two.
    processor->corpusRemove({2, 2});
    EXPECT_EQ(paths(), (std::vector<juce::String>{file("a.wav"), file("b.wav")}));
    processor->corpusSetEntries({}, "Clear samples");
    EXPECT_TRUE(paths().empty());

    // The first two undos take back the clear, then the removal: the list is back to three entries
    // and the mix is still 0.25.
    ASSERT_TRUE(undo.undo());
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(paths().size(), 3u);
    EXPECT_EQ(value("mix"), 0.25f);
    // The third undo takes back only the mix gesture; the mute of a.wav, made earlier, stays.
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(value("mix"), 1.0f);
    EXPECT_EQ(paths().size(), 3u);
    EXPECT_TRUE(processor->corpusLoader().getEntry(0).muted);
}

TEST_F(ProcessorSampleList, APresetCarriesTheSampleListAndOneUndoTakesTheWholeLoadBack)
{
    processor->corpusAddPaths({file("kick.wav"), file("pad.wav")});
    processor->corpusSetMuted({1}, true);
    setParameter("polyphony", 9.0f);
    auto routing = processor->parameters().state.getChildWithName(quorin_plugin::tree::modRouting);
    // Appended with no undo manager, the route is not a step of its own, yet the preset saves it.
    routing.appendChild(juce::ValueTree(quorin_plugin::tree::route, {{quorin_plugin::tree::source, 1},
                                                                     {quorin_plugin::tree::target, "inLpf"},
                                                                     {quorin_plugin::tree::amount, 0.5}}),
                        nullptr);
    processor->presets().save("With Samples", true);
    const auto saved = juce::JSON::parse(processor->presets().presetsDir.getChildFile("With Samples.json"));
    // The preset file lists one object per sample, with its mute flag.
    ASSERT_EQ(saved["samples"].size(), 2);
    EXPECT_TRUE(static_cast<bool>(saved["samples"][1]["muted"]));

    // Somewhere else entirely, then the preset again.
    processor->corpusSetEntries({}, "Clear samples");
    processor->presets().load("Stutter");
    EXPECT_EQ(paths().size(), 0u); // factory presets never touch the list
    EXPECT_EQ(routeCount(), 0);
    // The flush and the clear leave the coming preset load as the only step in the history.
    processor->parameters().copyState();
    processor->undoHistory().clearUndoHistory();

    processor->presets().load("With Samples");
    EXPECT_EQ(paths(), (std::vector<juce::String>{file("kick.wav"), file("pad.wav")}));
    EXPECT_TRUE(processor->corpusLoader().getEntry(1).muted);
    EXPECT_EQ(value("polyphony"), 9.0f);
    EXPECT_EQ(routeCount(), 1);
    // The list, the parameters and the routes all came back under this one step.
    EXPECT_EQ(processor->undoHistory().getUndoDescription(), "Load preset samples");

    // One undo restores the empty list, the routes and the values that stood before the load, and
    // leaves nothing more to undo.
    ASSERT_TRUE(processor->undoHistory().undo());
    EXPECT_TRUE(paths().empty());
    EXPECT_EQ(value("polyphony"), 5.0f);
    EXPECT_FLOAT_EQ(value("stickiness"), 0.7f);
    EXPECT_EQ(routeCount(), 0);
    EXPECT_FALSE(processor->undoHistory().canUndo());
}

TEST_F(ProcessorSampleList, StepsKeepTheLoadedFilesWithinTheBudgetAfterAClearAndTwentyNineSteps)
{
    // Sets of two files of one second at 16 kHz: 64000 bytes of 16-bit audio a set, and more analysis.
    constexpr int kFrames = 16000;
    constexpr std::uint64_t kSetBytes = 2 * kFrames * sizeof(std::int16_t);
    // With 64000 bytes a set, the budget is 3 × 64000 + 32000 = 224000 bytes, room for the raw
    // audio of three and a half sets.
    const std::uint64_t budget = 3 * kSetBytes + kSetBytes / 2;
    processor->corpusLoader().ramBudgetBytes = budget;
    int sets = 0;
    // Weak pointers to every file that was ever in the list, so a file still held anywhere, not
    // only by the list, counts toward the resident bytes.
    std::vector<std::weak_ptr<const quorin::CorpusFile>> loaded;
    const auto addSet = [&] {
        juce::StringArray set;
        for (int i = 0; i < 2; ++i) {
            const auto sound =
                home.folder().getChildFile("set" + juce::String(sets) + "-" + juce::String(i) + ".wav");
            ASSERT_TRUE(quorin_test::writeWav16(sound, 1, kFrames, 16000.0));
            set.add(sound.getFullPathName());
        }
        ++sets;
        processor->corpusAddPaths(set);
        awaitLoaded();
        for (const auto& entry : processor->corpusLoader().getEntries())
            loaded.push_back(entry.file);
    };
    const auto residentBytes = [&] {
        std::uint64_t bytes = 0;
        // A file reached through several entries or sets is counted only once.
        std::set<const quorin::CorpusFile*> counted;
        for (const auto& file : loaded)
            if (const auto alive = file.lock(); alive != nullptr && counted.insert(alive.get()).second)
                bytes += static_cast<std::uint64_t>(alive->memoryBytes());
        return bytes;
    };

    addSet();
    const auto first = paths();
    processor->corpusSetEntries({}, "Clear samples");
    // Add a set, mute its first file, clear: over and over, 29 steps in all.
    for (int step = 1; step <= 29; ++step) {
        // Steps 1, 4, … 28 add a set; steps 2, 5, … 29 mute the first entry; steps 3, 6, … 27
        // clear the list.
        if (step % 3 == 1)
            addSet();
        else if (step % 3 == 2)
            processor->corpusSetMuted({0}, true);
        else
            processor->corpusSetEntries({}, "Clear samples");
    }
    awaitLoaded();
    // Corpora the engines let go are freed by the processor's timer.
    quorin_test::pumpMessages(500);
    // Ten sets are added in the loop, after the one added before it.
    EXPECT_EQ(sets, 11);
    EXPECT_LE(residentBytes(), budget);

    // Back to the first set: the steps whose files were given up load them again.
    for (int step = 0; step < 30; ++step)
        ASSERT_TRUE(processor->undoHistory().undo());
    // Thirty undos have taken back the twenty-nine steps and the clear before them, which leaves
    // the first set.
    EXPECT_EQ(paths(), first);
    awaitLoaded();
    for (const auto& entry : processor->corpusLoader().getEntries())
        loaded.push_back(entry.file);
    quorin_test::pumpMessages(500);
    // With the first set loaded again, the files still held must fit the same budget.
    EXPECT_LE(residentBytes(), budget);
}

} // namespace
