// The page's "ui" messages against the real processor: parameters and gestures, settings, the
// sample list, the factory samples, the cache, revealing folders, and hostile or missing fields.
#include "AudioFixtures.h"
#include "EditorFixture.h"
#include "FakeOpener.h"
#include "GoldenJson.h"
#include "MessageLoop.h"
#include "support/DataFolder.h"
#include "support/Settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace quorin_plugin;
using quorin_test::EditorTest;
using quorin_test::GestureCounter;

class PageActionsTest : public EditorTest {
protected:
    PageActionsTest() : editor(openEditor()) {}

    float value(const char* id) const { return processor->parameters().getParameter(id)->getValue(); }

    // The ids of the "ptext" events sent so far.
    juce::StringArray ptextIds() const
    {
        juce::StringArray ids;
        for (const auto& object : page->objects("ptext"))
            ids.add(object["id"].toString());
        return ids;
    }

    // Sets the sample list to these paths, without undo.
    void listPaths(const juce::StringArray& paths)
    {
        processor->corpusLoader().setEntries(quorin_test::entriesOf(paths));
    }

    juce::StringArray listedPaths() const { return quorin_test::listedPaths(processor->corpusLoader()); }

    // Whether the undo history reaches these step names, newest first, within 5 s.
    bool historyBecomes(const juce::StringArray& names)
    {
        return quorin_test::pumpMessagesUntil(
            [&] { return processor->undoHistory().getUndoDescriptions() == names; }, 5000);
    }

    std::unique_ptr<QuorinEditor> editor;
};

// Each case sends one setParam and reads the stored normalized value back, so the value is clamped
// into 0..1: 1.7 and 1e20 become 1, the negatives become 0, and the integer 3 counts as a number
// and also becomes 1.
TEST_F(PageActionsTest, SetParamClampsToZeroToOneAndRepliesWithTheText)
{
    const struct {
        juce::var value;
        float expected;
    } cases[] = {{1.7, 1.0f}, {-0.2, 0.0f}, {0.25, 0.25f}, {1e20, 1.0f}, {-1e20, 0.0f}, {3, 1.0f}};
    for (const auto& c : cases) {
        say("setParam", {{"id", "mix"}, {"value", c.value}});
        EXPECT_FLOAT_EQ(value("mix"), c.expected) << juce::JSON::toString(c.value);
    }
    // Each accepted setParam answers with exactly one "ptext". The last case, 3, clamped to 1, so
    // its text is "1.00". ASSERT rather than EXPECT, because back() on an empty list would be
    // undefined.
    ASSERT_EQ(page->objects("ptext").size(), std::size(cases));
    EXPECT_EQ(page->objects("ptext").back()["t"].toString(), "1.00");

    // Without "value" the field's default, 0, is set.
    say("setParam", {{"id", "inLpf"}});
    // inLpf is used here because mix ends the loop at 1, so a reading of 0 can only come from the
    // missing "value" read as 0.
    EXPECT_FLOAT_EQ(value("inLpf"), 0.0f);
}

// lfo1Rate is refused like an unknown id, and ids match case-sensitively, so "Mix" is refused.
// Booleans, arrays, void, NaN and infinity are refused even though the integer 3 is accepted
// above. A refused message sends no ptext and opens no gesture.
TEST_F(PageActionsTest, SetParamRefusesOtherIdsAndValuesThatAreNotNumbers)
{
    GestureCounter gestures(*processor);
    const float lfoBefore = value("lfo1Rate");
    say("setParam", {{"id", "lfo1Rate"}, {"value", 0.9}});
    say("setParam", {{"id", ""}, {"value", 0.9}});
    say("setParam", {{"id", "Mix"}, {"value", 0.9}});
    say("setParam", {{"value", 0.9}});
    EXPECT_FLOAT_EQ(value("lfo1Rate"), lfoBefore);

    const float mixBefore = value("mix");
    const juce::var notNumbers[] = {"abc",
                                    juce::var(),
                                    juce::Array<juce::var>{0.5},
                                    true,
                                    std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity()};
    for (const auto& bad : notNumbers)
        say("setParam", {{"id", "mix"}, {"value", bad}});
    EXPECT_FLOAT_EQ(value("mix"), mixBefore);
    EXPECT_TRUE(ptextIds().isEmpty());
    EXPECT_TRUE(gestures.begun.empty());
}

