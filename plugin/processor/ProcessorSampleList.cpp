// The sample-list operations the editor calls, and the preset manager's way to the list: every change
// is one step of the undo history that parameter changes and preset loads share.
#include "processor/PluginProcessor.h"

#include "corpus/SampleListEdits.h"

namespace quorin_plugin {

// Each of these edits goes through sampleHistory, which makes it a step in the shared undo history
// rather than a direct change to the loader's list.
void QuorinProcessor::corpusSetEntries(const std::vector<CorpusLoaderThread::Entry>& list,
                                       const juce::String& actionName)
{
    commitSampleList(sampleHistory, list, actionName);
}

void QuorinProcessor::corpusAddPaths(const juce::StringArray& paths)
{
    addSamplePaths(sampleHistory, paths);
}

void QuorinProcessor::corpusRemove(const juce::Array<int>& indices)
{
    removeSamples(sampleHistory, indices);
}

void QuorinProcessor::corpusSetMuted(const juce::Array<int>& indices, bool muted)
{
    setSamplesMuted(sampleHistory, indices, muted);
}

void QuorinProcessor::corpusSetSoloed(const juce::Array<int>& indices, bool soloed)
{
    setSamplesSoloed(sampleHistory, indices, soloed);
}

void QuorinProcessor::corpusClearSolo()
{
    clearSampleSolo(sampleHistory);
}

LocateResult QuorinProcessor::corpusLocate(int index, const juce::String& oldPath,
                                           const juce::String& newPath)
{
    return locateSample(sampleHistory, index, oldPath, newPath);
}

void QuorinProcessor::corpusAddScanned(const juce::StringArray& paths)
{
    // The scan runs apart from this call, and its result arrives through the callback; an empty
    // result adds nothing.
    sampleScanner.scan(paths, [this](const juce::StringArray& files) {
        if (!files.isEmpty())
            corpusAddPaths(files);
    });
}

void QuorinProcessor::installSampleListCallbacks()
{
    // A preset saves the list as the loader holds it, but applies a list through the history, so
    // loading a preset's samples can be undone like any edit.
    presetManager.collectSamples = [this] { return presetSamples(loaderThread); };
    presetManager.applySamples = [this](const juce::var& samples) {
        applyPresetSamples(sampleHistory, samples);
    };
    // Each finished load can raise memory use, so the history is trimmed to the budget again.
    loaderThread.onFilesLoaded = [this] { sampleHistory.keepWithinBudget(); };
}

} // namespace quorin_plugin
