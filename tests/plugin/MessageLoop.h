#pragma once

#include <juce_events/juce_events.h>

// The framework's own dispatcher of pending messages on Linux. Its modal loop (runDispatchLoopUntil)
// is compiled out here, and a test on the message thread needs to deliver asynchronous updates.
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

} // namespace quorin_test
