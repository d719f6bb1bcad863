#pragma once

#include "corpus/FactoryCorpus.h"
#include "editor/FileChoosers.h"
#include "editor/MapDots.h"
#include "editor/PageEvents.h"
#include "page/LoopbackPageHost.h"
#include "page/PageHost.h"

#include "map/ClusterMap.h"
#include "synthesis/ParticleSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace quorin_plugin {

class QuorinProcessor;

// The plug-in window: the page, shown by a page host that fills the window, which the editor
// drives on a 16 ms timer (visibility, the page watchdog, the sends, the scale store), 32 ms once
// nothing changed for a second; an unchanged "viz" then is not sent at all. The page
// talks to the editor through "ui" messages (handleUiEvent) and hears it through the events the
// sends emit. Everything runs on the message thread.
//
// Life and timer are in PluginEditor.cpp; the page's actions in EditorHandlers.cpp; the events to
// the page in EditorSends.cpp.
class QuorinEditor : public juce::AudioProcessorEditor,
                     public juce::FileDragAndDropTarget,
                     private juce::Timer {
public:
    // What the editor takes from its surroundings. The product shows the page in its own web view
    // and reads the real clock; a test program serves the page to a browser and may steer whether
    // the window counts as showing and what time it is.
    struct Environment {
        std::function<std::unique_ptr<PageHost>(PageResourceProvider, PageHost::UiListener)> makePageHost;
        std::function<bool(const juce::Component& editor)> isShowing;
        // A 32-bit millisecond count that may wrap; compared by unsigned differences.
        std::function<std::uint32_t()> milliseconds;
        // Opens the file choosers' dialogs; a test answers them itself.
        ChooserOpener openChooser = openNativeChooser;
        // The factory sample folder for every user of the machine.
        juce::File machineFactoryCorpus{kMachineFactoryCorpus};
    };

    // The page served by a loopback page host in the given mode (the product: in the window's web
    // view, run by the page program shipped with the plug-in), the component's own showing state,
    // the framework's clock.
    static Environment loopbackEnvironment(LoopbackPageHost::Mode mode,
                                           const juce::File& pageViewProgram = pageViewProgramFile());

    // Message thread; allocates and starts the page host (the web view starts its process once the
    // window is on screen).
    explicit QuorinEditor(QuorinProcessor& processor);
    QuorinEditor(QuorinProcessor& processor, Environment environment);
    // Message thread; stops the page host and joins its threads.
    ~QuorinEditor() override;

    // Message thread; the component's callbacks.
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // Message thread; the file drags (EditorFiles.cpp). Sound files and folders are taken; a drag
    // over the window shows on the page.
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    // The reference size and the aspect ratio (width / height) of the window.
    static constexpr int kBaseWidth = 600;
    static constexpr int kBaseHeight = 640;
    static constexpr double kAspectRatio = 0.9375;

private:
    friend struct QuorinEditorTestAccess;

    void timerCallback() override;
    // Whether anything changed on the page or in what it shows within the last second.
    bool isActive(std::uint32_t now) const;
    // Something changed: the timer takes its fast pace at once.
    void noteChange();
    // The fast pace while active, the idle pace once nothing changed for a second.
    void keepPace(std::uint32_t now);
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
    // The face parameter of id, null for any other id.
    juce::RangedAudioParameter* faceParameter(const juce::String& id) const;
    void setFaceParameter(const juce::var& message);
    void resetFaceParameter(const juce::var& message);
    void changeGesture(const juce::var& message);
    void setRamBudget(const juce::var& message);
    void revealSample(int index);
    void clearAnalysisCache();
    void loadFactorySamples();
    // The sound files that paths name, added to the sample list as one step.
    void addSoundFiles(const juce::StringArray& paths);
    juce::File factoryFolder() const;

    // The file choosers (EditorFiles.cpp); the action runs when the dialog closes with the editor open.
    using ChosenAction = std::function<void(QuorinEditor& editor, const juce::Array<juce::File>& chosen)>;
    void openChooser(const ChooserRequest& request, ChosenAction action);
    void chooseFiles(bool folder);
    void chooseCacheFolder();
    void locateFile(int index);

    // The events to the page (EditorSends.cpp).
    void sendState();
    void sendViz();
    void sendMap(bool force);
    // Sends "corpus" when the page asked for it or anything it shows changed.
    void sendCorpusWhenDue();
    void sendPresets();
    void sendSettings();
    void sendParamText(const juce::String& id);
    void sendDropState(bool over);
    // Whether sends reach a page: a page host is there and the editor is not closing.
    bool canSend() const;
    void emit(const juce::String& name, const juce::var& object);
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
    // When the page last did something or was sent something new.
    std::uint32_t lastChangeMs = 0;
    int reloadCount = 0;
    int tickCount = 0;
    // Face parameters whose host gesture the page opened and has not closed.
    std::set<juce::String> heldGestures;
    // The page asked for the sample list (or has not had it yet).
    bool corpusDirty = true;
    bool presetsDirty = false;
    // What the last "corpus" was made from; none before the first.
    std::optional<CorpusKey> shownCorpus;
    // The processor's count of audio device changes when "settings" last went out.
    std::uint32_t sentAudioDeviceChanges = 0;
    double savedScale = 1.0;
    std::uint32_t lastResizeMs = 0;
    // The map the page was last sent, and what the page is shown on it.
    std::shared_ptr<const quorin::ClusterMap> shownMap;
    GrainHits pendingHits;
    // The last "viz" and heat list sent, as JSON; empty before the first to a page.
    juce::String sentViz;
    juce::String sentHeat;
    std::array<std::int64_t, 2> seenVizHop{-1, -1};
    quorin::ParticleSnapshot heatSnapshot;
    std::vector<float> clusterHeat;
    std::vector<std::int32_t> heatOrder;
    // The open file dialog; dropping it dismisses it.
    std::unique_ptr<OpenDialog> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuorinEditor)
};

} // namespace quorin_plugin
