// The standalone program's audio device in the product's words: the log and the page's settings
// say when no input or output device is open (or the input is muted), and a plug-in says nothing.
#include "EditorFixture.h"
#include "MessageLoop.h"
#include "TempHome.h"
#include "editor/PageEvents.h"
#include "processor/AudioDevices.h"
#include "support/Log.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace quorin_plugin;

// Value-initialised state; the first case expects it to read as neither an input nor an output
// device open.
const AudioDeviceState kNoDevice{};
// The fields are the device name, the input channel count, the output channel count and whether
// the input is muted; the cases below rely on that order. Two inputs and two outputs, unmuted, is
// the one state in the table that yields an empty problem.
const AudioDeviceState kFullDuplex{"Fake Card", 2, 2, false};

// Counts matches of part in text. The search restarts one past each hit, so overlapping matches
// count: "aa" in "aaa" gives 2. The tests use it to prove that a log line was written exactly
// once.
int occurrences(const juce::String& text, const juce::String& part)
{
    int count = 0;
    for (int at = text.indexOf(part); at >= 0; at = text.indexOf(at + 1, part))
        ++count;
    return count;
}

// A probe whose answer the test sets; nothing until it does, as before the standalone's window.
struct FakeProbe {
    // Stays empty until the test assigns it; an empty answer means nothing is known, and the watch
    // then records no change.
    std::optional<AudioDeviceState> answer;
    AudioDeviceProbe probe()
    {
        // The lambda captures this, so each call reads answer as it is at that moment and sees
        // later assignments. The FakeProbe must outlive any watch that holds this probe.
        return [this] { return answer; };
    }
};

TEST(AudioDevices, EachMissingPartIsSaid)
{
    struct Case {
        const char* name;
        AudioDeviceState state;
        const char* problem;
    };
    // Zero channels count as no device. A missing output outranks a muted input, as "muted input
    // and no output" shows.
    const Case cases[] = {
        {"no device", kNoDevice, "no audio input or output device is open (Options > Audio/MIDI Settings)"},
        {"a device without channels",
         {"Fake Card", 0, 0, false},
         "no audio input or output device is open (Options > Audio/MIDI Settings)"},
        {"output only",
         {"Fake Card", 0, 2, false},
         "no audio input device is open (Options > Audio/MIDI Settings)"},
        {"input only",
         {"Fake Card", 1, 0, false},
         "no audio output device is open (Options > Audio/MIDI Settings)"},
        {"muted input",
         {"Fake Card", 2, 2, true},
         "the audio input is muted against feedback (Options > Audio/MIDI Settings)"},
        {"muted input and no output",
         {"Fake Card", 2, 0, true},
         "no audio output device is open (Options > Audio/MIDI Settings)"},
        {"input and output open", kFullDuplex, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audioDeviceProblem(c.state), c.problem) << c.name;
}

TEST(AudioDeviceWatch, LogsEachChangeOnceAndNothingWithoutTheStandalone)
{
    quorin_test::TempHome home;
    const auto log = [] { return logFile().loadFileAsString(); };

    // A default-constructed probe stands for a plug-in, where polling never yields a state.
    AudioDeviceWatch plugin{AudioDeviceProbe{}};
    plugin.poll();
    EXPECT_EQ(plugin.changes(), 0u) << "a plug-in has no probe";

    FakeProbe fake;
    AudioDeviceWatch watch{fake.probe()};
    watch.poll();
    EXPECT_EQ(watch.changes(), 0u) << "the standalone's window is not there yet";
    EXPECT_EQ(log(), "");

    fake.answer = kNoDevice;
    watch.poll();
    // A second poll at the same state adds no change and no log line; only a change in state
    // counts.
    watch.poll();
    EXPECT_EQ(watch.changes(), 1u);
    EXPECT_EQ(watch.problem(), audioDeviceProblem(kNoDevice));
    // Log lines are expected with two leading spaces and a CRLF ending.
    EXPECT_EQ(
        occurrences(log(), "  no audio input or output device is open (Options > Audio/MIDI Settings)\r\n"),
        1)
        << log();

    fake.answer = kFullDuplex;
    watch.poll();
    EXPECT_EQ(watch.changes(), 2u);
    EXPECT_EQ(watch.problem(), "");
    EXPECT_EQ(occurrences(log(), "  audio device open: Fake Card, 2 in, 2 out\r\n"), 1) << log();

    // Changing the optional in place changes what the probe returns at the next poll; muting alone
    // counts as a change.
    fake.answer->inputMuted = true;
    watch.poll();
    EXPECT_EQ(watch.changes(), 3u);
    EXPECT_EQ(occurrences(log(), "  the audio input is muted against feedback"), 1) << log();
}

class AudioDeviceSettingsTest : public quorin_test::EditorTest {
protected:
    FakeProbe fake;
};

TEST_F(AudioDeviceSettingsTest, TheSettingsEventCarriesTheProblemAndFollowsIt)
{
    // Before any probe is installed, the settings object has no "audio" property at all.
    EXPECT_FALSE(settingsObject(*processor).hasProperty("audio")) << "a plug-in says nothing";

    processor->audioDevices = AudioDeviceWatch{fake.probe()};
    auto editor = openEditor();
    runFor(*editor, 16); // shown
    say("ready");
    say("settings");
    // The probe still answers nothing, so the settings event leaves out "audio".
    EXPECT_FALSE(page->objects("settings").back().hasProperty("audio")) << "nothing known yet";

    // The processor's timer finds the device missing; the page hears it at the editor's next sixth tick.
    const auto before = page->objects("settings").size();
    fake.answer = kNoDevice;
    // The processor's own timer does the polling, so the message loop is pumped until it has
    // counted the change, with a bound of 5000.
    ASSERT_TRUE(quorin_test::pumpMessagesUntil([&] { return processor->audioDevices.changes() == 1; }, 5000));
    // 96 ticks contain sixteen of the editor's sixth ticks, yet exactly one new settings object
    // must appear.
    runFor(*editor, 6 * 16);
    ASSERT_EQ(page->objects("settings").size(), before + 1);
    EXPECT_EQ(page->objects("settings").back()["audio"].toString(),
              "no audio input or output device is open (Options > Audio/MIDI Settings)");
    runFor(*editor, 6 * 16);
    EXPECT_EQ(page->objects("settings").size(), before + 1) << "sent once per change";

    fake.answer = kFullDuplex;
    ASSERT_TRUE(quorin_test::pumpMessagesUntil([&] { return processor->audioDevices.changes() == 2; }, 5000));
    runFor(*editor, 6 * 16);
    ASSERT_EQ(page->objects("settings").size(), before + 2);
    // When the problem clears, a new settings event is sent with "audio" left out rather than set
    // empty.
    EXPECT_FALSE(page->objects("settings").back().hasProperty("audio"));
}

} // namespace
