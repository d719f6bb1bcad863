#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quorin_plugin {

// Reading the fields of the page's "ui" messages. A message is outside input: an absent field takes
// its default, while a number field holding something that is not a finite number (text, null, an
// array, an object, a boolean, a non-finite value) makes the message do nothing rather than act on a
// guessed value. Any thread; allocate only for text.

// The field's text; "" when absent.
juce::String stringField(const juce::var& message, const juce::Identifier& key);

// The field as a bool, the framework's way (a number is true when not 0); false when absent.
bool boolField(const juce::var& message, const juce::Identifier& key);

// "value" as a double; 0 when absent; none when it is not a finite number.
std::optional<double> valueField(const juce::var& message);

// "index" as an int32, a fractional number truncated; 0 when absent; none when it is not a finite
// number or is outside the 32-bit range once truncated (so it never wraps round to another entry).
std::optional<int> indexField(const juce::var& message);

} // namespace quorin_plugin
