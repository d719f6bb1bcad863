/*
 * Builds the host parameter layout: 18 main controls, then four for each LFO, then three for each
 * follower, 53 in all. Every parameter is made by a small factory that fixes its id version and
 * how its value reads as text. Float ranges come from linearRange or logRange, and both run their
 * conversions through clampOrLow so that a NaN maps to the range start.
 */
#include "params/Params.h"

#include <cmath>
#include <memory>

namespace quorin_plugin {

namespace {

// The version hint given in every ParameterID of this layout.
constexpr int kVersionHint = 1;

// Clamps x to [low, high]; a NaN becomes low, so it can never travel on to the engines.
float clampOrLow(float x, float low, float high)
{
    if (std::isnan(x))
        return low;
    // Example: clampOrLow(1.7, 0, 1) gives 1, and negative infinity gives low.
    return std::fmin(std::fmax(x, low), high);
}

// A linear or skewed range with the framework's own mapping, guarded so that a NaN
// converts to the minimum like every other range of this layout.
juce::NormalisableRange<float> linearRange(float start, float end, float interval, float skew)
{
    // plain holds the framework's linear or skewed mapping. The lambdas capture it by value, so
    // the returned range does not refer to this local.
    const juce::NormalisableRange<float> plain(start, end, interval, skew);
    // Each lambda clamps its input before the plain mapping is used. Example: stickiness
    // (0..0.999, skew 3) at normalised 0.5 maps to about 0.999 × 0.5^(1/3) ≈ 0.793, and a NaN
    // becomes 0.
    juce::NormalisableRange<float> range(
        start, end,
        [plain](float, float, float v) { return plain.convertFrom0to1(clampOrLow(v, 0.0f, 1.0f)); },
        [plain](float s, float e, float x) { return plain.convertTo0to1(clampOrLow(x, s, e)); },
        [plain](float s, float, float x) { return std::isnan(x) ? s : plain.snapToLegalValue(x); });
    // Kept for the host's step count, which reads them directly.
    range.interval = interval;
    range.skew = skew;
    return range;
}

juce::AudioParameterFloatAttributes floatAttr(const juce::String& label, int decimals)
{
    // The text shows a fixed number of decimals and ignores the host's length argument; for
    // example, an input gain of 3.14159 with 1 decimal reads "3.1".
    return juce::AudioParameterFloatAttributes().withLabel(label).withStringFromValueFunction(
        [decimals](float value, int) { return juce::String((double)value, decimals); });
}

std::unique_ptr<juce::AudioParameterFloat> makeFloat(const juce::String& id, const juce::String& name,
                                                     juce::NormalisableRange<float> range, float defaultValue,
                                                     const juce::String& label, int decimals)
{
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{id, kVersionHint}, name, range,
                                                       defaultValue, floatAttr(label, decimals));
}

// A whole-number parameter that says so: the framework's own one calls itself continuous, and its VST3
// wrapper reports steps only for discrete parameters, so hosts would show and automate a smooth knob.
// Range, values and texts are the framework's.
class SteppedInt : public juce::AudioParameterInt {
public:
    using juce::AudioParameterInt::AudioParameterInt;
    bool isDiscrete() const override { return true; }
};

std::unique_ptr<juce::AudioParameterInt> makeInt(const char* id, const char* name, int min, int max,
                                                 int defaultValue)
{
    // Returned as the base type so that the layout holds an AudioParameterInt, while hosts still
    // see isDiscrete return true.
    return std::make_unique<SteppedInt>(juce::ParameterID{id, kVersionHint}, name, min, max, defaultValue);
}

std::unique_ptr<juce::AudioParameterBool> makeSwitch(const juce::String& id, const juce::String& name,
                                                     bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool>(juce::ParameterID{id, kVersionHint}, name,
                                                      defaultValue);
}

template <typename Table>
std::unique_ptr<juce::AudioParameterChoice> makeChoice(const juce::String& id, const juce::String& name,
                                                       const Table& texts, int defaultIndex)
{
    juce::StringArray choices;
    // Any table of values that juce::String can be built from will do: kInternalBlockSizes gives
    // the choices "1024", "2048" and "4096", and its default index 1 selects 2048.
    for (const auto& text : texts)
        choices.add(juce::String(text));
    return std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{id, kVersionHint}, name, choices,
                                                        defaultIndex);
}

// "particles" reads as a whole number, rounded halves away from zero.
std::unique_ptr<juce::AudioParameterFloat> makeParticles()
{
    // Rounding is used only for the text: 999.5 reads "1000". These attributes carry no label.
    auto attributes = juce::AudioParameterFloatAttributes().withStringFromValueFunction(
        [](float value, int) { return juce::String((juce::int64)std::llround(value)); });
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{"particles", kVersionHint},
                                                       "Particles", logRange(10.0f, 10000.0f, 1.0f), 1000.0f,
                                                       attributes);
}

