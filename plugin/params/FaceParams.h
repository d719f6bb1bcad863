#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quorin_plugin {

// The parameters the page shows and may set are those of kFaceParams (Params.h); the modulation
// parameters are reached only through the host.

// True for exactly the ids of kFaceParams (case-sensitive). Any thread; no allocation.
bool isFaceParam(const juce::String& id);

// The parameter's value text for its current value, at most 24 characters, followed by one blank
// and its label when it has one ("8000 Hz", "0.0 dB"). Message thread; allocates.
juce::String faceParamText(const juce::RangedAudioParameter& parameter);

// The page's "p" object: for each face parameter the tree holds, in kFaceParams order, its id
// mapped to [normalised value, text]. Message thread; allocates.
juce::var paramsVar(const juce::AudioProcessorValueTreeState& parameters);

} // namespace quorin_plugin
