#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <thread>

namespace juce {
// The framework's dispatch of one message on Linux (juce_linux_Messaging.cpp); false when none
// was pending and returnIfNoPendingMessages was set.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace quorin_test {

// Dispatches the framework's messages (timers, asynchronous updates) on the calling thread, which
// must be the message thread, until pred() holds or the time is up; returns pred().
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
