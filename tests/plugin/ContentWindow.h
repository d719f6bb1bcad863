#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorin_test {

// A test program's window holding one component (an editor, a page view) at its size, 600 x 640
// when it has none, at the top left of the screen; closing it ends the program's dispatch loop.
// Message thread.
class ContentWindow final : public juce::DocumentWindow {
public:
    explicit ContentWindow(juce::Component& content, bool visible = true)
        : juce::DocumentWindow("Orvelant Vimra", juce::Colours::black, juce::DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar(true);
        if (content.getWidth() == 0)
            content.setSize(600, 640);
        setContentNonOwned(&content, true);
        setTopLeftPosition(0, 0);
        setVisible(visible);
    }
    void closeButtonPressed() override { juce::MessageManager::getInstance()->stopDispatchLoop(); }
};

} // namespace quorin_test
