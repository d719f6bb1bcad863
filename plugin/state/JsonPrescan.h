#pragma once

#include <juce_core/juce_core.h>

namespace quorin_plugin {

// True when the framework's JSON parser can read text without harm: brackets outside strings nest at
// most maxDepth deep (the parser recurses once per level), and every number starts with a digit (after
// an optional minus) with at most 18 digits before its fraction or exponent and at most 9 significant
// exponent digits (the parser gathers them in a 64-bit and a 32-bit integer that must not overflow).
// Says nothing about validity otherwise.
// Any thread; no allocation.
bool jsonIsSafeToParse(const juce::String& text, int maxDepth);

// True when text holds one bracketed value (an object or an array, as the framework's parser reads
// them) with nothing but white space after it. The parser stops at the end of the first value and
// ignores what follows, so this is what refuses a text with more after it. Says nothing about
// validity otherwise. Any thread; no allocation.
bool jsonHasNothingAfterValue(const juce::String& text);

} // namespace quorin_plugin
