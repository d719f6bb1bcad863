// The editor's file choosers (through the test's opener, never a real dialog) and file drags.
#include "AudioFixtures.h"
#include "EditorFixture.h"
#include "GoldenJson.h"
#include "support/Settings.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace {

using namespace quorin_plugin;
using Browser = juce::FileBrowserComponent;
using quorin_test::EditorTest;
using quorin_test::GoldenJson;

// The samples tree holds real WAVs, flac and aiff files that are only text (taken by extension), a
// hidden WAV, and two files that are not sound; the editor is then run and told the page is ready
// before each test starts.
class EditorFilesTest : public EditorTest {
protected:
    EditorFilesTest() : samples(home.folder().getChildFile("samples")), editor(openEditor())
    {
        // createDirectory also makes missing parents, so this one call makes both nested and
        // deeper.
        samples.getChildFile("nested").getChildFile("deeper").createDirectory();
        for (const char* name :
             {"b.wav", "Kick.WAV", "nested/a.flac", "nested/deeper/c.aiff", "nested/.hidden.wav"})
            writeSound(samples.getChildFile(name));
        samples.getChildFile("notes.txt").replaceWithText("not sound");
        samples.getChildFile("manual.pdf").replaceWithText("not sound");
        runFor(*editor, 16);
        say("ready");
    }

    static void writeSound(const juce::File& file)
    {
        // hasFileExtension ignores case, so Kick.WAV also gets real WAV data.
        if (file.hasFileExtension("wav"))
            quorin_test::writeWav16(file, 1, 800, 16000);
        else
            file.replaceWithText("accepted by its extension; the loader says what it is");
    }

    juce::String path(const char* name) const { return samples.getChildFile(name).getFullPathName(); }

    juce::StringArray listedPaths() const { return quorin_test::listedPaths(processor->corpusLoader()); }

    juce::File samples;
    std::unique_ptr<QuorinEditor> editor;
};

TEST_F(EditorFilesTest, AddingFilesTakesTheChosenSoundFilesInTheirOrder)
{
    say("addFiles");
    ASSERT_EQ(choosers.requests.size(), 1u);
    const auto& request = choosers.requests[0];
    EXPECT_EQ(request.title, "Add samples");
    EXPECT_EQ(request.filter, "*.wav;*.wave;*.aif;*.aiff;*.flac;*.mp3;*.ogg;*.m4a;*.aac;*.caf");
    EXPECT_EQ(request.flags, Browser::openMode | Browser::canSelectFiles | Browser::canSelectMultipleItems);
    // notes.txt is skipped, and the rest keep the order in which they were chosen (Kick.WAV before
    // b.wav), added as one "Add files" undo step.
    choosers.answer(
        {samples.getChildFile("Kick.WAV"), samples.getChildFile("notes.txt"), samples.getChildFile("b.wav")});
    awaitScans();
    EXPECT_EQ(listedPaths(), (juce::StringArray{path("Kick.WAV"), path("b.wav")}));
    EXPECT_EQ(processor->undoHistory().getUndoDescriptions()[0], "Add files");

    // A cancelled dialog adds nothing.
    say("addFiles");
    // An empty answer is how a cancelled dialog arrives.
    choosers.answer({});
    awaitScans();
    EXPECT_EQ(listedPaths().size(), 2);
}

TEST_F(EditorFilesTest, AddingAFolderTakesEverySoundFileBelowIt)
{
    say("addFolder");
    ASSERT_EQ(choosers.requests.size(), 1u);
    EXPECT_EQ(choosers.requests[0].title, "Add a folder of samples");
    EXPECT_EQ(choosers.requests[0].filter, "");
    EXPECT_EQ(choosers.requests[0].flags, Browser::openMode | Browser::canSelectDirectories);
    choosers.answer({samples.getChildFile("nested")});
    awaitScans();
    // Only sound files below the folder are taken: the hidden .hidden.wav and the files outside
    // nested are left out.
    EXPECT_EQ(listedPaths(), (juce::StringArray{path("nested/a.flac"), path("nested/deeper/c.aiff")}));

    // A file, a missing folder or nothing chosen: nothing more is added.
    for (const juce::Array<juce::File>& chosen :
         {juce::Array<juce::File>{samples.getChildFile("b.wav")},
          juce::Array<juce::File>{samples.getChildFile("gone")}, juce::Array<juce::File>{}}) {
        // The three dialogs are answered one after another, and a single awaitScans then covers
        // any scans they started.
        say("addFolder");
        choosers.answer(chosen);
    }
    awaitScans();
    EXPECT_EQ(listedPaths().size(), 2);
}