// A lone setParam wraps itself in its own begin/end pair. A held gesture absorbs the setParams
// inside it, so both particles values become the single "Particles" step. Repeated begins or ends,
// an end with nothing open, and a begin on a refused id all leave the counters untouched.
TEST_F(PageActionsTest, LoneSetParamIsOneGestureAndOneUndoStepWhileAHeldGestureIsJoined)
{
    GestureCounter gestures(*processor);
    say("setParam", {{"id", "mix"}, {"value", 0.3}});
    EXPECT_EQ(gestures.begun["mix"], 1);
    EXPECT_EQ(gestures.ended["mix"], 1);
    // The tree records values on its own timer: each closed gesture becomes one step named after
    // its parameter.
    EXPECT_TRUE(historyBecomes({"Mix"}));

    say("gesture", {{"id", "particles"}, {"begin", true}});
    say("gesture", {{"id", "particles"}, {"begin", true}});
    EXPECT_EQ(gestures.begun["particles"], 1) << "a second begin opens nothing";
    say("setParam", {{"id", "particles"}, {"value", 0.2}});
    say("setParam", {{"id", "particles"}, {"value", 0.4}});
    EXPECT_EQ(gestures.begun["particles"], 1);
    EXPECT_EQ(gestures.ended["particles"], 0);
    say("gesture", {{"id", "particles"}, {"begin", false}});
    say("gesture", {{"id", "particles"}, {"begin", false}});
    EXPECT_EQ(gestures.ended["particles"], 1) << "a second end closes nothing";
    say("gesture", {{"id", "stickiness"}, {"begin", false}});
    say("gesture", {{"id", "lfo1Rate"}, {"begin", true}});
    EXPECT_EQ(gestures.ended.count("stickiness"), 0u);
    EXPECT_EQ(gestures.begun.count("lfo1Rate"), 0u);
    EXPECT_TRUE(historyBecomes({"Particles", "Mix"}));

    // A gesture the page leaves open ends with the window.
    say("gesture", {{"id", "inHpf"}, {"begin", true}});
    // Destroying the editor is what ends the inHpf gesture that the page never closed.
    editor.reset();
    EXPECT_EQ(gestures.ended["inHpf"], 1);
}

// Begun 3 counts the lone set, the held gesture and the reset's own gesture. Ended 2 counts the
// lone set and the reset. The held gesture stays open, because the reset neither joins nor closes
// it. The gesture message sends no ptext, so only the set and the reset appear.
TEST_F(PageActionsTest, ResetParamReturnsToTheDefaultInAGestureOfItsOwn)
{
    GestureCounter gestures(*processor);
    say("setParam", {{"id", "inLpf"}, {"value", 0.1}});
    say("gesture", {{"id", "inLpf"}, {"begin", true}});
    say("resetParam", {{"id", "inLpf"}});
    EXPECT_EQ(processor->parameters().getParameter("inLpf")->getCurrentValueAsText(), "8000");
    EXPECT_EQ(gestures.begun["inLpf"], 3) << "lone set, held gesture, reset";
    EXPECT_EQ(gestures.ended["inLpf"], 2);
    EXPECT_EQ(ptextIds(), (juce::StringArray{"inLpf", "inLpf"}));
    // lfo1Depth is refused like lfo1Rate, so no third ptext appears.
    say("resetParam", {{"id", "lfo1Depth"}});
    EXPECT_EQ(ptextIds().size(), 2);
}

