/*
 * Keeps the sample list's edits undoable: each operation copies the loader's current entries,
 * changes the copy and hands both lists to one CorpusAction, which sets the new list when
 * performed and the old one when undone. commitSampleList opens a new transaction for each editor
 * operation, so each undoes on its own. A preset load instead adds its step to the transaction
 * already open. presetSamples and presetSampleEntries convert between the entry list and an array
 * of objects holding a path and two flags.
 */
#include "SampleListEdits.h"

#include "NumberValue.h"

#include <algorithm>

namespace quorin_plugin {

namespace {

using Entries = std::vector<CorpusLoaderThread::Entry>;

const juce::Identifier kPath{"path"}, kMuted{"muted"}, kSoloed{"soloed"};

// One change of the list: performing sets the list after it, undoing the list before. Both lists
// share their loaded files, which stay alive as long as the step is in the history.
class CorpusAction : public juce::UndoableAction {
public:
    // Only a pointer to the loader is kept, so the loader must outlive every step that stays in
    // the history.
    CorpusAction(CorpusLoaderThread& loader, Entries listBefore, Entries listAfter)
        : thread(&loader), before(std::move(listBefore)), after(std::move(listAfter))
    {
    }

    bool perform() override
    {
        thread->setEntries(after);
        // Always reports success, so the manager keeps the step; a redo performs it again and sets
        // the after list once more.
        return true;
    }

    bool undo() override
    {
        thread->setEntries(before);
        return true;
    }

    // The size the undo manager weighs its history by. Example: 3 entries before and 4 after give
    // 7 × 64 + 64 = 512 units.
    int getSizeInUnits() override { return static_cast<int>(before.size() + after.size()) * 64 + 64; }

private:
    CorpusLoaderThread* thread;
    Entries before;
    Entries after;
};

CorpusLoaderThread::Entry entryFor(const juce::String& path)
{
    // Only the path is set; the flags keep their default values.
    CorpusLoaderThread::Entry entry;
    entry.path = path;
    return entry;
}

bool sameNamesAndFlags(const Entries& a, const Entries& b)
{
    // The four-iterator form treats lists of different lengths as unequal, and order counts: the
    // same paths in another order differ.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.path == y.path && x.muted == y.muted && x.soloed == y.soloed;
    });
}

template <typename Change> void changeAt(Entries& list, const juce::Array<int>& indices, Change change)
{
    // Indices outside the list are skipped. A repeated index applies the change twice, which only
    // assigns the same value again.
    for (const int index : indices)
        if (index >= 0 && index < static_cast<int>(list.size()))
            change(list[static_cast<std::size_t>(index)]);
}

} // namespace

void commitSampleList(CorpusLoaderThread& thread, juce::UndoManager& undo, const Entries& list,
                      const juce::String& actionName)
{
    auto before = thread.getEntries();
    undo.beginNewTransaction(actionName);
    // Each commit opens its own transaction, so each editor operation can be undone on its own.
    undo.perform(new CorpusAction(thread, std::move(before), list), actionName);
}

void addSamplePaths(CorpusLoaderThread& thread, juce::UndoManager& undo, const juce::StringArray& paths)
{
    auto list = thread.getEntries();
    bool added = false;
    for (const auto& path : paths) {
        // This checks the growing list, so a path repeated within paths is added once: list {a}
        // with paths {a, b, b} adds b once. If nothing is added, no undo step is made.
        const bool listed =
            std::any_of(list.begin(), list.end(), [&](const auto& entry) { return entry.path == path; });
        if (!listed) {
            list.push_back(entryFor(path));
            added = true;
        }
    }
    if (added)
        commitSampleList(thread, undo, list, "Add files");
}

void removeSamples(CorpusLoaderThread& thread, juce::UndoManager& undo, const juce::Array<int>& indices)
{
    auto list = thread.getEntries();
    // Sorting and removing duplicates lets each entry be erased once: {2, 0, 2} becomes {0, 2},
    // and then 2 is erased before 0.
    std::vector<int> sorted(indices.begin(), indices.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // From the highest index down, so that the lower ones still name the same entries.
    for (auto index = sorted.rbegin(); index != sorted.rend(); ++index)
        if (*index >= 0 && *index < static_cast<int>(list.size()))
            list.erase(list.begin() + *index);
    commitSampleList(thread, undo, list, "Remove files");
}

void setSamplesMuted(CorpusLoaderThread& thread, juce::UndoManager& undo, const juce::Array<int>& indices,
                     bool muted)
{
    auto list = thread.getEntries();
    changeAt(list, indices, [muted](auto& entry) { entry.muted = muted; });
    commitSampleList(thread, undo, list, muted ? "Mute" : "Unmute");
}

void setSamplesSoloed(CorpusLoaderThread& thread, juce::UndoManager& undo, const juce::Array<int>& indices,
                      bool soloed)
{
    auto list = thread.getEntries();
    changeAt(list, indices, [soloed](auto& entry) { entry.soloed = soloed; });
    commitSampleList(thread, undo, list, soloed ? "Solo" : "Unsolo");
}

void clearSampleSolo(CorpusLoaderThread& thread, juce::UndoManager& undo)
{
    auto list = thread.getEntries();
    for (auto& entry : list)
        entry.soloed = false;
    commitSampleList(thread, undo, list, "Clear solo");
}

juce::var presetSamples(const CorpusLoaderThread& thread)
{
    juce::Array<juce::var> samples;
    for (const auto& entry : thread.getEntries()) {
        // Each entry becomes an object with its path and both flags, in list order.
        auto* sample = new juce::DynamicObject();
        sample->setProperty(kPath, entry.path);
        sample->setProperty(kMuted, entry.muted);
        sample->setProperty(kSoloed, entry.soloed);
        samples.add(juce::var(sample));
    }
    return samples;
}

Entries presetSampleEntries(const juce::var& samples)
{
    Entries list;
    const auto* elements = samples.getArray();
    if (elements == nullptr)
        return list;
    for (const auto& element : *elements) {
        const auto path = element[kPath].toString();
        // Elements that are not objects, or that have an empty path, are skipped.
        if (element.getDynamicObject() == nullptr || path.isEmpty())
            continue;
        auto entry = entryFor(path);
        entry.muted = flagValue(element[kMuted]);
        entry.soloed = flagValue(element[kSoloed]);
        list.push_back(std::move(entry));
    }
    return list;
}

void applyPresetSamples(CorpusLoaderThread& thread, juce::UndoManager& undo, const juce::var& samples)
{
    // A value that is not an array changes nothing, while an empty array gives an empty list and
    // so clears a list that has entries.
    if (!samples.isArray())
        return;
    auto list = presetSampleEntries(samples);
    auto current = thread.getEntries();
    // An identical list adds no step, so loading a preset with the same samples leaves the history
    // unchanged.
    if (sameNamesAndFlags(list, current))
        return;
    // No transaction of its own: the step joins the preset load's, which it names.
    undo.perform(new CorpusAction(thread, std::move(current), std::move(list)), "Load preset samples");
}

} // namespace quorin_plugin
