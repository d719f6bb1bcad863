#pragma once

#include <juce_core/juce_core.h>

namespace quorin_plugin {

// True when the framework's XML parser can read text without harm: elements nest at most maxDepth
// deep (the parser and the conversion to a value tree recurse once per level), there is no
// declaration of a document type (the parser expands its entities without bound), no processing
// instruction inside an element (the parser can loop on one for ever), and the only entity
// references are the five named ones and character references to real code points. Markup
// the parser would have to guess at (a tag it cannot follow to its end) also gives false, so a
// document the parser would accept may be refused, never the other way round. Any thread; no
// allocation.
bool xmlIsSafeToParse(const juce::String& text, int maxDepth);

} // namespace quorin_plugin
