#pragma once

#include "PageRequest.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quorin_plugin {

// What the editor holds in place of a web view with native integration, which this framework
// version lacks on Linux: the view of the page, its (re)load from the root, and events both ways.
// The resource provider and the "ui" listener are given at construction. Message thread.
class PageHost {
public:
    // Receives each "ui" message of the page, in the order the page emitted them. Message thread.
    using UiListener = std::function<void(const juce::var& message)>;

    virtual ~PageHost() = default;

    // Empty when the page can be shown; otherwise why not, as a text for the window. A host that
    // could not start shows nothing, takes no calls and delivers no message.
    virtual juce::String startError() const = 0;

    // The component that shows the page, or null when the page is shown elsewhere (a browser
    // driving the bridge in a test).
    virtual juce::Component* view() = 0;

    // Loads the page from its root as a fresh document. Allocates.
    virtual void navigateToRoot() = 0;

    // Sends one event with one object to the page; dropped when no page listens. Never waits for
    // the page. Allocates.
    virtual void emitEvent(const juce::String& name, const juce::var& object) = 0;

    // Ends the page's connection and every thread of the host; nothing reaches the listener after
    // it returns. Idempotent.
    virtual void stop() = 0;
};

} // namespace quorin_plugin
