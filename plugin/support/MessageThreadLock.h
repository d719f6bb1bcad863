#pragma once

#include <juce_events/juce_events.h>

#include <optional>

namespace quorin_plugin {

// Holds the framework's message-manager lock for its life when the calling thread is not the
// message thread. A Linux host calls the processor from its own thread while, until an editor
// opens, the framework's timers, the parameter tree's flush and asynchronous updates run on a
// message thread inside the plug-in; this keeps the two apart. On the message thread, or in a
// process without a message manager, it does nothing. Any thread except the audio thread; may
// wait for the message thread to finish its current message.
class MessageThreadLock {
public:
    MessageThreadLock();
    MessageThreadLock(const MessageThreadLock&) = delete;
    MessageThreadLock& operator=(const MessageThreadLock&) = delete;

    // True when this object holds the lock (the caller was not the message thread).
    bool holdsLock() const { return lock.has_value(); }

private:
    std::optional<juce::MessageManagerLock> lock;
};

} // namespace quorin_plugin
