#pragma once

#include <juce_core/juce_core.h>

namespace quorin_plugin {

// The page program shipped with the binary that holds this code: next to the plug-in library in
// the VST3 bundle (Contents/x86_64-linux/), or next to the standalone program. Any thread.
juce::File pageViewProgramFile();

} // namespace quorin_plugin
