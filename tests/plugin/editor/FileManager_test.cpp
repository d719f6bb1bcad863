// Showing folders in the file manager: an argument vector, never a shell.
#include "FakeOpener.h"
#include "ProcessInspection.h"
#include "ProcessorFixture.h"
#include "editor/FileManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto fields = quorin_test::statFields(std::stoi(name));
        if (fields.size() > 1 && fields[1] == std::to_string(::getpid()))
            children.insert(std::stoi(name));
    }
    return children;
}

TEST_F(FileManagerTest, TheOpenerIsReapedAndNoChildIsLeft)
{
    const auto before = ownChildren();
    ASSERT_TRUE(quorin_plugin::showFolderInFileManager(work));
    EXPECT_EQ(recorded().size(), 1);
    EXPECT_EQ(ownChildren(), before);
}

// An opener that stays (a file manager started in its place) is not waited for beyond a second; it
// runs in a session of its own with nothing of this process, and a later call reaps it.
TEST_F(FileManagerTest, AnOpenerThatStaysIsLeftToRunAndReapedLater)
{
    const auto script = bin.getChildFile("xdg-open");
    ASSERT_TRUE(script.replaceWithText("#!/bin/sh\nexec sleep 3\n", false, false, "\n"));
    ASSERT_TRUE(script.setExecutePermission(true));
    const auto before = ownChildren();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(quorin_plugin::showFolderInFileManager(work));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    std::set<int> started;
    for (int child : ownChildren())
        if (before.count(child) == 0)
            started.insert(child);
    ASSERT_EQ(started.size(), 1u);
    const int opener = *started.begin();
    EXPECT_EQ(quorin_test::statFields(opener)[3], std::to_string(opener)) << "a session of its own";
    for (const auto& [fd, target] : quorin_test::openDescriptors(opener))
        EXPECT_EQ(target, "/dev/null") << fd;

    while (quorin_test::isRunning(opener))
        juce::Thread::sleep(50);
    ASSERT_TRUE(script.replaceWithText("#!/bin/sh\nexit 0\n", false, false, "\n"));
    ASSERT_TRUE(script.setExecutePermission(true));
    ASSERT_TRUE(quorin_plugin::showFolderInFileManager(work));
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
