#pragma once

#include <juce_core/juce_core.h>

namespace quorin_plugin {

// The per-user data folder ".../Orvelant/Orvelant Vimra", created with its parents on every call
// (a failure to create is ignored). Any thread; allocates.
juce::File appDataDirectory();

// "Log.txt" in the data folder. Any thread; allocates.
juce::File logFile();

} // namespace quorin_plugin