TEST_F(EditorFilesTest, AFolderIsWalkedOffTheMessageThreadAndThePageSeesTheScan)
{
    // The walk waits until the test lets it go on, as a large folder on a slow disk would.
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, go = false;
    // The original walk is kept and called once the test lets go, so the files found are the same
    // as without the hold.
    const auto walk = processor->sampleScanner.walk;
    processor->sampleScanner.walk = [&](const juce::StringArray& paths, const std::atomic<bool>& cancel) {
        {
            std::unique_lock lock(mutex);
            started = true;
            changed.notify_all();
            changed.wait(lock, [&] { return go; });
        }
        return walk(paths, cancel);
    };
    // Runs the editor for six 16 ms frames so the page gets its update, then reads the "scanning"
    // flag from the latest corpus object.
    const auto scanning = [this] {
        runFor(*editor, 6 * 16);
        return static_cast<bool>(page->objects("corpus").back()["scanning"]);
    };
    EXPECT_FALSE(scanning());

    say("addFolder");
    choosers.answer({samples.getChildFile("nested")});
    {
        std::unique_lock lock(mutex);
        // Waits until the walk has begun on the scanner's thread before the checks below.
        changed.wait(lock, [&] { return started; });
    }
    // The message thread is free: it answers the page and shows the scan going on.
    EXPECT_TRUE(scanning());
    // The page's request is answered with "ptext" while the walk is still held, which shows the
    // message thread is not blocked by it.
    say("setParam", {{"id", "mix"}, {"value", 0.5}});
    EXPECT_EQ(page->events.back().name, "ptext");
    EXPECT_TRUE(listedPaths().isEmpty());

    {
        const std::lock_guard lock(mutex);
        go = true;
        changed.notify_all();
    }
    awaitScans();
    EXPECT_EQ(listedPaths(), (juce::StringArray{path("nested/a.flac"), path("nested/deeper/c.aiff")}));
    EXPECT_FALSE(scanning());
}

TEST_F(EditorFilesTest, LocatingAMissingEntryReplacesItsPathInPlaceAsOneStep)
{
    const auto missing =
        home.folder().getChildFile("Old Samples").getChildFile("loop 1.aif").getFullPathName();
    processor->corpusLoader().setEntries(quorin_test::entriesOf({path("b.wav"), missing}));
    // Index 7 lies beyond the two entries, so no chooser is opened.
    say("locate", {{"index", 7}});
    EXPECT_TRUE(choosers.requests.empty()) << "no dialog for an index beyond the list";

    say("locate", {{"index", 1}});
    ASSERT_EQ(choosers.requests.size(), 1u);
    EXPECT_EQ(choosers.requests[0].title, "Locate loop 1.aif");
    // The dialog starts in the missing file's parent folder and filters on that file's extension,
    // "*.aif".
    EXPECT_EQ(choosers.requests[0].start.getFullPathName(),
              home.folder().getChildFile("Old Samples").getFullPathName());
    EXPECT_EQ(choosers.requests[0].filter, "*.aif");
    EXPECT_EQ(choosers.requests[0].flags, Browser::openMode | Browser::canSelectFiles);

    // A folder and a file that does not exist are both refused; the path stays as it was and no
    // undo step is recorded.
    choosers.answer({samples});
    EXPECT_EQ(processor->corpusLoader().getEntry(1).path, missing) << "a folder is no file";
    say("locate", {{"index", 1}});
    choosers.answer({samples.getChildFile("nowhere.aif")});
    EXPECT_EQ(processor->corpusLoader().getEntry(1).path, missing);
    EXPECT_FALSE(processor->undoHistory().canUndo());

    say("locate", {{"index", 1}});
    choosers.answer({samples.getChildFile("nested/deeper/c.aiff")});
    EXPECT_EQ(listedPaths(), (juce::StringArray{path("b.wav"), path("nested/deeper/c.aiff")}));
    EXPECT_EQ(processor->undoHistory().getUndoDescriptions(), juce::StringArray{"Locate file"});
    // Undoing the locate puts the old missing path back in the same row.
    ASSERT_TRUE(processor->undoHistory().undo());
    EXPECT_EQ(listedPaths(), (juce::StringArray{path("b.wav"), missing}));
}

