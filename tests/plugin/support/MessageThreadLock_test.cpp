#include "MessageLoop.h"
#include "support/MessageThreadLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using quorin_plugin::MessageThreadLock;

TEST(MessageThreadLock, OnTheMessageThreadItTakesNothing)
{
    ASSERT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
    const MessageThreadLock lock;
    EXPECT_FALSE(lock.holdsLock());
}

TEST(MessageThreadLock, FromAHostThreadItKeepsAPluginMessageThreadOutForItsLife)
{
    // The caller is the host's thread, the framework's messages run on a thread of their own.
    const quorin_test::SeparateMessageThread messageThread;
    auto* manager = juce::MessageManager::getInstance();
    ASSERT_FALSE(manager->isThisTheMessageThread());

    std::atomic<bool> messageRan{false};
    {
        const MessageThreadLock lock;
        EXPECT_TRUE(lock.holdsLock());
        EXPECT_TRUE(manager->currentThreadHasLockedMessageManager());
        juce::MessageManager::callAsync([&] { messageRan.store(true); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The message thread waits for the lock instead of running the message.
        EXPECT_FALSE(messageRan.load());
    }
    EXPECT_FALSE(manager->currentThreadHasLockedMessageManager());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!messageRan.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(messageRan.load());
}

} // namespace
