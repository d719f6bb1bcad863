#pragma once

#include "params/ModSystem.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace quorin_plugin {

// Names of the route tree: a "ModRouting" child of the parameter state holding one "Route" per
// route with the properties "source" (0..9), "target" (a parameter id) and "amount".
namespace tree {
inline const juce::Identifier modRouting{"ModRouting"};
inline const juce::Identifier route{"Route"};
inline const juce::Identifier source{"source"};
inline const juce::Identifier target{"target"};
inline const juce::Identifier amount{"amount"};
} // namespace tree

// The target index of a parameter id (exact, case-sensitive), or -1 when modulation cannot reach it.
int modTargetIndex(const juce::String& parameterId);

// Reads the routes from the "ModRouting" child of the parameter state, creating the child without
// undo when missing. Children of any type count, in order; one whose source is not a number in
// 0..9 or whose target is not a modulation target is left out. Message thread; allocates.
std::vector<ModRoute> readRouting(juce::ValueTree& parameterState);

} // namespace quorin_plugin
