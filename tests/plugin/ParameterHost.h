#pragma once

#include "params/Params.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quorin_test {

// A bare processor that owns a parameter tree built from the real layout, standing in for the
// plug-in's processor where a test needs parameters or their state tree (recording its changes in
// undo when one is given).
class ParameterHost : public juce::AudioProcessor {
public:
    explicit ParameterHost(juce::UndoManager* undo = nullptr)
        : state(*this, undo, "QuorinParams", quorin_plugin::createParameterLayout())
    {
    }

    juce::RangedAudioParameter& parameter(const juce::String& id)
    {
        auto* p = state.getParameter(id);
        if (p == nullptr)
            throw std::runtime_error(("no parameter " + id).toStdString());
        return *p;
    }

    juce::AudioProcessorValueTreeState state;

    const juce::String getName() const override { return "ParameterHost"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

} // namespace quorin_test