// The budget is clamped to 1..8 GB, stored in the settings file, and turned into bytes as GB ×
// 2^30 (3.5 gives 3758096384). Every change is answered with a "settings" object that holds the
// stored value.
TEST_F(PageActionsTest, RamSettingIsClampedStoredAndRepliedTo)
{
    const struct {
        juce::var value;
        double stored;
    } cases[] = {{16, 8.0}, {0.5, 1.0}, {3.5, 3.5}, {1e20, 8.0}, {-1e20, 1.0}};
    for (const auto& c : cases) {
        say("setSetting", {{"key", "ramGB"}, {"value", c.value}});
        EXPECT_DOUBLE_EQ(openSettings()->getDoubleValue(settingKey::ramBudgetGB, -1), c.stored);
        EXPECT_EQ(processor->corpusLoader().ramBudgetBytes.load(),
                  static_cast<std::uint64_t>(c.stored * 1073741824.0));
        EXPECT_DOUBLE_EQ(static_cast<double>(page->objects("settings").back()["ramGB"]), c.stored);
    }
    const auto sent = page->objects("settings").size();
    // Another key, or a value that is not a number, changes nothing but is answered all the same.
    say("setSetting", {{"key", "cache"}, {"value", 5}});
    say("setSetting", {{"key", "ramGB"}, {"value", "abc"}});
    say("setSetting", {{"key", "ramGB"}, {"value", juce::var()}});
    EXPECT_EQ(page->objects("settings").size(), sent + 3);
    // It is still 1.0 from the -1e20 case; neither the other key nor the non-number values moved
    // it.
    EXPECT_DOUBLE_EQ(openSettings()->getDoubleValue(settingKey::ramBudgetGB, -1), 1.0);
    say("setSetting", {{"key", "ramGB"}});
    EXPECT_EQ(processor->corpusLoader().ramBudgetBytes.load(), 1073741824ULL) << "absent: 0, clamped to 1";
}

// The values cover indices beyond any int, 2^32 + 2 (which would land on entry 2 if wrapped to 32
// bits), one below the smallest 32-bit int, strings (even "1"), void, an array and NaN. Each one
// must be refused by every index-taking action.
TEST_F(PageActionsTest, IndexFieldsThatAreNotUsableNumbersDoNothing)
{
    listPaths({"/nowhere/a.wav", "/nowhere/b.wav", "/nowhere/c.wav"});
    const juce::var hostile[] = {1e20,
                                 -1e20,
                                 4294967298.0,
                                 -2147483649.0,
                                 "abc",
                                 "1",
                                 juce::var(),
                                 juce::Array<juce::var>{1},
                                 std::numeric_limits<double>::quiet_NaN()};
    for (const auto& index : hostile) {
        say("mute", {{"index", index}, {"on", true}});
        say("solo", {{"index", index}, {"on", true}});
        say("removeFile", {{"index", index}});
        say("revealFile", {{"index", index}});
        say("locate", {{"index", index}});
        say("audition", {{"index", index}});
    }
    EXPECT_EQ(listedPaths().size(), 3);
    for (const auto& entry : processor->corpusLoader().getEntries())
        EXPECT_FALSE(entry.muted || entry.soloed) << entry.path;
    // No action, locate and audition included, asked the chooser fixture for anything, and no undo
    // transaction was opened.
    EXPECT_TRUE(choosers.requests.empty());
    EXPECT_EQ(processor->undoHistory().getNumActionsInCurrentTransaction(), 0);
    EXPECT_FALSE(processor->undoHistory().canUndo());

    // A fraction is truncated; a missing index means entry 0.
    say("mute", {{"index", 1.9}, {"on", true}});
    say("solo", {{"on", true}});
    const auto entries = processor->corpusLoader().getEntries();
    EXPECT_TRUE(entries[1].muted);
    EXPECT_TRUE(entries[0].soloed);
    say("unsoloAll");
    EXPECT_FALSE(processor->corpusLoader().getEntry(0).soloed);
    // Removing entry 2 leaves a and b, which is why undoing the clear below brings back exactly
    // two paths.
    say("removeFile", {{"index", 2}});
    EXPECT_EQ(listedPaths(), (juce::StringArray{"/nowhere/a.wav", "/nowhere/b.wav"}));
    // Unlike listPaths, clearCorpus records the undo step "Clear samples", so undo restores the
    // list and redo empties it again.
    say("clearCorpus");
    EXPECT_TRUE(listedPaths().isEmpty());
    EXPECT_EQ(processor->undoHistory().getUndoDescriptions()[0], "Clear samples");
    say("undo");
    EXPECT_EQ(listedPaths().size(), 2);
    say("redo");
    EXPECT_TRUE(listedPaths().isEmpty());
}

