// What the file choosers are opened with and what is taken from their results.
#include "editor/FileChoosers.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

namespace {

using Browser = juce::FileBrowserComponent;

// False asks for sound files, several at once, filtered by a semicolon-separated list of
// extensions; true asks for a single folder with an empty filter and no multiple selection. Both
// leave the start as a default juce::File, so no start folder is given.
TEST(FileChoosers, AddingSamplesOffersSoundFilesOrOneFolder)
{
    const auto files = quorin_plugin::addSamplesRequest(false);
    EXPECT_EQ(files.title, "Add samples");
    EXPECT_EQ(files.start, juce::File());
    EXPECT_EQ(files.filter, "*.wav;*.wave;*.aif;*.aiff;*.flac;*.mp3;*.ogg;*.m4a;*.aac;*.caf");
    EXPECT_EQ(files.flags, Browser::openMode | Browser::canSelectFiles | Browser::canSelectMultipleItems);

    const auto folder = quorin_plugin::addSamplesRequest(true);
    EXPECT_EQ(folder.title, "Add a folder of samples");
    EXPECT_EQ(folder.start, juce::File());
    EXPECT_EQ(folder.filter, "");
    EXPECT_EQ(folder.flags, Browser::openMode | Browser::canSelectDirectories);
}

TEST(FileChoosers, TheCacheFolderChooserStartsAtTheFolderInUse)
{
    // Unlike adding samples, the start here is the folder passed in, so the chooser opens on the
    // cache folder in use.
    const auto request = quorin_plugin::cacheFolderRequest(juce::File("/data/cache"));
    EXPECT_EQ(request.title, "Choose the analysis cache folder");
    EXPECT_EQ(request.start, juce::File("/data/cache"));
    EXPECT_EQ(request.filter, "");
    EXPECT_EQ(request.flags, Browser::openMode | Browser::canSelectDirectories);
}

TEST(FileChoosers, LocatingAFileLooksInItsFolderForItsExtension)
{
    // Each row gives the stored path and the title, start folder and filter it must yield.
    const struct {
        const char* path;
        const char* title;
        const char* start;
        const char* filter;
    } cases[] = {
        {"/Samples/loop 1.aif", "Locate loop 1.aif", "/Samples", "*.aif"},
        {"/Samples/Kick.WAV", "Locate Kick.WAV", "/Samples", "*.WAV"},
        {"/Samples/v1.2/noext", "Locate noext", "/Samples/v1.2", "*"},
        {"/top.flac", "Locate top.flac", "", "*.flac"},
        {"C:\\Music\\a.wav", "Locate C:\\Music\\a.wav", "", "*.wav"},
    };
    for (const auto& c : cases) {
        // The title names the text after the last slash. The filter keeps the extension's case
        // ("*.WAV") and falls back to "*" when there is none. A dot in a folder name such as
        // "v1.2" is not taken as an extension. A file at the root, or a backslash path read as one
        // name, gets an empty start.
        const auto request = quorin_plugin::locateRequest(c.path);
        ASSERT_TRUE(request.has_value()) << c.path;
        EXPECT_EQ(request->title, c.title);
        EXPECT_EQ(request->start.getFullPathName(), c.start) << c.path;
        EXPECT_EQ(request->filter, c.filter);
        EXPECT_EQ(request->flags, Browser::openMode | Browser::canSelectFiles);
    }
    // An empty path gives no request at all, rather than one with an empty title.
    EXPECT_FALSE(quorin_plugin::locateRequest("").has_value());
}

TEST(FileChoosers, ResultsAreTakenOnlyWhenTheyNameWhatWasAskedFor)
{
    quorin_test::TempFolder temp;
    const juce::File folder(temp.path().string());
    const auto file = folder.getChildFile("a.wav");
    ASSERT_TRUE(file.create());
    const auto missing = folder.getChildFile("missing");

    // chosenFolder takes the single result only when it is an existing folder. A file, a missing
    // path, an empty result list or a default juce::File all give nothing.
    EXPECT_EQ(quorin_plugin::chosenFolder({folder}), folder);
    EXPECT_FALSE(quorin_plugin::chosenFolder({file}).has_value());
    EXPECT_FALSE(quorin_plugin::chosenFolder({missing}).has_value());
    EXPECT_FALSE(quorin_plugin::chosenFolder({}).has_value());
    EXPECT_FALSE(quorin_plugin::chosenFolder({juce::File()}).has_value());

    // chosenFile is the mirror case: only an existing file is taken, so a folder fails here just
    // as a plain file fails chosenFolder.
    EXPECT_EQ(quorin_plugin::chosenFile({file}), file);
    EXPECT_FALSE(quorin_plugin::chosenFile({folder}).has_value());
    EXPECT_FALSE(quorin_plugin::chosenFile({missing}).has_value());
    EXPECT_FALSE(quorin_plugin::chosenFile({}).has_value());
}

} // namespace
