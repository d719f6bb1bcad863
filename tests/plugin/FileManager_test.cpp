// Showing folders in the file manager: an argument vector, never a shell.
#include "FileManager.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <set>
#include <unistd.h>

namespace {

// A fake "xdg-open" first on PATH that appends each argument it gets, one per line, to a record file,
// and a working folder of its own in which an injected command would leave a file behind.
class FakeOpener : public testing::Test {
protected:
    FakeOpener()
        : root(juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getNonexistentChildFile("opener", {}, false)),
          bin(root.getChildFile("bin")), record(root.getChildFile("record.txt")),
          work(root.getChildFile("work"))
    {
        bin.createDirectory();
        work.createDirectory();
        const auto script = bin.getChildFile("xdg-open");
        script.replaceWithText("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                   record.getFullPathName() + "'; done\n",
                               false, false, "\n");
        script.setExecutePermission(true);
        path.emplace("PATH", (bin.getFullPathName() + ":/usr/bin:/bin").toRawUTF8());
        previous = juce::File::getCurrentWorkingDirectory();
        work.setAsCurrentWorkingDirectory();
    }
    ~FakeOpener() override
    {
        previous.setAsCurrentWorkingDirectory();
        root.deleteRecursively();
    }

    // The arguments recorded once the fake has run, as lines.
    juce::StringArray recorded()
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (!record.existsAsFile() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep(5);
        juce::Thread::sleep(50);
        return juce::StringArray::fromLines(record.loadFileAsString().trimEnd());
    }

    juce::File root, bin, record, work, previous;
    std::optional<quorin_test::ScopedEnvironment> path;
};

TEST_F(FakeOpener, AHostileFolderNameArrivesAsOneLiteralArgumentAndRunsNothing)
{
    const auto hostile = root.getChildFile("a\"$(touch x)\"b");
    ASSERT_TRUE(hostile.createDirectory());
    ASSERT_TRUE(quorin_plugin::showFolderInFileManager(hostile));
    EXPECT_EQ(recorded(), juce::StringArray{hostile.getFullPathName()});
    EXPECT_EQ(work.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles),
              0);
    EXPECT_FALSE(root.getChildFile("x").exists());
    EXPECT_FALSE(hostile.getChildFile("x").exists());
}

// The processes whose parent is this one, zombies included, from /proc.
std::set<int> ownChildren()
{
    std::set<int> children;
    for (const auto& entry :
         juce::RangedDirectoryIterator(juce::File("/proc"), false, "*", juce::File::findDirectories)) {
        const juce::String name = entry.getFile().getFileName();
        if (!name.containsOnly("0123456789"))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so read after its closing bracket.
        const auto fields = juce::StringArray::fromTokens(
            entry.getFile().getChildFile("stat").loadFileAsString().fromLastOccurrenceOf(")", false, false),
            true);
        if (fields.size() > 1 && fields[1].getIntValue() == ::getpid())
            children.insert(name.getIntValue());
    }
    return children;
}

TEST_F(FakeOpener, TheStarterIsReapedAndNoChildIsLeft)
{
    const auto before = ownChildren();
    ASSERT_TRUE(quorin_plugin::showFolderInFileManager(work));
    EXPECT_EQ(recorded().size(), 1);
    EXPECT_EQ(ownChildren(), before);
}

TEST_F(FakeOpener, OnlyExistingAbsoluteFoldersAreShown)
{
    EXPECT_FALSE(quorin_plugin::showFolderInFileManager(juce::File()));
    EXPECT_FALSE(quorin_plugin::showFolderInFileManager(root.getChildFile("missing")));
    const auto file = root.getChildFile("file.txt");
    ASSERT_TRUE(file.create());
    EXPECT_FALSE(quorin_plugin::showFolderInFileManager(file));
    juce::Thread::sleep(100);
    EXPECT_FALSE(record.exists());
}

TEST(FileManager, WithoutAnOpenerOnThePathNothingStarts)
{
    const auto empty = juce::File::getSpecialLocation(juce::File::tempDirectory)
                           .getNonexistentChildFile("nopath", {}, false);
    ASSERT_TRUE(empty.createDirectory());
    {
        // Relative and empty entries never count: they would run a program from the working folder.
        quorin_test::ScopedEnvironment path("PATH", (empty.getFullPathName() + "::.:bin").toRawUTF8());
        EXPECT_FALSE(quorin_plugin::showFolderInFileManager(empty));
    }
    empty.deleteRecursively();
}

} // namespace
