#pragma once

#include <juce_core/juce_core.h>

namespace quorin_plugin {

// Shows an existing folder in the desktop's file manager by starting the first "xdg-open" on PATH
// with the folder's absolute path as its only argument. No shell ever sees the path, so a folder
// name from a shared preset cannot run commands. xdg-open is started with posix_spawn (this
// process is never forked) in a session of its own, with /dev/null as its only descriptors. It is
// waited for at most a second, which is all it usually takes to hand the folder on; one that runs
// longer is reaped by a later call or when the plug-in is unloaded. False when the folder is not
// an absolute path to a folder, xdg-open is not found or it could not be started. Message thread;
// allocates.
bool showFolderInFileManager(const juce::File& folder);

} // namespace quorin_plugin
