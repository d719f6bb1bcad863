#pragma once

#include <juce_core/juce_core.h>

namespace quorin_plugin {

// Shows an existing folder in the desktop's file manager by starting the first "xdg-open" on PATH
// with the folder's absolute path as its only argument. No shell ever sees the path, so a folder
// name from a shared preset cannot run commands. Returns at once: the starter's own child exits as
// soon as it has started xdg-open and is reaped here, and xdg-open itself is left to the system,
// so no zombie stays behind however long the file manager runs. xdg-open gets no standard input
// or output. False when the folder is not an absolute path to a folder, xdg-open is not found or
// it could not be started. Message thread; allocates, forks.
bool showFolderInFileManager(const juce::File& folder);

} // namespace quorin_plugin
