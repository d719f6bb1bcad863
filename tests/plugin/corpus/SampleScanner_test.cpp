// Walking chosen and dropped paths off the message thread: results come back on it in order, and
// ending the scanner never waits without a bound.
#include "MessageLoop.h"
#include "corpus/SampleScanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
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

} // namespace
