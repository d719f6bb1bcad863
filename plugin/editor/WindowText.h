#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quorin_plugin {

// The colour of the plug-in window where the page has not drawn.
inline const juce::Colour kWindowColour{0xff0a0c0f};

// Fills area with the window colour and, when text is not empty, draws it centred as the window's
// message in place of the page. Message thread.
void paintWindowText(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text);

} // namespace quorin_plugin
