/*
 * Tests the plugin editor against the fixture's page, with time driven by runFor, page messages
 * sent by say, and loads recorded in page->navigations. The tests cover the window size and its
 * stored scale, and the reloads of a page that never says ready or whose heartbeat stops. They
 * also check that gestures held by the page end, that closing tears everything down, and that the
 * message thread never blocks on the audio callback lock. Two tests build a real loopback page
 * host or a failing one instead of using the fixture's page.
 */
#include "EditorFixture.h"
#include "ProcessInspection.h"
#include "ProcessorFixture.h"
#include "RawHttp.h"
#include "editor/PluginEditor.h"
#include "page/LoopbackPageHost.h"
#include "support/DataFolder.h"
#include "support/Settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace quorin_plugin;
using Access = QuorinEditorTestAccess;
using quorin_test::GestureCounter;

// Adds helpers over the shared editor fixture: reload timing from the recorded navigations, and
// direct access to the stored UI scale setting.
class EditorTest : public quorin_test::EditorTest {
protected:
    // Milliseconds from each navigation to the next; the first is the load at construction.
    std::vector<std::uint32_t> reloadGaps() const
    {
        std::vector<std::uint32_t> gaps;
        // Starts at 1 so each gap pairs a navigation with the one before. For navigations {0,
        // 3016, 9032} this gives {3016, 6016}; fewer than two navigations give an empty vector.
        for (std::size_t i = 1; i < page->navigations.size(); ++i)
            gaps.push_back(page->navigations[i] - page->navigations[i - 1]);
        return gaps;
    }

    static void writeStoredScale(const char* text)
    {
        auto settings = openSettings();
        // A null text removes the key, so the editor sees no stored scale at all, which differs
        // from storing an unparsable value such as "nan".
        if (text == nullptr)
            settings->removeValue(settingKey::uiScale);
        else
            settings->setValue(settingKey::uiScale, juce::String(text));
        // Written out at once so that a separately opened settings object, as storedScale opens,
        // reads the new value.
        settings->saveIfNeeded();
    }

    // -1.0 is the default for a missing key, so tests compare against it to mean "not stored".
    static double storedScale() { return openSettings()->getDoubleValue(settingKey::uiScale, -1.0); }
};

TEST_F(EditorTest, WindowSizeFollowsTheStoredScaleWithinItsLimits)
{
    struct Case {
        const char* stored;
        int width, height;
    };
    // Each size is 600x640 times the scale, kept within 600..1200 wide. 1.5 gives 900x960, 0.7 is
    // raised to the minimum 600x640, 3 is capped at 1200x1280, and "nan" falls back to 600x640
    // like a missing value.
    const Case cases[] = {
        {nullptr, 600, 640}, {"1.5", 900, 960}, {"0.7", 600, 640}, {"3", 1200, 1280}, {"nan", 600, 640},
    };
    for (const auto& c : cases) {
        writeStoredScale(c.stored);
        auto editor = openEditor();
        EXPECT_EQ(editor->getWidth(), c.width) << (c.stored ? c.stored : "absent");
        EXPECT_EQ(editor->getHeight(), c.height) << (c.stored ? c.stored : "absent");
        EXPECT_TRUE(editor->isResizable());
        // 0.9375 is 600/640, the width-to-height ratio every size keeps.
        EXPECT_DOUBLE_EQ(editor->getConstrainer()->getFixedAspectRatio(), 0.9375);
        EXPECT_EQ(editor->getConstrainer()->getMinimumWidth(), 600);
        EXPECT_EQ(editor->getConstrainer()->getMaximumHeight(), 1280);
    }
}

