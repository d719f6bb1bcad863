#pragma once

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

// A session as a host stores it for the plug-in: the framework's VST3 host state holding the
// plug-in's own state, which names its sample list (every file enabled) and, when given, parameter
// values and modulation routes (a "QuorinParams" element; the parameters it leaves out take their
// defaults).
inline juce::MemoryBlock sessionWithSamples(const juce::StringArray& paths,
                                            const juce::String& parametersXml = {})
{
    juce::XmlElement state("QuorinState");
    state.setAttribute("version", 1);
    state.setAttribute("pluginVersion", "1.0.1");
    state.setAttribute("presetName", "Default");
    if (parametersXml.isNotEmpty())
        state.addChildElement(juce::parseXML(parametersXml).release());
    auto* corpus = state.createNewChildElement("Corpus");
    for (const auto& path : paths) {
        auto* file = corpus->createNewChildElement("File");
        file->setAttribute("path", path);
        file->setAttribute("muted", 0);
        file->setAttribute("soloed", 0);
        file->setAttribute("selected", 0);
    }
    juce::MemoryBlock pluginState;
    juce::AudioProcessor::copyXmlToBinary(state, pluginState);
    juce::XmlElement host("VST3PluginState");
    host.createNewChildElement("IComponent")->addTextElement(pluginState.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary(host, hostState);
    return hostState;
}

} // namespace quorin_test
