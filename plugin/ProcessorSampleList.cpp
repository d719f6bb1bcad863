// The sample-list operations the editor calls, and the preset manager's way to the list: every change
// is one step of the undo history that parameter changes and preset loads share.
#include "PluginProcessor.h"

#include "SampleListEdits.h"

namespace quorin_plugin {

void QuorinProcessor::corpusSetEntries(const std::vector<CorpusLoaderThread::Entry>& list,
                                       const juce::String& actionName)
{
    commitSampleList(loaderThread, undoManager, list, actionName);
}

void QuorinProcessor::corpusAddPaths(const juce::StringArray& paths)
{
    addSamplePaths(loaderThread, undoManager, paths);
}

void QuorinProcessor::corpusRemove(const juce::Array<int>& indices)
{
    removeSamples(loaderThread, undoManager, indices);
}

void QuorinProcessor::corpusSetMuted(const juce::Array<int>& indices, bool muted)
{
    setSamplesMuted(loaderThread, undoManager, indices, muted);
}

void QuorinProcessor::corpusSetSoloed(const juce::Array<int>& indices, bool soloed)
{
    setSamplesSoloed(loaderThread, undoManager, indices, soloed);
}

void QuorinProcessor::corpusClearSolo()
{
    clearSampleSolo(loaderThread, undoManager);
}

void QuorinProcessor::installPresetSampleCallbacks()
{
    presetManager.collectSamples = [this] { return presetSamples(loaderThread); };
    presetManager.applySamples = [this](const juce::var& samples) {
        applyPresetSamples(loaderThread, undoManager, samples);
    };
}

} // namespace quorin_plugin
