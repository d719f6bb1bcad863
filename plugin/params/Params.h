#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace quorin_plugin {

inline constexpr int kNumLfos = 5;
inline constexpr int kNumEnvs = 5;

// Texts of an LFO's "Shape" choice, by index.
inline constexpr std::array<const char*, 5> kLfoShapeNames{"Sine", "Triangle", "Saw", "Square", "S&H"};

// Beats per cycle of a synced LFO, indexed through its normalised rate.
inline constexpr std::array<double, 8> kSyncDivisionBeats{16.0, 8.0, 4.0, 2.0, 1.0, 0.5, 0.25, 0.125};

// Engine block sizes selected by the "internalBlock" choice.
inline constexpr std::array<int, 3> kInternalBlockSizes{1024, 2048, 4096};

// The parameters the page shows and may set, in the order the page receives them.
inline constexpr std::array<const char*, 18> kFaceParams{
    "particles", "polyphony", "stickiness", "spectWeight", "ampWeight",     "variation",
    "inDecay",   "inHpf",     "inLpf",      "inputGain",   "outputGain",    "mix",
    "bypass",    "oneShot",   "useMel",     "stereoLink",  "internalBlock", "autoThrottle"};

// "lfo" + (index + 1) + suffix, e.g. (0, "Rate") gives "lfo1Rate". Any thread; allocates.
juce::String lfoParamId(int index, const char* suffix);

// "env" + (index + 1) + suffix, e.g. (4, "Release") gives "env5Release". Any thread; allocates.
juce::String envParamId(int index, const char* suffix);

// A range that moves evenly in the logarithm of the value between min and max; snap > 0 rounds
// values to multiples of snap (halves away from zero). A NaN converts to the minimum.
// Message thread; allocates.
juce::NormalisableRange<float> logRange(float min, float max, float snap);

// The 53 host parameters in host order. Message thread; allocates.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

} // namespace quorin_plugin
