#include "state/StateFormat.h"

#include "params/ModRouting.h"
#include "params/NumberValue.h"
#include "state/XmlPrescan.h"
#include "support/ProductInfo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>

namespace quorin_plugin {

namespace {

// The first four bytes of the framework's binary XML wrapper, read as a little-endian number ("VC2!").
constexpr juce::uint32 kWrapperMagic = 0x21324356;
constexpr int kWrapperHeaderBytes = 8;

const juce::Identifier kQuorinState{"QuorinState"}, kVersion{"version"}, kPluginVersionKey{"pluginVersion"},
    kPresetName{"presetName"}, kCorpus{"Corpus"}, kFile{"File"}, kPath{"path"}, kMuted{"muted"},
    kSoloed{"soloed"}, kSelected{"selected"}, kParam{"PARAM"}, kId{"id"}, kValue{"value"};

// Replaces property by its finite number (converted by convert), leaving no text for the
// framework's own number parsing; false when it is present but not such a number.
template <typename Convert>
bool keepNumber(juce::ValueTree tree, const juce::Identifier& property, Convert convert)
{
    if (!tree.hasProperty(property))
        return true;
    const auto number = convert(tree[property]);
    if (!number)
        return false;
    tree.setProperty(property, *number, nullptr);
    return true;
}

// A value that is not a finite number is removed, so that the parameter takes its default; a route
// whose source or amount is present but not a finite number is removed.
void keepOnlyFiniteNumbers(juce::ValueTree& parameters)
{
    for (auto child : parameters) {
        if (child.hasType(kParam) && !keepNumber(child, kValue, finiteNumber))
            child.removeProperty(kValue, nullptr);
        if (!child.hasType(tree::modRouting))
            continue;
        for (int i = child.getNumChildren(); --i >= 0;) {
            const auto route = child.getChild(i);
            if (!keepNumber(route, tree::source, finiteInt) || !keepNumber(route, tree::amount, finiteNumber))
                child.removeChild(i, nullptr);
        }
    }
}

std::vector<SavedSample> readSamples(const juce::ValueTree& corpus)
{
    std::vector<SavedSample> samples;
    for (const auto& file : corpus) {
        const auto path = file[kPath].toString();
        if (file.hasType(kFile) && path.isNotEmpty())
            samples.push_back(
                {path, flagValue(file[kMuted]), flagValue(file[kSoloed]), flagValue(file[kSelected])});
    }
    return samples;
}

// The XML text inside the wrapper, as the framework's reader takes it, or nothing.
std::optional<juce::String> unwrap(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= kWrapperHeaderBytes ||
        juce::ByteOrder::littleEndianInt(data) != kWrapperMagic)
        return std::nullopt;
    const auto* bytes = static_cast<const char*>(data);
    const auto stored = static_cast<int>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (stored <= 0)
        return std::nullopt;
    const int length = std::min(stored, sizeInBytes - kWrapperHeaderBytes);
    if (length > kMaxStateXmlBytes)
        return std::nullopt;
    // Text that is not valid UTF-8 is read as the framework reads such files (as Windows-1252): the
    // parser's character steps disagree on broken sequences and can loop for ever on them.
    return juce::String::createStringFromData(bytes + kWrapperHeaderBytes, length);
}

} // namespace

void writeStateBlob(juce::MemoryBlock& destination, const juce::ValueTree& parameters,
                    const juce::String& presetName, const std::vector<SavedSample>& samples)
{
    juce::ValueTree state(kQuorinState);
    state.setProperty(kVersion, kStateFormatVersion, nullptr);
    state.setProperty(kPluginVersionKey, productVersion(), nullptr);
    state.setProperty(kPresetName, presetName, nullptr);
    state.appendChild(parameters.createCopy(), nullptr);
    juce::ValueTree corpus(kCorpus);
    for (const auto& sample : samples)
        corpus.appendChild(juce::ValueTree(kFile, {{kPath, sample.path},
                                                   {kMuted, sample.muted},
                                                   {kSoloed, sample.soloed},
                                                   {kSelected, sample.selected}}),
                           nullptr);
    state.appendChild(corpus, nullptr);
    destination.reset();
    if (const auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary(*xml, destination);
}

juce::ValueTree sharedParameterState(const juce::ValueTree& stored, const juce::StringArray& parameterIds)
{
    juce::ValueTree shared(stored.getType());
    // In the stored order, so that a state of this format comes back as it was written.
    juce::StringArray given;
    for (const auto& child : stored) {
        const auto id = child[kId].toString();
        if (!child.hasType(kParam) || !parameterIds.contains(id) || given.contains(id))
            continue;
        given.add(id);
        juce::ValueTree parameter(kParam, {{kId, id}});
        if (child.hasProperty(kValue))
            parameter.setProperty(kValue, child[kValue], nullptr);
        shared.appendChild(parameter, nullptr);
    }
    for (const auto& id : parameterIds)
        if (!given.contains(id))
            shared.appendChild(juce::ValueTree(kParam, {{kId, id}}), nullptr);
    juce::ValueTree routing(tree::modRouting);
    for (const auto& route : stored.getChildWithName(tree::modRouting)) {
        juce::ValueTree copy(route.getType());
        for (const auto& property : {tree::source, tree::target, tree::amount})
            if (route.hasProperty(property))
                copy.setProperty(property, route[property], nullptr);
        routing.appendChild(copy, nullptr);
    }
    shared.appendChild(routing, nullptr);
    return shared;
}

std::optional<SavedState> readStateBlob(const void* data, int sizeInBytes,
                                        const juce::Identifier& parametersType)
{
    const auto text = unwrap(data, sizeInBytes);
    if (!text || !xmlIsSafeToParse(*text, kMaxStateDepth))
        return std::nullopt;
    const auto xml = juce::parseXML(*text);
    if (xml == nullptr)
        return std::nullopt;
    auto root = juce::ValueTree::fromXml(*xml);
    if (!root.hasType(kQuorinState))
        return std::nullopt;

    SavedState state;
    state.presetName = root.hasProperty(kPresetName) ? root[kPresetName].toString() : juce::String("Default");
    state.parameters = root.getChildWithName(parametersType);
    if (state.parameters.isValid()) {
        root.removeChild(state.parameters, nullptr);
        keepOnlyFiniteNumbers(state.parameters);
    }
    if (const auto corpus = root.getChildWithName(kCorpus); corpus.isValid())
        state.samples = readSamples(corpus);
    if (const auto version = finiteInt(root[kVersion]); version && *version > kStateFormatVersion)
        state.newerFormat = version;
    return state;
}

} // namespace quorin_plugin
