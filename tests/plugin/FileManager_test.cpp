// Showing folders in the file manager: an argument vector, never a shell.
#include "FakeOpener.h"
#include "FileManager.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <set>
#include <unistd.h>

namespace {

class FileManagerTest : public testing::Test, public quorin_test::FakeOpener {};

TEST_F(FileManagerTest, AHostileFolderNameArrivesAsOneLiteralArgumentAndRunsNothing)
{
    const auto hostile = root.getChildFile("a\"$(touch x)\"b");
    ASSERT_TRUE(hostile.createDirectory());
    ASSERT_TRUE(quorin_plugin::showFolderInFileManager(hostile));
    EXPECT_EQ(recorded(), juce::StringArray{hostile.getFullPathName()});
    EXPECT_FALSE(injectedFileExists(hostile));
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

TEST_F(FileManagerTest, TheStarterIsReapedAndNoChildIsLeft)
{
    const auto before = ownChildren();
    ASSERT_TRUE(quorin_plugin::showFolderInFileManager(work));
    EXPECT_EQ(recorded().size(), 1);
    EXPECT_EQ(ownChildren(), before);
}

TEST_F(FileManagerTest, OnlyExistingAbsoluteFoldersAreShown)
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
