#pragma once

#include "corpus/CorpusLoaderThread.h"
#include "corpus/SampleHistory.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace quorin_plugin {

// The undoable edits of the loading thread's sample list, in the one undo history that parameter
// changes and preset loads use. Each edit copies the list, changes the copy and records one step that
// sets it (SampleHistory); undoing sets the list before. Loaded files are shared by both lists, so
// neither undo nor redo decodes a file again while its path stays listed and its step keeps it
// within the budget. Message thread only; all allocate.

// Records a step named actionName that sets the list, also when nothing changes.
void commitSampleList(SampleHistory& history, const std::vector<CorpusLoaderThread::Entry>& list,
                      const juce::String& actionName);

// Appends the paths not listed yet (exact, case-sensitive comparison, also among the given ones) as
// "Add files"; records nothing when every path is listed already.
void addSamplePaths(SampleHistory& history, const juce::StringArray& paths);

// Removes the entries at the indices as "Remove files"; indices outside the list are skipped and an
// index given twice counts once.
void removeSamples(SampleHistory& history, const juce::Array<int>& indices);

// Sets the flag of the entries at the indices as "Mute"/"Unmute" or "Solo"/"Unsolo"; indices outside
// the list are skipped, and when none is left nothing is recorded.
void setSamplesMuted(SampleHistory& history, const juce::Array<int>& indices, bool muted);
void setSamplesSoloed(SampleHistory& history, const juce::Array<int>& indices, bool soloed);

// Clears every solo flag as "Clear solo".
void clearSampleSolo(SampleHistory& history);

// What became of an entry given a new path.
enum class LocateResult {
    located, // the entry takes the new path, one step recorded
    gone,    // the entry is no longer listed: nothing changed
    listed,  // another entry has the new path: refused, nothing changed
};

// Gives the entry that a file chooser was opened for a new path as "Locate file", to be loaded from
// there. The entry is found by its path (the one at index when that still has it, else the first
// with it), so a list edited while the chooser was open changes the right entry or, when the entry
// is gone, nothing. A path another entry has is refused, as adding it would be: the list never
// names one file twice.
LocateResult locateSample(SampleHistory& history, int index, const juce::String& oldPath,
                          const juce::String& newPath);

// The list as a preset's "samples" array: {"path", "muted", "soloed"} per entry, in order.
juce::var presetSamples(const CorpusLoaderThread& thread);

// The entries a preset's "samples" array names: one per object with a non-empty "path", others
// skipped; flags read as the framework reads them, missing ones false.
std::vector<CorpusLoaderThread::Entry> presetSampleEntries(const juce::var& samples);

// Sets the list a preset's "samples" array names as "Load preset samples", joining the transaction
// the preset load opened. Nothing happens when the list already holds the same paths with the same
// mute and solo flags.
void applyPresetSamples(SampleHistory& history, const juce::var& samples);

} // namespace quorin_plugin
