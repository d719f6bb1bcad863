#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quorin_test {

// The plug-in's own state naming its sample list (every file enabled) and, when given, parameter
// values and modulation routes (a "QuorinParams" element; the parameters it leaves out take their
// defaults), as its setStateInformation reads it. Any thread; allocates.
inline juce::MemoryBlock pluginStateWithSamples(const juce::StringArray& paths,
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
    return pluginState;
}

// A session as a host stores it for the plug-in: the framework's VST3 host state holding the
// plug-in's own state above.
inline juce::MemoryBlock sessionWithSamples(const juce::StringArray& paths,
                                            const juce::String& parametersXml = {})
{
    juce::XmlElement host("VST3PluginState");
    host.createNewChildElement("IComponent")
        ->addTextElement(pluginStateWithSamples(paths, parametersXml).toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary(host, hostState);
    return hostState;
}

} // namespace quorin_test
