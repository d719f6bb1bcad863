// Scanning dropped and chosen paths, with slow scans written to the log.
#include "AudioFixtures.h"
#include "TempHome.h"
#include "corpus/SampleScan.h"
#include "support/DataFolder.h"

#include <gtest/gtest.h>

namespace {

class SampleScanTest : public testing::Test {
protected:
    SampleScanTest() : folder(home.folder().getChildFile("drop"))
    {
        folder.getChildFile("sub").createDirectory();
        quorin_test::writeWav16(folder.getChildFile("b.wav"), 1, 100, 16000);
        quorin_test::writeWav16(folder.getChildFile("sub").getChildFile("a.flac.wav"), 1, 100, 16000);
        folder.getChildFile("notes.pdf").replaceWithText("not sound");
    }

    juce::StringArray logLines() const
    {
        // trimEnd drops the log's closing newline, so fromLines yields no empty last entry and the
        // last element is the last message written.
        return juce::StringArray::fromLines(quorin_plugin::logFile().loadFileAsString().trimEnd());
    }

    quorin_test::TempHome home;
    juce::File folder;
};

TEST_F(SampleScanTest, AFolderHoldingALinkCycleIsWalkedOnce)
{
    // The link at sub/loop points back at the drop folder itself, so a walk that followed it
    // blindly would never end; the expected list holds each sound file once, and notes.pdf is
    // skipped though it was named directly.
    ASSERT_TRUE(folder.createSymbolicLink(folder.getChildFile("sub").getChildFile("loop"), false));
    const auto found = quorin_plugin::scanSoundFiles(
        {folder.getFullPathName(), folder.getChildFile("notes.pdf").getFullPathName()});
    EXPECT_EQ(found,
              (juce::StringArray{folder.getChildFile("b.wav").getFullPathName(),
                                 folder.getChildFile("sub").getChildFile("a.flac.wav").getFullPathName()}));
}

TEST_F(SampleScanTest, ASlowScanIsLoggedAndAQuickOneIsNot)
{
    quorin_plugin::scanSoundFiles({folder.getFullPathName()});
    EXPECT_FALSE(logLines().joinIntoString("\n").contains("scanned"));

    // A second argument of 0.0 makes even this quick scan get logged; the missing "/nowhere" still
    // counts among the "2 paths", while only the two real files count as sound files.
    quorin_plugin::scanSoundFiles({folder.getFullPathName(), "/nowhere"}, 0.0);
    const auto lines = logLines();
    ASSERT_FALSE(lines.isEmpty());
    // Each log line carries a prefix ended by two spaces; only the text after them is matched,
    // with the wildcard standing for the elapsed milliseconds.
    const auto message = lines[lines.size() - 1].fromFirstOccurrenceOf("  ", false, false);
    EXPECT_TRUE(message.matchesWildcard("scanned 2 paths: 2 sound files in * ms", false)) << message;
}

} // namespace
