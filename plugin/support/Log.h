#pragma once

#include <juce_core/juce_core.h>

namespace quorin_plugin {

// Size beyond which "Log.txt" becomes "Log.1.txt" before the next line is written.
inline constexpr juce::int64 kLogRotationBytes = 5242880;

// Appends "<local time>  <message>" to the log with CR LF line ends, rotating an oversized log
// first. One process-wide lock orders lines and rotation; a log that cannot be opened drops the
// line. Any thread except the audio callback and the hop thread; allocates and does file I/O.
void logMessage(const juce::String& message);

// logMessage, unless this process has logged the same message through here before: for a failure
// that every window, or every retry, would meet again. Same threads; allocates.
void logMessageOnce(const juce::String& message);

} // namespace quorin_plugin
