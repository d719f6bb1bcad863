#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <thread>

// The framework's own dispatcher of pending messages on Linux. Its modal loop (runDispatchLoopUntil)
// is compiled out here, and a test on the message thread needs to deliver timers and asynchronous
// updates.
namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace quorin_test {

// Delivers every message pending for the message thread, without waiting for more. Message thread.
inline void dispatchPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue(true)) {
    }
}

// Dispatches the framework's messages on the calling thread, which must be the message thread,
// until pred() holds or the time is up; returns pred().
template <typename Predicate> bool pumpMessagesUntil(Predicate pred, int timeoutMs)
{
    const double end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (!pred()) {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
    return true;
}

// Dispatches messages for the given time.
inline void pumpMessages(int milliseconds)
{
    pumpMessagesUntil([] { return false; }, milliseconds);
}

// A message thread of its own, as a Linux VST3 plug-in has before an editor opens: the thread
// becomes the framework's message thread and dispatches messages for the object's life; then the
// constructing thread is the message thread again.
class SeparateMessageThread {
public:
    SeparateMessageThread() : thread([this] { run(); })
    {
        while (!ready.load())
            std::this_thread::yield();
    }

    ~SeparateMessageThread()
    {
        stop.store(true);
        thread.join();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    SeparateMessageThread(const SeparateMessageThread&) = delete;
    SeparateMessageThread& operator=(const SeparateMessageThread&) = delete;

private:
    void run()
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        ready.store(true);
        while (!stop.load())
            if (!juce::dispatchNextMessageOnSystemQueue(true))
                juce::Thread::sleep(1);
    }

    std::atomic<bool> ready{false};
    std::atomic<bool> stop{false};
    std::thread thread;
};

} // namespace quorin_test
