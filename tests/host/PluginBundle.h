#pragma once

#include "SampleSession.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quorin_test {

// The bundle this build made, as a host finds it.
inline juce::File pluginBundle()
{
    return juce::File(QUORIN_VST3_BUNDLE);
}

// The plug-in's description as the framework's VST3 hosting reads it from the bundle.
inline std::unique_ptr<juce::PluginDescription> describePlugin(juce::VST3PluginFormat& format,
                                                               const juce::File& bundle = pluginBundle())
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle.getFullPathName());
    if (types.size() != 1)
        return nullptr;
    return std::make_unique<juce::PluginDescription>(*types[0]);
}

// A hosted instance of the bundle's plug-in (this build's, unless another is named), or null with the
// reason in error. Message thread; allocates.
inline std::unique_ptr<juce::AudioPluginInstance>
loadPlugin(double sampleRate, int blockSize, juce::String& error, const juce::File& bundle = pluginBundle())
{
    juce::VST3PluginFormat format;
    const auto description = describePlugin(format, bundle);
    if (description == nullptr) {
        error = "no single plug-in in " + bundle.getFullPathName();
        return nullptr;
    }
    return format.createInstanceFromDescription(*description, sampleRate, blockSize, error);
}

} // namespace quorin_test
