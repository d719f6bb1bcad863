/*
 * Reads parameters for the audio callback through pointers that are looked up once. Modulation
 * offsets are applied in each parameter's normalised space.
 */
#include "params/ParamHandle.h"

#include <algorithm>
#include <cmath>

namespace quorin_plugin {

ParamHandle ParamHandle::find(juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    ParamHandle handle;
    handle.raw = tree.getRawParameterValue(id);
    handle.param = tree.getParameter(id);
    if (handle.param != nullptr)
        handle.defaultValue = handle.param->convertFrom0to1(handle.param->getDefaultValue());
    return handle;
}

float ParamHandle::read() const
{
    if (raw == nullptr)
        return defaultValue;
    const float value = raw->load(std::memory_order_relaxed);
    return std::isfinite(value) ? value : defaultValue;
}

float effectiveValue(const ParamHandle& handle, float offset)
{
    const float value = handle.read();
    if (offset == 0.0f || handle.param == nullptr)
        return value;
    if (!std::isfinite(offset))
        return handle.defaultValue;
    // Example: mix (linear 0..1) at 0.8 with an offset of 0.5 sums to 1.3, which is clamped to 1.0
    // and maps back to 1.0.
    const float normalised = std::clamp(handle.param->convertTo0to1(value) + offset, 0.0f, 1.0f);
    const float result = handle.param->convertFrom0to1(normalised);
    return std::isfinite(result) ? result : handle.defaultValue;
}

} // namespace quorin_plugin
