// The saved plug-in state: the parameters with their routes, the preset name and the sample list in
// the host's block (the format is StateFormat's). Both run inside the host calls' message-thread lock.
#include "processor/PluginProcessor.h"

#include "params/ModRouting.h"
#include "state/StateFormat.h"
#include "support/Log.h"

#include <algorithm>

namespace quorin_plugin {

namespace {

// The list as it stands, paths and flags alike: restoring it has nothing to load and nothing to hand on.
bool isCurrentList(const std::vector<SavedSample>& samples,
                   const std::vector<CorpusLoaderThread::Entry>& entries)
{
    return std::equal(samples.begin(), samples.end(), entries.begin(), entries.end(),
                      [](const SavedSample& sample, const CorpusLoaderThread::Entry& entry) {
                          return sample.path == entry.path && sample.muted == entry.muted &&
                                 sample.soloed == entry.soloed && sample.selected == entry.selected;
                      });
}

} // namespace

void QuorinProcessor::writeState(juce::MemoryBlock& destData)
{
    std::vector<SavedSample> samples;
    for (const auto& entry : loaderThread.getEntries())
        samples.push_back({entry.path, entry.muted, entry.soloed, entry.selected});
    writeStateBlob(destData, apvts.copyState(), presetManager.currentName, samples);
}

// A blob that cannot be read changes nothing at all; one that can replaces what it holds (only what
// this build's format shares with the blob's, every parameter it does not name at its default), and
// the restore itself is never undoable.
void QuorinProcessor::readState(const void* data, int sizeInBytes)
{
    const auto state = readStateBlob(data, sizeInBytes, apvts.state.getType());
    if (!state)
        return;
    if (state->newerFormat)
        logMessage("state has format version " + juce::String(*state->newerFormat) +
                   ", newer than this build's " + juce::String(kStateFormatVersion) +
                   ": restored only what the two formats share");
    if (state->parameters.isValid()) {
        juce::StringArray ids;
        for (auto* parameter : getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
                ids.add(ranged->paramID);
        const auto batch = settingsChanges.batch();
        // Detached while the tree is swapped, so that the routes are rebuilt once, after it.
        apvts.state.removeListener(this);
        apvts.replaceState(sharedParameterState(state->parameters, ids));
        apvts.state.addListener(this);
        routingChanged();
    }
    presetManager.currentName = state->presetName;
    if (state->samples && !isCurrentList(*state->samples, loaderThread.getEntries())) {
        std::vector<CorpusLoaderThread::Entry> entries;
        for (const auto& sample : *state->samples) {
            CorpusLoaderThread::Entry entry;
            entry.path = sample.path;
            entry.muted = sample.muted;
            entry.soloed = sample.soloed;
            entry.selected = sample.selected;
            entries.push_back(std::move(entry));
        }
        loaderThread.setEntries(entries);
    }
    undoManager.clearUndoHistory();
    // At once rather than on the next timer tick, so that a render the host starts next already has them.
    reconfigureIfChanged();
}

} // namespace quorin_plugin
