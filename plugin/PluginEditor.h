#pragma once

#include "LoopbackPageHost.h"
#include "PageHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace quorin_plugin {

class QuorinProcessor;

// The plug-in window: the page, shown by a page host that fills the window, which the editor
// drives on a 16 ms timer (visibility, the page watchdog, the sends, the scale store). The page
// talks to the editor through "ui" messages (handleUiEvent) and hears it through the events the
// sends emit. Everything runs on the message thread.
//
// Life and timer are in PluginEditor.cpp; the page's actions in EditorHandlers.cpp; the events to
// the page in EditorSends.cpp.
class QuorinEditor : public juce::AudioProcessorEditor, private juce::Timer {
public:
    // What the editor takes from its surroundings. The product shows the page in its own web view
    // and reads the real clock; a test program serves the page to a browser and may steer whether
    // the window counts as showing and what time it is.
    struct Environment {
        std::function<std::unique_ptr<PageHost>(PageResourceProvider, PageHost::UiListener)> makePageHost;
        std::function<bool(const juce::Component& editor)> isShowing;
        // A 32-bit millisecond count that may wrap; compared by unsigned differences.
        std::function<std::uint32_t()> milliseconds;
    };

    // The page served by a loopback page host in the given mode (the product: in the window's web
    // view), the component's own showing state, the framework's clock.
    static Environment loopbackEnvironment(LoopbackPageHost::Mode mode);

    // Message thread; allocates and starts the page host (with the web view's process).
    explicit QuorinEditor(QuorinProcessor& processor);
    QuorinEditor(QuorinProcessor& processor, Environment environment);
    // Message thread; stops the page host and joins its threads.
    ~QuorinEditor() override;

    // Message thread; the component's callbacks.
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // The reference size and the aspect ratio (width / height) of the window.
    static constexpr int kBaseWidth = 600;
    static constexpr int kBaseHeight = 640;
    static constexpr double kAspectRatio = 0.9375;

private:
    friend struct QuorinEditorTestAccess;

    void timerCallback() override;
    void checkVisibility();
    void runPageWatchdog(std::uint32_t now, bool* reloaded);
    void reloadPage();
    void saveScale();
    void endHeldGestures();
    bool isEditorShowing() const;

    // The "ui" listener: "hb" and "ready" keep the watchdog, every other type is an action.
    void handleUiEvent(const juce::var& message);
    // One page action of any type but "hb" and "ready" (EditorHandlers.cpp).
    void handlePageAction(const juce::String& type, const juce::var& message);

    // The events to the page (EditorSends.cpp).
    void sendState();
    void sendViz();
    void sendMap(bool force);
    void sendCorpus();
    void sendPresets();
    // Takes the engines' newly chosen frames as grain hits for the next "viz" (EditorSends.cpp).
    void gatherGrainHits();

    QuorinProcessor& processor;
    const Environment environment;
    std::unique_ptr<PageHost> pageHost;
    // Drawn instead of the page when the page host cannot start.
    juce::String errorText;
    std::atomic<bool> closing{false};
    bool pageReady = false;
    bool wasShowing = false;
    std::uint32_t shownAtMs = 0;
    std::uint32_t lastHeartbeatMs = 0;
    int reloadCount = 0;
    int tickCount = 0;
    // Face parameters whose host gesture the page opened and has not closed.
    std::set<juce::String> heldGestures;
    bool corpusDirty = true;
    bool presetsDirty = false;
    bool sentLoading = false;
    bool sentMapping = false;
    double savedScale = 1.0;
    std::uint32_t lastResizeMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuorinEditor)
};

} // namespace quorin_plugin
