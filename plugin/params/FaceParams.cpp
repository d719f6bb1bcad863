/*
 * Hands the page its parameters: isFaceParam tests membership of kFaceParams, faceParamText builds
 * a parameter's display text, and paramsVar pairs each parameter's normalised value with that text
 * in one object.
 */
#include "params/FaceParams.h"

#include "params/JsonNumbers.h"
#include "params/Params.h"

#include <algorithm>

namespace quorin_plugin {

namespace {
constexpr int kMaxValueTextLength = 24;
}

bool isFaceParam(const juce::String& id)
{
    return std::any_of(kFaceParams.begin(), kFaceParams.end(), [&](const char* face) { return id == face; });
}

juce::String faceParamText(const juce::RangedAudioParameter& parameter)
{
    // A parameter's own text function may ignore the length it is given.
    juce::String text =
        parameter.getText(parameter.getValue(), kMaxValueTextLength).substring(0, kMaxValueTextLength);
    const juce::String label = parameter.getLabel();
    // An empty label adds nothing, so a unitless value carries no trailing blank.
    if (label.isNotEmpty())
        text << " " << label;
    return text;
}

juce::var paramsVar(const juce::AudioProcessorValueTreeState& parameters)
{
    auto object = std::make_unique<juce::DynamicObject>();
    // Ids the tree lacks are skipped, so the object may have fewer keys than kFaceParams.
    for (const char* id : kFaceParams) {
        if (const auto* parameter = parameters.getParameter(id)) {
            // A non-finite value becomes 0 so that the page never reads null.
            juce::Array<juce::var> pair{finiteOr(parameter->getValue(), 0.0), faceParamText(*parameter)};
            object->setProperty(id, pair);
        }
    }
    // The var takes over the released object and counts references to it.
    return object.release();
}

} // namespace quorin_plugin