// Messages that are not objects, that carry an unknown, wrongly cased or empty type, or that have
// no type at all send no events and start no gestures. mix is still 1, its value when the fixture
// opens.
TEST_F(PageActionsTest, MessagesOfOtherShapesOrTypesAreIgnored)
{
    GestureCounter gestures(*processor);
    page->listener(juce::var("setParam"));
    page->listener(juce::var(3));
    page->listener(juce::Array<juce::var>{juce::var(new juce::DynamicObject())});
    page->listener(juce::var());
    say("SetParam", {{"id", "mix"}, {"value", 0.1}});
    say("explode");
    say("");
    auto* noType = new juce::DynamicObject();
    noType->setProperty("id", "mix");
    noType->setProperty("value", 0.1);
    page->listener(juce::var(noType));
    EXPECT_TRUE(page->events.empty());
    EXPECT_TRUE(gestures.begun.empty());
    EXPECT_FLOAT_EQ(value("mix"), 1.0f);

    // Undo and redo with an empty history, and a freeze without "on", change nothing.
    say("undo");
    say("redo");
    // The processor is frozen first, so the next line shows that a freeze without "on" reads it as
    // false and unfreezes. Then the number 1 counts as true.
    processor->setFrozen(true);
    say("freeze");
    EXPECT_FALSE(processor->isFrozen());
    say("freeze", {{"on", 1}});
    EXPECT_TRUE(processor->isFrozen());
}

TEST_F(PageActionsTest, ResetAsksBothEnginesToStartAgain)
{
    // The request sets a flag on both engine slots of the swap pair; this test only checks the
    // flags, not what the engines do with them.
    say("reset");
    EXPECT_TRUE(processor->engineSwap()[0].resetRequested.load());
    EXPECT_TRUE(processor->engineSwap()[1].resetRequested.load());
}

// Each ready answers at once with "state" followed by a forced "map". With no corpus the map is
// {"n":0}, and it is sent even though it has not changed. The corpus follows only once, at the
// sixth tick, however many readies came.
TEST_F(PageActionsTest, ReadyTwiceSendsStateAndAForcedMapEachTimeThenTheCorpus)
{
    // The first tick sees the window shown; a page says ready after that.
    runFor(*editor, 16);
    say("ready");
    say("ready");
    EXPECT_EQ(page->names(), (std::vector<juce::String>{"state", "map", "state", "map"}));
    EXPECT_TRUE(quorin_test::GoldenJson::matches(page->events[1].object, R"({"n":0})"));
    runFor(*editor, 6 * 16);
    EXPECT_EQ(page->objects("corpus").size(), 1u);
}

TEST_F(PageActionsTest, FactorySamplesLoadOnlyFromAFolderHoldingSoundFiles)
{
    // No factory folder exists yet, so nothing is listed.
    say("loadFactory");
    EXPECT_TRUE(listedPaths().isEmpty());
    ASSERT_TRUE(machineFactory.createDirectory());
    machineFactory.getChildFile("readme.txt").replaceWithText("no sound");
    say("loadFactory");
    awaitScans();
    // A folder holding only a text file adds nothing and records no undo step.
    EXPECT_TRUE(listedPaths().isEmpty());
    EXPECT_FALSE(processor->undoHistory().canUndo());

    // b.wav is written before A.wav, so the expected order shows that the list is sorted by name,
    // not by creation. Both files land in one "Add files" step.
    quorin_test::writeWav16(machineFactory.getChildFile("b.wav"), 1, 800, 16000);
    quorin_test::writeWav16(machineFactory.getChildFile("A.wav"), 1, 800, 16000);
    say("loadFactory");
    awaitScans();
    EXPECT_EQ(listedPaths(), (juce::StringArray{machineFactory.getChildFile("A.wav").getFullPathName(),
                                                machineFactory.getChildFile("b.wav").getFullPathName()}));
    EXPECT_EQ(processor->undoHistory().getUndoDescriptions()[0], "Add files");
}

