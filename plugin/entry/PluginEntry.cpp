// The plug-in's entry point: the framework's VST3 and standalone wrappers create the processor
// through this factory. Everything else is in quorin_plugin_core.
#include "PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new quorin_plugin::QuorinProcessor();
}
