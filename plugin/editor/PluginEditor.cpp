#include "editor/PluginEditor.h"

#include "editor/WindowText.h"
#include "page/LoopbackPageHost.h"
#include "page/PageResources.h"
#include "processor/PluginProcessor.h"
#include "support/Log.h"
#include "support/Settings.h"

#include <algorithm>
#include <cmath>

namespace quorin_plugin {

namespace {

constexpr int kTimerMs = 16;
// With nothing new to show for kActiveMs, the timer wakes half as often; a tick then stands for
// two, so "viz" still goes out every 32 ms when something changes, and the slower checks keep
// their pace.
constexpr int kIdleTimerMs = 32;
constexpr std::uint32_t kActiveMs = 1000;
constexpr std::uint32_t kHeartbeatTimeoutMs = 4000;
// How long the watchdog waits for "ready" after the window was shown, and after each reload in a
// row: a page kept from the editor (a local program crowding the page server, say) gets another
// chance for as long as the window is open, at a pace that costs nothing.
constexpr std::uint32_t kReadyTimeoutsMs[] = {3000, 6000, 12000, 30000};
constexpr int kScaleTicks = 15;
constexpr std::uint32_t kResizeQuietMs = 400;
constexpr double kMinScale = 1.0;
constexpr double kMaxScale = 2.0;

} // namespace

QuorinEditor::Environment QuorinEditor::loopbackEnvironment(LoopbackPageHost::Mode mode,
                                                            const juce::File& pageViewProgram)
{
    return {[mode, pageViewProgram](PageResourceProvider resources,
                                    PageHost::UiListener onUi) -> std::unique_ptr<PageHost> {
                return std::make_unique<LoopbackPageHost>(
                    mode, std::move(resources), std::move(onUi),
                    [](const juce::String& userAgent) { logMessage("page served to " + userAgent); },
                    pageViewProgram);
            },
            [](const juce::Component& editor) { return editor.isShowing(); },
            [] { return juce::Time::getMillisecondCounter(); }};
}

QuorinEditor::QuorinEditor(QuorinProcessor& owner)
    : QuorinEditor(owner, loopbackEnvironment(LoopbackPageHost::Mode::webView))
{
}

QuorinEditor::QuorinEditor(QuorinProcessor& owner, Environment environmentToUse)
    : juce::AudioProcessorEditor(owner), processor(owner), environment(std::move(environmentToUse))
{
    pageHost = environment.makePageHost(providePageResource,
                                        [this](const juce::var& message) { handleUiEvent(message); });
    errorText = pageHost->startError();
    if (errorText.isNotEmpty()) {
        pageHost.reset();
    } else {
        if (auto* view = pageHost->view())
            addAndMakeVisible(view);
        pageHost->navigateToRoot();
    }

    setResizable(true, true);
    setResizeLimits(kBaseWidth, kBaseHeight, 2 * kBaseWidth, 2 * kBaseHeight);
    getConstrainer()->setFixedAspectRatio(kAspectRatio);

    const double scale = std::clamp(processor.storedUiScale(), kMinScale, kMaxScale);
    setSize(static_cast<int>(std::lround(kBaseWidth * scale)),
            static_cast<int>(std::lround(kBaseHeight * scale)));
    savedScale = getWidth() / static_cast<double>(kBaseWidth);

    processor.onPresetsChanged([this] { presetsDirty = true; });

    shownAtMs = lastHeartbeatMs = lastChangeMs = environment.milliseconds();
    startTimer(kTimerMs);
}

QuorinEditor::~QuorinEditor()
{
    closing.store(true);
    stopTimer();
    saveScale();
    processor.onPresetsChanged(nullptr);
    endHeldGestures();
    if (pageHost != nullptr) {
        // No page message may arrive once the window goes.
        pageHost->stop();
        pageHost.reset();
    }
}

bool QuorinEditor::isEditorShowing() const
{
    return environment.isShowing(*this);
}

void QuorinEditor::checkVisibility()
{
    if (!isEditorShowing()) {
        wasShowing = false;
        return;
    }
    if (!wasShowing) {
        pageReady = false;
        shownAtMs = environment.milliseconds();
        reloadCount = 0;
    }
    wasShowing = true;
}

void QuorinEditor::visibilityChanged()
{
    checkVisibility();
}

void QuorinEditor::parentHierarchyChanged()
{
    checkVisibility();
}

void QuorinEditor::timerCallback()
{
    if (pageHost == nullptr || closing.load())
        return;
    checkVisibility();
    const std::uint32_t now = environment.milliseconds();
    bool reloaded = false;
    runPageWatchdog(now, &reloaded);
    if (reloaded)
        return;

    gatherGrainHits();

    // An idle tick counts for its two ticks and keeps the count even, so it meets every even
    // and every sixth tick of the fast pace.
    const int step = std::max(1, getTimerInterval() / kTimerMs);
    tickCount = (tickCount / step + 1) * step;
    if (tickCount % kScaleTicks < step && now - lastResizeMs > kResizeQuietMs)
        saveScale();

    if (pageReady) {
        if (tickCount % 2 == 0)
            sendViz();
        if (tickCount % 6 == 0) {
            sendMap(false);
            sendCorpusWhenDue();
            if (presetsDirty) {
                presetsDirty = false;
                sendPresets();
            }
            if (processor.audioDeviceChanges() != sentAudioDeviceChanges)
                sendSettings();
        }
    }
    keepPace(now);
}

bool QuorinEditor::isActive(std::uint32_t now) const
{
    return now - lastChangeMs <= kActiveMs;
}

void QuorinEditor::noteChange()
{
    lastChangeMs = environment.milliseconds();
    if (getTimerInterval() != kTimerMs && !closing.load())
        startTimer(kTimerMs);
}

void QuorinEditor::keepPace(std::uint32_t now)
{
    const int interval = isActive(now) ? kTimerMs : kIdleTimerMs;
    if (getTimerInterval() != interval)
        startTimer(interval);
}

// A page that has not said "ready" within 3 s of being shown or loaded (6 s, 12 s and then 30 s
// after reloads in a row), or whose heartbeat has been silent for 4 s, is loaded again.
void QuorinEditor::runPageWatchdog(std::uint32_t now, bool* reloaded)
{
    const std::uint32_t readyTimeoutMs = kReadyTimeoutsMs[std::min<std::size_t>(
        static_cast<std::size_t>(reloadCount), std::size(kReadyTimeoutsMs) - 1)];
    const bool stalled =
        pageReady ? now - lastHeartbeatMs > kHeartbeatTimeoutMs : now - shownAtMs > readyTimeoutMs;
    if (isEditorShowing() && stalled) {
        logMessage(pageReady
                       ? juce::String("page reloaded: no heartbeat for 4 s")
                       : "page reloaded: not ready within " + juce::String(readyTimeoutMs / 1000) + " s");
        reloadPage();
        *reloaded = true;
    }
}

void QuorinEditor::reloadPage()
{
    if (pageHost == nullptr)
        return;
    ++reloadCount;
    pageReady = false;
    shownAtMs = environment.milliseconds();
    // The new page knows nothing of gestures the old one opened.
    endHeldGestures();
    pageHost->navigateToRoot();
}

void QuorinEditor::saveScale()
{
    const double scale = std::clamp(getWidth() / static_cast<double>(kBaseWidth), kMinScale, kMaxScale);
    if (std::abs(scale - savedScale) < 0.0001)
        return;
    savedScale = scale;
    processor.storeSetting(settingKey::uiScale, scale);
}

void QuorinEditor::endHeldGestures()
{
    for (const auto& id : heldGestures)
        if (auto* parameter = processor.parameter(id))
            parameter->endChangeGesture();
    heldGestures.clear();
}

void QuorinEditor::resized()
{
    if (pageHost != nullptr)
        if (auto* view = pageHost->view())
            view->setBounds(getLocalBounds());
    lastResizeMs = environment.milliseconds();
}

void QuorinEditor::paint(juce::Graphics& g)
{
    paintWindowText(g, getLocalBounds(), errorText);
}

void QuorinEditor::handleUiEvent(const juce::var& message)
{
    if (closing.load() || pageHost == nullptr || !message.isObject())
        return;
    const juce::String type = message.getProperty("type", {}).toString();
    const std::uint32_t now = environment.milliseconds();
    if (type == "hb") {
        lastHeartbeatMs = now;
        return;
    }
    // Whatever the page does may change what it shows next: the timer takes its fast pace.
    noteChange();
    if (type == "ready") {
        if (!pageReady)
            logMessage("page ready");
        pageReady = true;
        reloadCount = 0;
        lastHeartbeatMs = now;
        // A page that starts again knows nothing of gestures its predecessor opened.
        endHeldGestures();
        // A new page has seen no "viz" and no heat yet.
        sentViz.clear();
        sentHeat.clear();
        sendState();
        sendMap(true);
        corpusDirty = true;
    } else {
        handlePageAction(type, message);
    }
}

} // namespace quorin_plugin
