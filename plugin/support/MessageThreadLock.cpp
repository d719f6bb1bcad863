#include "support/MessageThreadLock.h"

namespace quorin_plugin {

MessageThreadLock::MessageThreadLock()
{
    // Without a message manager there is no message thread to keep apart from, and the lock
    // would wait for ever.
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager != nullptr && !manager->isThisTheMessageThread())
        lock.emplace();
}

} // namespace quorin_plugin
