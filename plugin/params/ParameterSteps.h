#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <vector>

namespace quorin_plugin {

// One parameter's normalised value before and after a change the user made.
struct ParameterChange {
    juce::AudioProcessorParameter* parameter = nullptr;
    float before = 0.0f;
    float after = 0.0f;
};

// Records the changes as one undoable action in the open transaction (or in a new one when none is
// open); undoing sets every "before" value, redoing every "after" value, each notifying the host.
// Nothing is recorded for an empty list. Message thread; allocates.
void recordParameterChanges(juce::UndoManager& undo, std::vector<ParameterChange> changes);

// The undo steps of the user's parameter edits. The parameter tree records no undo actions of its
// own, so host automation, host state and anything else that sets a value without a gesture never
// reaches the history; a gesture begun and ended on the message thread (the page's drags, steps and
// resets) becomes one step named after its parameter, from its value when the gesture began to its
// value when it ended, and nothing when the value came back to where it was.
class ParameterSteps {
public:
    // The processor's constructor; allocates.
    ParameterSteps(const juce::Array<juce::AudioProcessorParameter*>& parameters, juce::UndoManager& undo);

    // The thread that begins or ends the gesture; only the message thread's gestures count, any
    // other is ignored. Allocates.
    void gestureChanged(int parameterIndex, bool starting);

private:
    juce::Array<juce::AudioProcessorParameter*> parameters;
    juce::UndoManager& undoManager;
    // The value of each parameter whose gesture is open, as it began.
    std::map<int, float> valuesAtStart;
};

} // namespace quorin_plugin
