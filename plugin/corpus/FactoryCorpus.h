#pragma once

#include <juce_core/juce_core.h>

namespace quorin_plugin {

// Where an installer places the factory samples for every user of the machine.
inline constexpr const char* kMachineFactoryCorpus = "/opt/Orvelant/Orvelant Vimra/Factory Corpus";

// The factory sample folder: machineWide when it is a folder, else the data folder's
// "Factory Corpus" when that is one, else an empty file. Looked up anew at every call.
// Message thread; allocates, creates the data folder.
juce::File factoryCorpusDir(const juce::File& machineWide = juce::File(kMachineFactoryCorpus));

} // namespace quorin_plugin
