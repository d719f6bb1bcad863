/*
 * Paints the window colour over the whole area, and a message on top only when one is given.
 */
#include "editor/WindowText.h"

#include <algorithm>

namespace quorin_plugin {

void paintWindowText(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text)
{
    g.setColour(kWindowColour);
    g.fillRect(area);
    if (text.isEmpty())
        return;
    g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0xd9)));
    // The font height is the width over 46, held between 11 and 16; a 600-wide window gives about
    // 13.
    g.setFont(juce::Font(std::clamp(area.getWidth() / 46.0f, 11.0f, 16.0f)));
    g.drawFittedText(text, area.reduced(24), juce::Justification::centred, 12);
}

} // namespace quorin_plugin
