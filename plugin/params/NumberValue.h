#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quorin_plugin {

// A value from a preset or a saved state as a number, when it is one that stays finite as a float:
// an integer, a double, or text that reads completely as such a number (values in XML are text).
// Booleans, objects, other text, NaN and infinities give nothing, so that they can be skipped
// instead of turning into 0 or reaching the parameters. Any thread; may allocate.
std::optional<double> finiteNumber(const juce::var& value);

// A number truncated toward zero, when that fits an int (NaN does not). Any thread; no allocation.
std::optional<int> truncatedInt(double number);

// finiteNumber truncated toward zero, when that fits an int. Any thread; may allocate.
std::optional<int> finiteInt(const juce::var& value);

// A flag from a preset or a saved state as the framework reads one (true, a non-zero number, "true"
// or "yes"), without handing outside text to the framework's integer parser, which overflows on
// some of it. Anything else is false. Any thread; may allocate.
bool flagValue(const juce::var& value);

} // namespace quorin_plugin
