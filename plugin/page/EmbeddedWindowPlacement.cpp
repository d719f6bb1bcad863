/*
 * Moves the embedded window to its component whenever the component or any of its parents moves or
 * is resized.
 */
#include "page/EmbeddedWindowPlacement.h"

namespace quorin_plugin {

EmbeddedWindowPlacement::EmbeddedWindowPlacement(juce::XEmbedComponent& embeddedToPlace)
    : juce::ComponentMovementWatcher(&embeddedToPlace), embedded(embeddedToPlace)
{
}

void EmbeddedWindowPlacement::componentMovedOrResized(bool, bool)
{
    embedded.updateEmbeddedBounds();
}

} // namespace quorin_plugin
