#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace quorin_plugin {

// One parameter as the audio callback reads it: the tree's raw value (in the parameter's own
// units), the parameter object for its conversions, and its default, which stands in for a
// missing handle and for any value that is not finite.
struct ParamHandle {
    std::atomic<float>* raw = nullptr;
    juce::RangedAudioParameter* param = nullptr;
    float defaultValue = 0.0f;

    // Looks the parameter up by id; a missing id leaves raw and param null and the default 0.
    // Message thread; allocates.
    static ParamHandle find(juce::AudioProcessorValueTreeState& tree, const juce::String& id);

    // The raw value, or the default when it is missing or not finite. Any thread; no allocation.
    float read() const;
};

// The value with a modulation offset added in the parameter's normalised domain: an offset of
// exactly 0 leaves the raw value; otherwise the parameter's own conversions map the value to 0..1,
// the offset is added, the sum is limited to 0..1 and mapped back (range, skew, snapping). A
// non-finite value, offset or result gives the default. Audio thread; no allocation.
float effectiveValue(const ParamHandle& handle, float offset);

} // namespace quorin_plugin
