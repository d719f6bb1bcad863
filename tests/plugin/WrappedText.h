#pragma once

#include <juce_core/juce_core.h>

namespace quorin_test {

// Any text, parseable or not, in the framework's binary XML wrapper as a host hands it back: "VC2!",
// the text's byte length, the text and a zero byte.
inline juce::MemoryBlock wrappedText(const juce::String& text)
{
    juce::MemoryBlock block;
    block.append("VC2!", 4);
    const auto length = static_cast<juce::uint32>(text.getNumBytesAsUTF8());
    block.append(&length, 4);
    block.append(text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    return block;
}

} // namespace quorin_test
