#include "PluginEditor.h"

namespace quorin_plugin {

// The page's actions (parameters, gestures, presets, the sample list, settings) are not built yet:
// until they are, every message but "hb" and "ready" is ignored, as a message of an unknown type is.
void QuorinEditor::handlePageAction(const juce::String&, const juce::var&) {}

} // namespace quorin_plugin
