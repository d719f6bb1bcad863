#pragma once

#include "corpus/CorpusLoaderThread.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorin_plugin {

// The sample-list steps of the undo history, and what they keep loaded. Each step holds the list
// before and after it, and with them the loaded files of both, which stay in memory while the step
// can be undone or redone. Those files count, audio and analysis alike, against the loading thread's
// sample-memory budget together with the files the list itself holds: beyond it, the oldest steps give their
// files up (newer steps keep theirs first, as they are the likelier to be undone) and keep only the paths and
// flags, so undoing such a step loads those files again. Message thread only.
class SampleHistory {
public:
    using Entries = std::vector<CorpusLoaderThread::Entry>;

    // The processor's constructor; no allocation.
    SampleHistory(CorpusLoaderThread& thread, juce::UndoManager& undo);

    // Sets the list to after as one step from before, named name: in a transaction of its own, or,
    // when joining, in the transaction open now (which the step then names). Then keeps the history
    // within the budget. Allocates.
    void record(Entries before, Entries after, const juce::String& name, bool joining);

    // Lets the oldest steps give up the files that take the list and the history beyond the budget.
    // Called after every step, undo and redo, after every load that finished, and when the budget
    // changes. Allocates.
    void keepWithinBudget();

    CorpusLoaderThread& thread;
    juce::UndoManager& undoManager;

private:
    struct Lists {
        Entries before;
        Entries after;
    };
    class Action;

    // Every step recorded, oldest first; a step the undo manager dropped has expired.
    std::vector<std::weak_ptr<Lists>> steps;
};

} // namespace quorin_plugin
