#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace quorin_plugin {

// A scan that takes at least this long is written to the log, so a slow drop or chooser can be
// told apart from a hang.
inline constexpr double kSlowScanMs = 500.0;

// The sound files that dropped or chosen paths name (scanForAudio: folders
// walked recursively, each real folder once, so a link cycle ends the walk). A scan lasting at least
// slowMs adds "scanned <n> paths: <m> sound files in <t> ms" to the log. A scan cancelled through
// cancel (when given) stops at its next entry, gives nothing and logs nothing. Any thread (the scanner's in
// the product); allocates and walks the file system.
juce::StringArray scanSoundFiles(const juce::StringArray& paths, double slowMs = kSlowScanMs,
                                 const std::atomic<bool>* cancel = nullptr);

} // namespace quorin_plugin
