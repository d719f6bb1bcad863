// Only the user's own parameter edits become undo steps: host automation and values set without a
// gesture never reach the history, whatever the playback.
#include "MessageLoop.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

class ParameterStepsTest : public quorin_test::ProcessorTest {
protected:
    juce::RangedAudioParameter& parameter(const char* id)
    {
        return *processor->parameters().getParameter(id);
    }
    float value(const char* id) { return parameter(id).getValue(); }
    // The page's way: a gesture on the message thread around the change.
    void edit(const char* id, float normalised)
    {
        auto& p = parameter(id);
        p.beginChangeGesture();
        p.setValueNotifyingHost(normalised);
        p.endChangeGesture();
    }

    juce::UndoManager& undo = processor->undoHistory();
};

TEST_F(ParameterStepsTest, HostAutomationOverAMinuteOfPlaybackAddsNoStepAndUndoLeavesItsValues)
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;
    processor->prepareToPlay(kRate, kBlock);
    edit("mix", 0.3f);
    ASSERT_EQ(undo.getUndoDescriptions(), juce::StringArray{"Mix"});
    const int units = undo.getNumberOfUnitsTakenUpByStoredCommands();

    const char* lanes[] = {"particles", "polyphony", "stickiness", "spectWeight", "ampWeight",
                           "variation", "inDecay",   "inHpf",      "inLpf",       "outputGain"};
    // A minute of playback: every block the host writes each lane, as automation does (no gesture),
    // and every other block the tree takes the values in, as its timer does while they move.
    juce::AudioBuffer<float> buffer(2, kBlock);
    const int blocks = static_cast<int>(kRate * 60.0 / kBlock);
    for (int block = 0; block < blocks; ++block) {
        for (int lane = 0; lane < 10; ++lane)
            parameter(lanes[lane])
                .setValueNotifyingHost(0.5f + 0.4f * static_cast<float>(std::sin(0.01 * block + lane)));
        buffer.clear();
        quorin_test::hostCallback(*processor, buffer);
        if (block % 2 == 0)
            processor->parameters().copyState();
    }
    quorin_test::pumpMessages(100);

    EXPECT_EQ(undo.getUndoDescriptions(), juce::StringArray{"Mix"});
    EXPECT_EQ(undo.getNumberOfUnitsTakenUpByStoredCommands(), units);
    std::vector<float> automated;
    for (const char* id : lanes)
        automated.push_back(value(id));

    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(value("mix"), parameter("mix").getDefaultValue());
    for (int lane = 0; lane < 10; ++lane)
        EXPECT_EQ(value(lanes[lane]), automated[static_cast<std::size_t>(lane)]) << lanes[lane];
    EXPECT_FALSE(undo.canUndo());
    processor->releaseResources();
}

TEST_F(ParameterStepsTest, AGestureOnTheMessageThreadIsOneStepAndNothingElseIs)
{
    undo.clearUndoHistory();
    // Host changes, a gesture that ends where it began, and a gesture on another thread: no step.
    parameter("polyphony").setValueNotifyingHost(0.8f);
    edit("stickiness", value("stickiness"));
    std::thread host([this] { edit("inLpf", 0.2f); });
    host.join();
    processor->parameters().copyState();
    quorin_test::pumpMessages(100);
    EXPECT_FALSE(undo.canUndo());

    // A held gesture with several changes is one step, from where it began to where it ended.
    const float start = value("ampWeight");
    auto& ampWeight = parameter("ampWeight");
    ampWeight.beginChangeGesture();
    for (const float v : {0.1f, 0.2f, 0.6f})
        ampWeight.setValueNotifyingHost(v);
    ampWeight.endChangeGesture();
    edit("mix", 0.25f);
    EXPECT_EQ(undo.getUndoDescriptions(), (juce::StringArray{"Mix", "Amp Weight"}));

    ASSERT_TRUE(undo.undo());
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(value("ampWeight"), start);
    EXPECT_EQ(value("mix"), 1.0f);
    ASSERT_TRUE(undo.redo());
    EXPECT_FLOAT_EQ(value("ampWeight"), 0.6f);
    EXPECT_EQ(value("mix"), 1.0f);
}

} // namespace