TEST_F(EditorFilesTest, LocateFollowsItsEntryThroughEditsMadeWhileTheDialogIsOpen)
{
    const auto kick = home.folder().getChildFile("gone").getChildFile("Kick.wav").getFullPathName();
    const auto snare = home.folder().getChildFile("gone").getChildFile("Snare.wav").getFullPathName();
    const auto found = samples.getChildFile("b.wav");
    struct Case {
        const char* what;
        std::function<void()> whileOpen;
        juce::StringArray expected;
    };
    // Removing row 0 moves the missing Kick.wav to index 0, and it is still the one replaced;
    // removing Kick.wav itself leaves nothing to replace and adds no step; after the list is
    // refilled, Kick.wav sits at index 2 and is replaced there.
    const Case cases[] = {
        {"the row before it removed",
         [&] {
             say("removeFile", {{"index", 0}});
         },
         {found.getFullPathName(), snare}},
        {"its own row removed",
         [&] {
             say("removeFile", {{"index", 1}});
         },
         {path("Kick.WAV"), snare}},
        {"the list cleared and filled again in another order",
         [&] {
             say("clearCorpus");
             processor->corpusAddPaths({snare, path("Kick.WAV"), kick});
         },
         {snare, path("Kick.WAV"), found.getFullPathName()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        processor->corpusLoader().setEntries(quorin_test::entriesOf({path("Kick.WAV"), kick, snare}));
        processor->undoHistory().clearUndoHistory();
        say("locate", {{"index", 1}});
        c.whileOpen();
        // Steps are counted after the edits, so only the locate's own step is compared.
        const auto steps = processor->undoHistory().getUndoDescriptions().size();
        choosers.answer({found});
        EXPECT_EQ(listedPaths(), c.expected);
        const bool located = c.expected.contains(found.getFullPathName());
        EXPECT_EQ(processor->undoHistory().getUndoDescriptions().size(), steps + (located ? 1 : 0));
    }
}

TEST_F(EditorFilesTest, LocatingOntoAFileTheListHoldsIsRefusedOnThePageAndChangesNothing)
{
    const auto missing = home.folder().getChildFile("gone").getChildFile("loop.wav").getFullPathName();
    const juce::StringArray listed{path("b.wav"), missing, path("Kick.WAV")};
    for (const char* chosen : {"b.wav", "Kick.WAV"}) {
        SCOPED_TRACE(chosen);
        processor->corpusLoader().setEntries(quorin_test::entriesOf(listed));
        processor->undoHistory().clearUndoHistory();
        say("locate", {{"index", 1}});
        const auto sent = page->events.size();
        choosers.answer({samples.getChildFile(chosen)});
        EXPECT_EQ(listedPaths(), listed);
        EXPECT_FALSE(processor->undoHistory().canUndo());
        // names(sent) lists the events sent since the answer: exactly one "locateRefused",
        // carrying the chosen file's name.
        ASSERT_EQ(page->names(sent), std::vector<juce::String>{"locateRefused"});
        EXPECT_EQ(page->events.back().object["name"].toString(), chosen);
    }

    // The entry's own path, found again, is no other entry's: it is loaded from there.
    processor->corpusLoader().setEntries(quorin_test::entriesOf({path("b.wav"), path("Kick.WAV")}));
    say("locate", {{"index", 1}});
    choosers.answer({samples.getChildFile("Kick.WAV")});
    // The list looks the same, yet a "Locate file" step is recorded, because the entry was loaded
    // again from its own path.
    EXPECT_EQ(listedPaths(), (juce::StringArray{path("b.wav"), path("Kick.WAV")}));
    EXPECT_EQ(processor->undoHistory().getUndoDescriptions()[0], "Locate file");
}

TEST_F(EditorFilesTest, ChoosingTheCacheFolderStoresItAndSendsTheSettings)
{
    // The chooser must open at the cache folder already in use.
    const juce::String inUse = processor->corpusLoader().cache->folder;
    say("chooseCache");
    ASSERT_EQ(choosers.requests.size(), 1u);
    EXPECT_EQ(choosers.requests[0].title, "Choose the analysis cache folder");
    EXPECT_EQ(choosers.requests[0].start.getFullPathName(), inUse);
    EXPECT_EQ(choosers.requests[0].flags, Browser::openMode | Browser::canSelectDirectories);

    const auto chosen = home.folder().getChildFile("new cache");
    ASSERT_TRUE(chosen.createDirectory());
    const auto settingsBefore = page->objects("settings").size();
    choosers.answer({chosen});
    // The choice is stored in the settings, applied to the loader's cache, and sent to the page as
    // a new settings object with "cache" set.
    EXPECT_EQ(openSettings()->getValue(settingKey::cacheFolder), chosen.getFullPathName());
    EXPECT_EQ(juce::String(processor->corpusLoader().cache->folder), chosen.getFullPathName());
    ASSERT_EQ(page->objects("settings").size(), settingsBefore + 1);
    EXPECT_EQ(page->objects("settings").back()["cache"].toString(), chosen.getFullPathName());

    // A folder gone by the time the dialog closes is ignored; the one in use may be chosen again.
    say("chooseCache");
    // A folder that no longer exists sends no settings; choosing the same folder again does send
    // one, which brings the count to settingsBefore + 2.
    choosers.answer({home.folder().getChildFile("gone")});
    EXPECT_EQ(page->objects("settings").size(), settingsBefore + 1);
    say("chooseCache");
    choosers.answer({chosen});
    EXPECT_EQ(page->objects("settings").size(), settingsBefore + 2);
}

TEST_F(EditorFilesTest, ADialogClosingAfterTheWindowDoesNothing)
{
    say("addFiles");
    // The editor is gone before the dialog answers, so the answer must change nothing.
    editor.reset();
    choosers.answer({samples.getChildFile("b.wav")});
    awaitScans();
    EXPECT_TRUE(listedPaths().isEmpty());
}

TEST_F(EditorFilesTest, DragsOfSoundFilesOrFoldersAreTakenAndShownOnThePage)
{
    // A sound extension is enough even for a missing or relative path; a name without one is taken
    // only when it is an existing folder.
    const struct {
        juce::StringArray files;
        bool interested;
    } cases[] = {
        {{path("manual.pdf")}, false},  {{}, false},
        {{path("Kick.WAV")}, true},     {{path("manual.pdf"), path("nested")}, true},
        {{path("missing.flac")}, true}, {{"relative/a.wav"}, true},
        {{"relative"}, false},          {{path("notes.txt"), path("noextension")}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editor->isInterestedInFileDrag(c.files), c.interested) << c.files.joinIntoString(",");

    const auto before = page->events.size();
    // Enter, exit, enter and drop send "drop" events with over true, false, true, false; a drop
    // always clears the highlight.
    editor->fileDragEnter({path("nested")}, 10, 10);
    editor->fileDragExit({path("nested")});
    editor->fileDragEnter({path("nested"), path("manual.pdf")}, 10, 10);
    // manual.pdf is skipped; the folder's files come first, then b.wav, in the order dropped.
    editor->filesDropped({path("nested"), path("manual.pdf"), path("b.wav")}, 10, 10);
    awaitScans();
    std::vector<bool> over;
    for (std::size_t i = before; i < page->events.size(); ++i)
        if (page->events[i].name == "drop")
            over.push_back(page->events[i].object["over"]);
    EXPECT_EQ(over, (std::vector<bool>{true, false, true, false}));
    EXPECT_TRUE(GoldenJson::matches(page->objects("drop").back(), R"({"over":false})"));
    EXPECT_EQ(listedPaths(),
              (juce::StringArray{path("nested/a.flac"), path("nested/deeper/c.aiff"), path("b.wav")}));

    // Only non-sound files: nothing is added.
    editor->filesDropped({path("notes.txt")}, 0, 0);
    awaitScans();
    EXPECT_EQ(listedPaths().size(), 3);
}

TEST_F(EditorFilesTest, ADroppedFolderHoldingALinkCycleIsWalkedOnce)
{
    // The link nested/up points back at the samples folder, so files outside nested appear once
    // through it; nested, met again as nested/up/nested, is not walked a second time.
    ASSERT_TRUE(samples.createSymbolicLink(samples.getChildFile("nested").getChildFile("up"), false));
    editor->filesDropped({path("nested")}, 0, 0);
    awaitScans();
    EXPECT_EQ(listedPaths(), (juce::StringArray{path("nested/a.flac"), path("nested/deeper/c.aiff"),
                                                path("nested/up/b.wav"), path("nested/up/Kick.WAV")}));
}

} // namespace
