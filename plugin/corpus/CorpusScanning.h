#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace quorin_plugin {

// Any thread; allocates and walks the file system. The sound files named by paths: a folder
// gives its sound files (recursively, links followed, each real folder walked once, hidden names
// skipped) sorted ignoring case; a sound file gives itself; anything else gives nothing. Not
// deduplicated. Once cancel (when given) is raised, stops at its next entry, before any further
// file system call or sorting, and gives nothing.
juce::StringArray scanForAudio(const juce::StringArray& paths, const std::atomic<bool>* cancel = nullptr);

} // namespace quorin_plugin