TEST_F(EditorTest, ScaleIsStoredOnlyOnceResizingHasStoppedFor400Ms)
{
    // With no stored scale, storedScale returns -1.0 until the editor writes one.
    writeStoredScale(nullptr);
    auto editor = openEditor();
    // A host resizing continuously, every 100 ms, for two seconds.
    for (int i = 0; i < 20; ++i) {
        // Alternating between 899 and 898 makes each call a real size change, and 100 ms steps are
        // shorter than the 400 ms quiet period, so nothing is written.
        editor->setSize(i % 2 == 0 ? 899 : 898, 959);
        runFor(*editor, 100);
        EXPECT_EQ(storedScale(), -1.0) << i;
    }
    editor->setSize(899, 959);
    const std::uint32_t resizedAt = now;
    // Polls in 16 ms ticks for up to 2 s until the editor writes the scale.
    while (storedScale() == -1.0 && now - resizedAt < 2000)
        runFor(*editor, 16);
    // The stored scale is width / 600: 899 / 600 is about 1.4983.
    EXPECT_NEAR(storedScale(), 899.0 / 600.0, 1e-9);
    EXPECT_GT(now - resizedAt, 400u);
    // The write lands after more than 400 ms of quiet, allowing up to 15 ticks of 16 ms for timer
    // granularity.
    EXPECT_LE(now - resizedAt, 400u + 15 * 16);

    // The same width again is no change worth writing.
    auto settings = openSettings();
    // The setting is changed to 7 behind the editor's back. Since the editor's size has not
    // changed since its last write, it must not write again, so 7 survives the next second.
    settings->setValue(settingKey::uiScale, "7");
    settings->saveIfNeeded();
    runFor(*editor, 1000);
    EXPECT_EQ(storedScale(), 7.0);
}

TEST_F(EditorTest, PageThatNeverSaysReadyIsReloadedAfter3Then6Then12ThenEvery30Seconds)
{
    auto editor = openEditor();
    ASSERT_EQ(page->navigations.size(), 1u);
    // 115 s covers reloads at 3, 9, 21, 51, 81 and 111 s; the next would fall at 141 s, so exactly
    // six gaps are expected.
    runFor(*editor, 115000);
    const std::uint32_t expected[] = {3000, 6000, 12000, 30000, 30000, 30000};
    const auto gaps = reloadGaps();
    ASSERT_EQ(gaps.size(), std::size(expected));
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_GT(gaps[i], expected[i]) << i;
        // Each gap may overshoot its target by at most two 16 ms ticks.
        EXPECT_LE(gaps[i], expected[i] + 32) << i;
    }

    // Shown again, the window waits 3 s once more.
    showing = false;
    runFor(*editor, 100);
    showing = true;
    // The window is seen as shown on the first 16 ms tick after showing becomes true, so the 3 s
    // count from there.
    const std::uint32_t shownAt = now + 16;
    runFor(*editor, 3500);
    // One initial load, six timed reloads and the one after showing again make 8.
    ASSERT_EQ(page->navigations.size(), 8u);
    EXPECT_GT(page->navigations.back() - shownAt, 3000u);
    EXPECT_LE(page->navigations.back() - shownAt, 3000u + 32);

    // So does a page that said ready and then went silent.
    say("ready");
    // The time covers the 4 s heartbeat timeout after ready, then a further 6 s gap. Nine gaps
    // means exactly two more reloads, the last 6 s after the one before.
    runFor(*editor, 4000 + 32 + 6000 + 32);
    const auto last = reloadGaps();
    ASSERT_EQ(last.size(), 9u);
    EXPECT_GT(last.back(), 6000u);
    EXPECT_LE(last.back(), 6000u + 32);
}

TEST_F(EditorTest, ReadyPageWhoseHeartbeatStopsIsReloadedEveryFourSeconds)
{
    auto editor = openEditor();
    // The window is shown first (the first tick sees it); the page reports ready later.
    runFor(*editor, 100);
    for (int round = 0; round < 5; ++round) {
        say("ready");
        EXPECT_TRUE(Access::pageReady(*editor));
        const std::uint32_t readyAt = now;
        const auto before = page->navigations.size();
        // 4.2 s is past the 4 s heartbeat timeout but well short of a second one, so exactly one
        // reload is expected, and it clears the ready state.
        runFor(*editor, 4200);
        ASSERT_EQ(page->navigations.size(), before + 1) << round;
        EXPECT_GT(page->navigations.back() - readyAt, 4000u);
        EXPECT_FALSE(Access::pageReady(*editor));
    }
}

TEST_F(EditorTest, HeartbeatsKeepAReadyPageButDoNotMakeAPageReady)
{
    auto editor = openEditor();
    for (int second = 0; second < 5; ++second) {
        say("hb");
        runFor(*editor, 1000);
    }
    EXPECT_FALSE(Access::pageReady(*editor));
    // Heartbeats alone do not count as ready, so the 3 s reload still happens: the first load plus
    // one.
    EXPECT_EQ(page->navigations.size(), 2u);

    say("ready");
    const auto before = page->navigations.size();
    for (int second = 0; second < 10; ++second) {
        say("hb");
        runFor(*editor, 1000);
    }
    EXPECT_TRUE(Access::pageReady(*editor));
    // With a heartbeat every second, ten seconds pass (more than the 4 s timeout) without any
    // reload.
    EXPECT_EQ(page->navigations.size(), before);
}

