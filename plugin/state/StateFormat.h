#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <vector>

namespace quorin_plugin {

// Largest XML text of a state blob that is read at all.
inline constexpr int kMaxStateXmlBytes = 256 * 1024 * 1024;
// Deepest nesting of elements a state may have.
inline constexpr int kMaxStateDepth = 64;
// The format of the state tree this build writes and reads in full.
inline constexpr int kStateFormatVersion = 1;

// One entry of the sample list as the saved state keeps it.
struct SavedSample {
    juce::String path;
    bool muted = false;
    bool soloed = false;
    bool selected = false;
    bool operator==(const SavedSample&) const = default;
};

// What a state blob holds, checked: every "value" of a "PARAM" child and every "source" and "amount"
// of a route is a finite number, or gone (a parameter without a value takes its default, a route
// without a usable source or amount is left out).
struct SavedState {
    // The parameter state with its "ModRouting" child, detached from the blob's tree; invalid when
    // the blob has none.
    juce::ValueTree parameters;
    juce::String presetName;
    // The sample list, in order and without entries that have no path; empty when the blob has no
    // sample list at all (an empty list is a list).
    std::optional<std::vector<SavedSample>> samples;
    // The blob's format version when it is newer than this build's (a missing or unusable version
    // counts as this build's).
    std::optional<int> newerFormat;
};

// The host's state blob: the framework's binary XML wrapper around a "QuorinState" tree with the
// format and plug-in versions, the preset name, a copy of the parameter state and the sample list.
// Any thread; allocates.
void writeStateBlob(juce::MemoryBlock& destination, const juce::ValueTree& parameters,
                    const juce::String& presetName, const std::vector<SavedSample>& samples);

// What this build shares with a stored parameter state of any format: one "PARAM" child per
// parameter id (the stored ones in their order, then the others), with the stored "value" where the
// state has one (without one the parameter takes its default), and a "ModRouting" child with the
// "source", "target" and "amount" of each stored route. Elements, attributes and parameters it does
// not know are left out. Any thread; allocates.
juce::ValueTree sharedParameterState(const juce::ValueTree& stored, const juce::StringArray& parameterIds);

// Reads a blob written by writeStateBlob, taking the first child of type parametersType as the parameter
// state. Nothing when the blob is too short, not wrapped XML, its text is over kMaxStateXmlBytes,
// nested deeper than kMaxStateDepth or otherwise unsafe to parse, does not parse, or its root is not
// "QuorinState". Any thread; allocates.
std::optional<SavedState> readStateBlob(const void* data, int sizeInBytes,
                                        const juce::Identifier& parametersType);

} // namespace quorin_plugin
