#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce {
// The framework's own step of its Linux message loop (it runs the loop of runDispatchLoop).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace quorin_test {

// Runs the message loop on the calling thread, the tests' message thread, until done() holds or
// timeoutMs have passed; returns done().
inline bool pumpMessagesUntil(const std::function<bool()>& done, double timeoutMs = 5000.0)
{
    const double end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (!done()) {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
    return true;
}

// Runs the message loop for the given time.
inline void pumpMessagesFor(double milliseconds)
{
    pumpMessagesUntil([] { return false; }, milliseconds);
}

} // namespace quorin_test
