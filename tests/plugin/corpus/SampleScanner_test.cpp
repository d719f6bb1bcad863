// Walking chosen and dropped paths off the message thread: results come back on it in order, and
// ending the scanner never waits without a bound.
#include "MessageLoop.h"
#include "ProcessorFixture.h"
#include "SystemCallGate.h"
#include "TempFolder.h"
#include "corpus/SampleScanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sys/syscall.h>
#include <vector>

namespace {

using quorin_plugin::SampleScanner;

// A walk that answers "<path>.wav" for each path once the gate opens, or gives up when cancelled
// (unless it ignores cancelling, as a walk stuck in the file system would).
class Gate {
public:
    SampleScanner::Walk walk(bool heedCancel = true)
    {
        return [this, heedCancel](const juce::StringArray& paths, const std::atomic<bool>& cancel) {
            std::unique_lock lock(mutex);
            ++walking;
            changed.notify_all();
            // Cancelling rings no bell here: the walk looks at the flag as it goes, as a real one does.
            while (!open && !(heedCancel && cancel.load()))
                changed.wait_for(lock, std::chrono::milliseconds(1));
            --walking;
            ++ended;
            changed.notify_all();
            juce::StringArray files;
            for (const auto& path : paths)
                files.add(path + ".wav");
            return files;
        };
    }
    void openGate()
    {
        const std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    void awaitWalking()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return walking > 0; });
    }
    void awaitEnded(int count)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ended >= count; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int walking = 0;
    int ended = 0;
};

TEST(SampleScanner, ResultsComeBackOnTheMessageThreadInTheOrderAsked)
{
    Gate gate;
    std::vector<juce::StringArray> found;
    {
        SampleScanner scanner;
        scanner.walk = gate.walk();
        EXPECT_FALSE(scanner.busy());
        for (const char* path : {"/first", "/second"})
            scanner.scan({path}, [&](const juce::StringArray& files) {
                EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
                found.push_back(files);
            });
        // The message thread goes on while the first walk is held up.
        gate.awaitWalking();
        quorin_test::pumpMessages(50);
        EXPECT_TRUE(found.empty());
        EXPECT_TRUE(scanner.busy());

        gate.openGate();
        ASSERT_TRUE(quorin_test::pumpMessagesUntil([&] { return !scanner.busy(); }, 10000));
    }
    EXPECT_EQ(found, (std::vector<juce::StringArray>{{"/first.wav"}, {"/second.wav"}}));
}

TEST(SampleScanner, EndingItCancelsTheWalkAndNeverWaitsForOneThatIsStuck)
{
    struct Case {
        const char* what;
        bool heedCancel;
    };
    for (const auto& c : {Case{"a walk that stops when cancelled", true}, Case{"a stuck walk", false}}) {
        SCOPED_TRACE(c.what);
        Gate gate;
        bool delivered = false;
        {
            SampleScanner scanner;
            scanner.walk = gate.walk(c.heedCancel);
            scanner.scan({"/deep"}, [&](const juce::StringArray&) { delivered = true; });
            scanner.scan({"/queued"}, [&](const juce::StringArray&) { delivered = true; });
            gate.awaitWalking();
        }
        // The scanner is gone; a stuck walk is still inside the gate, and ends on its own later.
        gate.openGate();
        gate.awaitEnded(1);
        quorin_test::pumpMessages(100);
        EXPECT_FALSE(delivered);
    }
}

// A tree of folders three deep, each holding sound files (empty: the walk only looks at names)
// and other files.
void makeFolderTree(const std::filesystem::path& root)
{
    const auto numbered = [](const char* name, int number) {
        return juce::String(name) + juce::String(number);
    };
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b)
            for (int c = 0; c < 4; ++c) {
                const juce::File folder = juce::File(root.string())
                                              .getChildFile(numbered("a", a))
                                              .getChildFile(numbered("b", b))
                                              .getChildFile(numbered("c", c));
                folder.createDirectory();
                for (int file = 0; file < 12; ++file)
                    folder.getChildFile(numbered("take ", file) + (file % 3 ? ".wav" : ".txt")).create();
            }
}

// The threads of this process that are the scanner's.
int scannerThreads()
{
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        count += name == "Quorin Scanner" ? 1 : 0;
    }
    return count;
}

// The scanner's owner goes while the walk of a big folder tree is held in one system call (reading
// a folder), as on a file system that stops answering. A call that returns within the time the
// owner waits lets the walk stop at its next entry: the thread has ended once the owner is gone.
// One that does not return in time leaves the thread behind, and once the call returns the walk
// ends without doing anything more (it neither logs nor delivers). A cancelled walk says nothing.
TEST(SampleScannerWalkTest, OwnerGoneMidWalkNothingOfTheWalkRunsOnOrIsSaid)
{
    struct Case {
        const char* what;
        // How long after the owner began to go the held call returns; none: once it has gone.
        std::optional<std::chrono::milliseconds> heldFor;
    };
    const Case cases[] = {
        {"a call that returns while the owner waits", std::chrono::milliseconds(700)},
        {"a call that returns after the owner gave up waiting", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        quorin_test::TempHome home;
        quorin_test::TempFolder tree;
        makeFolderTree(tree.path());
        const auto scannedLines = [] { return quorin_test::logMessagesStartingWith("scanned ").size(); };

        bool delivered = false;
        auto scanner = std::make_unique<SampleScanner>();
        quorin_test::SystemCallGate gate(SYS_getdents64, 40);
        if (!gate.runCaught([&] {
                scanner->scan({tree.path().string()}, [&](const juce::StringArray&) { delivered = true; });
            }))
            GTEST_SKIP() << "the kernel does not let this process filter its own system calls";
        ASSERT_TRUE(gate.awaitHeld(std::chrono::seconds(30)));
        EXPECT_EQ(scannerThreads(), 1);

        std::thread releaser;
        if (c.heldFor)
            releaser = std::thread([&] {
                std::this_thread::sleep_for(*c.heldFor);
                gate.release();
            });
        scanner.reset();
        if (releaser.joinable())
            releaser.join();
        if (c.heldFor) {
            EXPECT_EQ(scannerThreads(), 0) << "the walk's thread outlived its owner";
        } else {
            EXPECT_EQ(quorin_test::logMessagesStartingWith("sample scan: ").size(), 1)
                << "the walk left behind is said once";
            const auto linesBefore = quorin_test::logMessages().size();
            gate.release();
            EXPECT_TRUE(quorin_test::pumpMessagesUntil([] { return scannerThreads() == 0; }, 30000));
            EXPECT_EQ(quorin_test::logMessages().size(), linesBefore)
                << quorin_test::logMessages().joinIntoString("\n");
        }
        quorin_test::pumpMessages(100);
        EXPECT_FALSE(delivered);
        EXPECT_EQ(scannedLines(), 0);
    }
}

} // namespace
