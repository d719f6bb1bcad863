/*
 * Tests that edits to the processor's sample list are steps in the same undo history as parameter
 * gestures, and that a saved preset carries the list, its mute flags, parameter values and
 * modulation routes. Entries are read back from the loader thread, routes from the modRouting
 * child of the parameter state and parameter values from their raw atomics. The tests never create
 * the files whose paths they add.
 */
#include "ModRouting.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using quorin_plugin::CorpusLoaderThread;

class ProcessorSampleList : public quorin_test::ProcessorTest {
protected:
    std::vector<juce::String> paths()
    {
        std::vector<juce::String> result;
        for (const auto& entry : processor->loaderThread.getEntries())
            result.push_back(entry.path);
        return result;
    }
    // An absolute path inside the test's temporary home folder; nothing is written there.
    juce::String file(const char* name) { return home.folder().getChildFile(name).getFullPathName(); }
    int routeCount()
    {
        // Routes are counted as the children of the modRouting node of the parameter state tree.
        return processor->apvts.state.getChildWithName(quorin_plugin::tree::modRouting).getNumChildren();
    }
    float value(const char* id) { return processor->apvts.getRawParameterValue(id)->load(); }
};

TEST_F(ProcessorSampleList, ListEditsShareTheUndoHistoryOfParameterChanges)
{
    auto& undo = processor->undoManager;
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
    processor->apvts.getParameter("mix")->beginChangeGesture();
    setParameter("mix", 0.25f);
    processor->apvts.getParameter("mix")->endChangeGesture();
    // copyState flushes parameter values into the state tree, which is where the undo manager
    // records them; without it the Mix step would not yet be in the history.
    processor->apvts.copyState();
    EXPECT_EQ(undo.getUndoDescription(), "Mix");
    // A duplicated index removes only one entry, so a, b, c becomes a, b.
    processor->corpusRemove({2, 2});
    EXPECT_EQ(paths(), (std::vector<juce::String>{file("a.wav"), file("b.wav")}));
    processor->corpusSetEntries({}, "Clear samples");
    EXPECT_TRUE(paths().empty());

    // The first undo restores the list from before the clear (a, b) and the second brings back c,
    // while mix stays at 0.25.
    ASSERT_TRUE(undo.undo());
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(paths().size(), 3u);
    EXPECT_EQ(value("mix"), 0.25f);
    // The third undo takes back only the mix gesture: the list keeps three entries and the earlier
    // mute is still on entry 0.
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(value("mix"), 1.0f);
    EXPECT_EQ(paths().size(), 3u);
    EXPECT_TRUE(processor->loaderThread.getEntry(0).muted);
}

TEST_F(ProcessorSampleList, APresetCarriesTheSampleListAndOneUndoTakesTheWholeLoadBack)
{
    processor->corpusAddPaths({file("kick.wav"), file("pad.wav")});
    processor->corpusSetMuted({1}, true);
    setParameter("polyphony", 9.0f);
    auto routing = processor->apvts.state.getChildWithName(quorin_plugin::tree::modRouting);
    // Appended without an undo manager, so the route is part of the state but not a step of the
    // history.
    routing.appendChild(juce::ValueTree(quorin_plugin::tree::route, {{quorin_plugin::tree::source, 1},
                                                                     {quorin_plugin::tree::target, "inLpf"},
                                                                     {quorin_plugin::tree::amount, 0.5}}),
                        nullptr);
    processor->presetManager.save("With Samples");
    // The preset is read back from its file to check that the sample list and its mute flags were
    // written.
    const auto saved =
        juce::JSON::parse(processor->presetManager.presetsDir.getChildFile("With Samples.json"));
    ASSERT_EQ(saved["samples"].size(), 2);
    EXPECT_TRUE(static_cast<bool>(saved["samples"][1]["muted"]));

    // Somewhere else entirely, then the preset again.
    processor->corpusSetEntries({}, "Clear samples");
    processor->presetManager.load("Stutter");
    EXPECT_EQ(paths().size(), 0u); // factory presets never touch the list
    EXPECT_EQ(routeCount(), 0);
    // Flushing the parameters and then clearing the history leaves the preset load below as the
    // only undoable step.
    processor->apvts.copyState();
    processor->undoManager.clearUndoHistory();

    processor->presetManager.load("With Samples");
    EXPECT_EQ(paths(), (std::vector<juce::String>{file("kick.wav"), file("pad.wav")}));
    EXPECT_TRUE(processor->loaderThread.getEntry(1).muted);
    EXPECT_EQ(value("polyphony"), 9.0f);
    EXPECT_EQ(routeCount(), 1);
    EXPECT_EQ(processor->undoManager.getUndoDescription(), "Load preset samples");

    // One undo returns to the state after the factory preset (an empty list, its parameter values
    // and no routes), and nothing older remains to undo.
    ASSERT_TRUE(processor->undoManager.undo());
    EXPECT_TRUE(paths().empty());
    EXPECT_EQ(value("polyphony"), 5.0f);
    EXPECT_FLOAT_EQ(value("stickiness"), 0.7f);
    EXPECT_EQ(routeCount(), 0);
    EXPECT_FALSE(processor->undoManager.canUndo());
}

} // namespace