void addMainParameters(juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    // The order of these arguments is the host order of the first 18 parameters; the page receives
    // its own order from kFaceParams.
    layout.add(
        makeInt("polyphony", "Polyphony", 1, 16, 5), makeParticles(),
        makeFloat("stickiness", "Stickiness", linearRange(0.0f, 0.999f, 0.0001f, 3.0f), 0.95f, {}, 3),
        makeFloat("spectWeight", "Spectral Weight", linearRange(0.0f, 100.0f, 0.01f, 0.4f), 10.0f, {}, 2),
        makeFloat("ampWeight", "Amp Weight", linearRange(0.0f, 0.99f, 0.001f, 1.0f), 0.5f, {}, 2),
        makeInt("variation", "Variation", 0, 32, 3), makeSwitch("oneShot", "One-Shot Mode", false),
        makeSwitch("useMel", "Use Mel", true), makeSwitch("stereoLink", "Stereo Link", true),
        makeChoice("internalBlock", "Internal Block Size", kInternalBlockSizes, 1),
        makeFloat("inputGain", "Input Gain", linearRange(-24.0f, 24.0f, 0.1f, 1.0f), 0.0f, "dB", 1),
        makeFloat("outputGain", "Output Gain", linearRange(-24.0f, 24.0f, 0.1f, 1.0f), 0.0f, "dB", 1),
        makeFloat("mix", "Mix", linearRange(0.0f, 1.0f, 0.001f, 1.0f), 1.0f, {}, 2),
        makeFloat("inHpf", "Input HPF", logRange(20.0f, 2000.0f, 0.0f), 20.0f, "Hz", 0),
        makeFloat("inLpf", "Input LPF", logRange(1000.0f, 8000.0f, 0.0f), 8000.0f, "Hz", 0),
        makeFloat("inDecay", "Input Decay", linearRange(0.0f, 0.99f, 0.001f, 1.0f), 0.0f, {}, 2),
        makeSwitch("autoThrottle", "Auto-throttle Particles", true), makeSwitch("bypass", "Bypass", false));
}

void addLfoParameters(juce::AudioProcessorValueTreeState::ParameterLayout& layout, int index)
{
    // Gives names such as "LFO 1 Rate"; the ids come from lfoParamId with the same index.
    const juce::String name = "LFO " + juce::String(index + 1) + " ";
    layout.add(
        makeFloat(lfoParamId(index, "Rate"), name + "Rate", logRange(0.01f, 20.0f, 0.0f), 1.0f, "Hz", 2),
        makeChoice(lfoParamId(index, "Shape"), name + "Shape", kLfoShapeNames, 0),
        makeSwitch(lfoParamId(index, "Sync"), name + "Sync", false),
        makeFloat(lfoParamId(index, "Depth"), name + "Depth", linearRange(0.0f, 1.0f, 0.001f, 1.0f), 1.0f, {},
                  2));
}

void addEnvParameters(juce::AudioProcessorValueTreeState::ParameterLayout& layout, int index)
{
    const juce::String name = "ENV " + juce::String(index + 1) + " ";
    layout.add(
        makeFloat(envParamId(index, "Attack"), name + "Attack", logRange(1.0f, 500.0f, 0.0f), 10.0f, "ms", 1),
        makeFloat(envParamId(index, "Release"), name + "Release", logRange(5.0f, 2000.0f, 0.0f), 200.0f, "ms",
                  0),
        makeFloat(envParamId(index, "Depth"), name + "Depth", linearRange(0.0f, 1.0f, 0.001f, 1.0f), 1.0f, {},
                  2));
}

} // namespace

juce::String lfoParamId(int index, const char* suffix)
{
    // The id number is index + 1, so the ids run from lfo1 to lfo5 for indices 0..4.
    return "lfo" + juce::String(index + 1) + suffix;
}

juce::String envParamId(int index, const char* suffix)
{
    return "env" + juce::String(index + 1) + suffix;
}

juce::NormalisableRange<float> logRange(float min, float max, float snap)
{
    return juce::NormalisableRange<float>(
        min, max,
        [](float start, float end, float v) {
            // Moves evenly in the logarithm: for inHpf (20..2000), v = 0.5 gives 20 × 100^0.5 =
            // 200 Hz.
            return start * std::pow(end / start, clampOrLow(v, 0.0f, 1.0f));
        },
        [](float start, float end, float x) {
            // The inverse of the mapping above, so 200 Hz gives log(10) / log(100) = 0.5. Every
            // range built here starts above zero, which the division and the logarithm need.
            return std::log(clampOrLow(x, start, end) / start) / std::log(end / start);
        },
        [snap](float start, float end, float x) {
            // A snap of 0, used by every log range here except particles, leaves x unrounded.
            // std::round rounds halves away from zero, so 316.5 becomes 317.
            if (snap > 0.0f && !std::isnan(x))
                x = std::round(x / snap) * snap;
            return clampOrLow(x, start, end);
        });
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Main parameters first, then the LFOs, then the followers: 18 + 20 + 15 host parameters.
    addMainParameters(layout);
    for (int i = 0; i < kNumLfos; ++i)
        addLfoParameters(layout, i);
    for (int i = 0; i < kNumEnvs; ++i)
        addEnvParameters(layout, i);
    return layout;
}

} // namespace quorin_plugin
