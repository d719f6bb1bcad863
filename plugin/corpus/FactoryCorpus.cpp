/*
 * Picks the factory sample folder: the machine-wide one if present, else the per-user data
 * folder's copy.
 */
#include "corpus/FactoryCorpus.h"

#include "support/DataFolder.h"

namespace quorin_plugin {

juce::File factoryCorpusDir(const juce::File& machineWide)
{
    if (machineWide.isDirectory())
        return machineWide;
    const juce::File perUser = appDataDirectory().getChildFile("Factory Corpus");
    if (perUser.isDirectory())
        return perUser;
    return {};
}

} // namespace quorin_plugin