TEST_F(EditorTest, WindowShownAgainWaitsForANewReady)
{
    auto editor = openEditor();
    runFor(*editor, 100);
    say("ready");
    showing = false;
    runFor(*editor, 100);
    showing = true;
    // One tick lets the editor see the window shown again, which drops the earlier ready.
    runFor(*editor, 16);
    EXPECT_FALSE(Access::pageReady(*editor));
    const auto before = page->navigations.size();
    say("hb");
    // A heartbeat without a new ready does not stop the 3 s reload.
    runFor(*editor, 3100);
    EXPECT_EQ(page->navigations.size(), before + 1);
}

TEST_F(EditorTest, ReadyReloadAndClosingEndTheGesturesThePageHeld)
{
    GestureCounter gestures(*processor);
    auto editor = openEditor();
    // holdGesture marks a parameter gesture as begun by the page; a ready message ends all held
    // gestures.
    Access::holdGesture(*editor, "mix");
    Access::holdGesture(*editor, "particles");
    say("ready");
    EXPECT_EQ(gestures.ended["mix"], 1);
    EXPECT_EQ(gestures.ended["particles"], 1);

    Access::holdGesture(*editor, "mix");
    // 4.1 s without heartbeats triggers a reload, which ends the gesture held since the ready.
    runFor(*editor, 4100);
    EXPECT_EQ(gestures.ended["mix"], 2);

    Access::holdGesture(*editor, "inLpf");
    // Destroying the editor ends only the gestures still held: inLpf once, while mix stays at 2.
    editor.reset();
    EXPECT_EQ(gestures.ended["inLpf"], 1);
    EXPECT_EQ(gestures.ended["mix"], 2);
    // Every begun gesture must have been ended exactly as often as it was begun.
    for (const auto& [id, count] : gestures.begun)
        EXPECT_EQ(gestures.ended[id], count) << id;
}

TEST_F(EditorTest, ClosingStoresTheScaleDetachesTheCallbacksAndStopsThePage)
{
    auto editor = openEditor();
    // At open the corpus is marked dirty and the presets are not, until the processor's presets
    // onChanged callback, installed by the editor, fires.
    EXPECT_TRUE(Access::corpusDirty(*editor));
    EXPECT_FALSE(Access::presetsDirty(*editor));
    processor->presets().onChanged();
    EXPECT_TRUE(Access::presetsDirty(*editor));

    editor->setSize(900, 960);
    editor.reset();
    // Closing stores 900 / 600 = 1.5 at once, without waiting out the 400 ms quiet period.
    EXPECT_EQ(storedScale(), 1.5);
    // After closing, onChanged is an empty function, so the processor cannot call back into a
    // destroyed editor.
    EXPECT_FALSE(processor->presets().onChanged);
    EXPECT_TRUE(page->stopped);
}