TEST_F(PageActionsTest, SavePresetAnswersWithItsResultAndReplacesAUserPresetOnlyWhenAsked)
{
    struct Case {
        const char* name;
        bool replace;
        const char* answer;
    };
    // The cases run in order and depend on each other: the first save creates Mine, the second
    // finds it and refuses without replace, and the third overwrites it. "Default" is refused as a
    // factory name even with replace, and ".." is rejected outright.
    const Case cases[] = {
        {"Mine", false, R"({"name":"Mine","result":"saved"})"},
        {"Mine", false, R"({"name":"Mine","result":"exists"})"},
        {"Mine", true, R"({"name":"Mine","result":"saved"})"},
        {"Default", true, R"({"name":"Default","result":"factoryName"})"},
        {"..", true, R"({"name":"..","result":"badName"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        say("savePreset", {{"name", c.name}, {"replace", c.replace}});
        ASSERT_EQ(page->events.back().name, "presetSave");
        EXPECT_TRUE(quorin_test::GoldenJson::matches(page->events.back().object, c.answer));
    }
    // The refused names must leave no file behind in the presets folder.
    EXPECT_FALSE(processor->presets().presetsDir.getChildFile("Default.json").exists());
    EXPECT_FALSE(processor->presets().presetsDir.getChildFile("...json").exists());
}

TEST_F(PageActionsTest, ClearingTheCacheRemovesOnlyItsOwnFiles)
{
    const juce::File cache(processor->corpusLoader().cache->folder);
    // These follow the names the cache writes: sixteen lowercase hex digits with .qnc or .qnp, or
    // a .qnc followed by another sixteen hex digits and .tmp. The uppercase twin and the plain
    // .tmp in the second list must survive.
    const juce::StringArray own{"0123456789abcdef.qnc", "0123456789abcdef.qnp",
                                "0123456789abcdef.qnc.fedcba9876543210.tmp"};
    const juce::StringArray others{"notes.txt", "keep.wav", "other.tmp", "0123456789ABCDEF.qnc"};
    for (const auto& name : own)
        cache.getChildFile(name).replaceWithText("x");
    for (const auto& name : others)
        cache.getChildFile(name).replaceWithText("x");
    say("clearCache");
    for (const auto& name : own)
        EXPECT_FALSE(cache.getChildFile(name).exists()) << name;
    for (const auto& name : others)
        EXPECT_TRUE(cache.getChildFile(name).exists()) << name;
    EXPECT_EQ(quorin_test::logMessages().strings.getLast(), "cache cleared");
}

TEST_F(PageActionsTest, DropHintIsLogged)
{
    say("dropHint");
    EXPECT_EQ(quorin_test::logMessages().strings.getLast(),
              "a drop reached the page instead of the editor: the web view still holds drag registration");
}

// FakeOpener stands in for the system's file opener and records the folders it is asked to show,
// so tests can read them back with recorded().
class RevealTest : public PageActionsTest, public quorin_test::FakeOpener {};

TEST_F(RevealTest, ASampleFolderAndTheLogFolderAreShownWithoutAShell)
{
    // The folder name holds quotes and a command substitution. If the path ever reached a shell, a
    // file would be created, and injectedFileExists looks for it.
    const auto hostile = root.getChildFile("a\"$(touch x)\"b");
    ASSERT_TRUE(hostile.createDirectory());
    listPaths({hostile.getChildFile("gone.wav").getFullPathName()});
    // Index 5 is past the single entry, so nothing is opened. Index 0 opens the folder of a file
    // that does not exist.
    say("revealFile", {{"index", 5}});
    say("revealFile", {{"index", 0}});
    EXPECT_EQ(recorded(), juce::StringArray{hostile.getFullPathName()});
    EXPECT_FALSE(injectedFileExists(hostile));

    // The record is emptied so that recorded() afterwards holds only the logs folder.
    record.deleteFile();
    say("openLogs");
    EXPECT_EQ(recorded(), juce::StringArray{logFile().getParentDirectory().getFullPathName()});
}

} // namespace
