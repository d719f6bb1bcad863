#pragma once

#include <juce_core/juce_core.h>

namespace quorin_plugin {

// Writes each factory preset document compiled into the program to presetsFolder/"Factory"
// (created) under its file name, but only where no file of that name exists: a user's edit of a
// factory file survives, and a deleted one comes back. Each file is written through a temporary
// file; a document without data, or one that cannot be written, is skipped. Message thread;
// allocates and writes files.
void writeMissingFactoryPresets(const juce::File& presetsFolder);

} // namespace quorin_plugin
