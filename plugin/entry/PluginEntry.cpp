// The plug-in's entry point: the framework's VST3 and standalone wrappers create the processor
// through this factory. Everything else is in quorin_plugin_core.
#include "QuitSignals.h"
#include "processor/PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Only the standalone program owns its process; a plug-in leaves the host's signals alone.
    if (juce::JUCEApplicationBase::isStandaloneApp())
        quorin_plugin::quitOnTerminationSignals();
    return new quorin_plugin::QuorinProcessor();
}
