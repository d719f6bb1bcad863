// The saved plug-in state. Its format (parameters, routes, preset name and sample list) is not
// written yet: until it is, the host stores an empty block and a restore changes nothing.
#include "PluginProcessor.h"

namespace quorin_plugin {

void QuorinProcessor::writeState(juce::MemoryBlock& destData)
{
    destData.reset();
}

void QuorinProcessor::readState(const void*, int) {}

} // namespace quorin_plugin
