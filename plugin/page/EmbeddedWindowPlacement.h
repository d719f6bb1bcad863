#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace quorin_plugin {

// Keeps an embedded window where its component is within the top-level window. The framework's
// XEmbed component moves its window only when the component itself moves or is resized, so a
// parent that moves the editor without resizing it (the standalone's muted-input bar coming or
// going) would leave the window behind. Watches the component and every parent of it until
// destroyed, which it must be before the component. Message thread.
class EmbeddedWindowPlacement final : private juce::ComponentMovementWatcher {
public:
    // Starts watching embedded and its parents. Message thread; allocates.
    explicit EmbeddedWindowPlacement(juce::XEmbedComponent& embedded);

private:
    void componentMovedOrResized(bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {}

    juce::XEmbedComponent& embedded;
};

} // namespace quorin_plugin