// The threads of this process, as the kernel lists them.
std::size_t threadCount()
{
    // Each entry under /proc/self/task is one thread of this process; this works on Linux only.
    const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST_F(EditorTest, ClosingClosesTheRealPageServersPortAndJoinsItsThreads)
{
    std::uint16_t port = 0;
    QuorinEditor::Environment environment =
        QuorinEditor::loopbackEnvironment(LoopbackPageHost::Mode::bridgeOnly);
    // Wraps the factory to capture the port of the LoopbackPageHost it creates; the reference
    // dynamic_cast throws std::bad_cast if the host is of another type.
    environment.makePageHost = [&port, make = environment.makePageHost](PageResourceProvider resources,
                                                                        PageHost::UiListener listener) {
        auto host = make(std::move(resources), std::move(listener));
        port = dynamic_cast<LoopbackPageHost&>(*host).port();
        return host;
    };
    // Opens a window with a client connected that never speaks, closes it with the client still
    // there, and gives the number of threads while the window was open.
    const auto openAndClose = [&] {
        auto editor = std::make_unique<QuorinEditor>(*processor, environment);
        EXPECT_NE(port, 0);
        // A client that connects and stays silent checks that closing does not wait for it.
        const quorin_test::RawConnection idleClient(port);
        EXPECT_TRUE(idleClient.connected());
        EXPECT_FALSE(quorin_test::socketsBoundTo(port).empty());
        const auto threadsWhileOpen = threadCount();
        editor.reset();
        // After closing, no socket remains bound to the port.
        EXPECT_TRUE(quorin_test::socketsBoundTo(port).empty());
        return threadsWhileOpen;
    };
    // The first window starts the framework's shared timer thread, which outlives it.
    openAndClose();
    const auto threadsBefore = threadCount();
    // Under AddressSanitizer the process's exit also shows that reopening leaks nothing.
    for (int round = 0; round < 3; ++round) {
        // An open window adds threads, and after closing the count returns to the baseline each
        // round.
        EXPECT_GT(openAndClose(), threadsBefore) << round;
        EXPECT_EQ(threadCount(), threadsBefore) << round;
    }
}

// An audio callback that does not return (a stalled device) holds the processor's callback lock.
// The window opens, runs its page, ends gestures, stores its scale and closes all the same: the
// message thread never waits for the audio thread.
TEST_F(EditorTest, WindowNeverWaitsForTheAudioCallback)
{
    std::mutex mutex;
    std::condition_variable wake;
    bool held = false;
    bool finished = false;
    bool releasedByTimeout = false;
    std::thread audio([&] {
        const juce::ScopedLock callback(processor->getCallbackLock());
        std::unique_lock lock(mutex);
        held = true;
        wake.notify_all();
        // releasedByTimeout is true only if nothing set finished within 20 s, meaning the test
        // body stalled while the lock was held.
        releasedByTimeout = !wake.wait_for(lock, std::chrono::seconds(20), [&] { return finished; });
    });
    {
        std::unique_lock lock(mutex);
        // The editor is opened only once the audio thread holds the callback lock; otherwise the
        // test could pass without any contention.
        wake.wait(lock, [&] { return held; });
    }

    GestureCounter gestures(*processor);
    auto editor = openEditor();
    runFor(*editor, 100);
    say("ready");
    Access::holdGesture(*editor, "mix");
    say("hb");
    editor->setSize(900, 960);
    // Running 5 s goes past the heartbeat timeout, so the reload path also runs while the lock is
    // held.
    runFor(*editor, 5000);
    Access::holdGesture(*editor, "particles");
    editor.reset();
    EXPECT_EQ(gestures.ended["mix"], 1);
    EXPECT_EQ(gestures.ended["particles"], 1);
    EXPECT_EQ(storedScale(), 1.5);

    {
        const std::lock_guard lock(mutex);
        finished = true;
    }
    wake.notify_all();
    audio.join();
    EXPECT_FALSE(releasedByTimeout);
}

TEST_F(EditorTest, PageHostThatCannotStartLeavesTheTextAndNothingRunning)
{
    page->error = "COULD NOT START\n\nreason";
    auto editor = openEditor();
    EXPECT_EQ(Access::errorText(*editor), page->error);
    // A page host that cannot start gets no navigation at all.
    EXPECT_TRUE(page->navigations.empty());
    // Only the resize corner: no view of a page.
    ASSERT_EQ(editor->getNumChildComponents(), 1);
    EXPECT_NE(dynamic_cast<juce::ResizableCornerComponent*>(editor->getChildComponent(0)), nullptr);
    // Ten seconds pass the 3 s and 6 s reload times, and still nothing is loaded.
    runFor(*editor, 10000);
    EXPECT_TRUE(page->navigations.empty());

    // The text is drawn over the window colour.
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds());
    int bright = 0;
    // Every second pixel in each direction is sampled; any bright pixel shows that the error text
    // was drawn.
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            bright += image.getPixelAt(x, y).getBrightness() > 0.5f ? 1 : 0;
    EXPECT_GT(bright, 0);
    // A pixel near the corner, away from the text, shows the window colour.
    EXPECT_EQ(image.getPixelAt(2, 2), juce::Colour(0xff0a0c0f));
}

TEST_F(EditorTest, MessagesThatAreNotObjectsAreIgnored)
{
    auto editor = openEditor();
    // A plain string and a void var are not objects, so neither counts as ready; say sends a
    // proper message object.
    page->listener(juce::var("ready"));
    page->listener(juce::var());
    EXPECT_FALSE(Access::pageReady(*editor));
    say("ready");
    EXPECT_TRUE(Access::pageReady(*editor));
}

} // namespace
