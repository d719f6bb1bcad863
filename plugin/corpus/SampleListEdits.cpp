/*
 * Implements the undoable edits of the sample list. Each one reads the loading thread's current
 * entries, changes a copy, and hands the before and after lists to SampleHistory::record as one
 * named step. Most edits commit through commitSampleList in a transaction of their own, while
 * applyPresetSamples joins the transaction already open. Edits by index check each index against
 * the copy and skip any outside it. locateSample finds its entry by path, so a list edited in the
 * meantime is still handled. The preset functions convert between entries and a var array of
 * objects with path, muted and soloed keys.
 */
#include "corpus/SampleListEdits.h"

#include "params/NumberValue.h"

#include <algorithm>
#include <optional>

namespace quorin_plugin {

namespace {

using Entries = std::vector<CorpusLoaderThread::Entry>;

// The property names of each object in a preset's samples array, written by presetSamples and read
// by presetSampleEntries.
const juce::Identifier kPath{"path"}, kMuted{"muted"}, kSoloed{"soloed"};

// Only the path is set; every other field keeps the Entry default.
CorpusLoaderThread::Entry entryFor(const juce::String& path)
{
    CorpusLoaderThread::Entry entry;
    entry.path = path;
    return entry;
}

bool sameNamesAndFlags(const Entries& a, const Entries& b)
{
    // Compares only path and flags, position by position. The four-iterator std::equal also gives
    // false when the lengths differ, and load state is ignored.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.path == y.path && x.muted == y.muted && x.soloed == y.soloed;
    });
}

// Changes the entries at the indices inside the list; false when there was none.
template <typename Change> bool changeAt(Entries& list, const juce::Array<int>& indices, Change change)
{
    // Set on any valid index, even when the flag already had the value, so muting an entry that is
    // already muted still records a step.
    bool any = false;
    for (const int index : indices) {
        if (index >= 0 && index < static_cast<int>(list.size())) {
            change(list[static_cast<std::size_t>(index)]);
            any = true;
        }
    }
    return any;
}

// The position of the entry with path: index when that entry still has it, else the first with it.
std::optional<std::size_t> entryWithPath(const Entries& list, int index, const juce::String& path)
{
    // The index is only a hint, trusted when its entry still carries path. For example, after an
    // earlier entry was removed, the path is searched for instead.
    if (index >= 0 && index < static_cast<int>(list.size()) &&
        list[static_cast<std::size_t>(index)].path == path)
        return static_cast<std::size_t>(index);
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.path == path; });
    if (found == list.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - list.begin());
}

} // namespace

void commitSampleList(SampleHistory& history, const Entries& list, const juce::String& actionName)
{
    history.record(history.thread.getEntries(), list, actionName, false);
}

void addSamplePaths(SampleHistory& history, const juce::StringArray& paths)
{
    auto list = history.thread.getEntries();
    bool added = false;
    for (const auto& path : paths) {
        // The search also covers entries appended earlier in this loop, so a path given twice is
        // added once.
        const bool listed =
            std::any_of(list.begin(), list.end(), [&](const auto& entry) { return entry.path == path; });
        if (!listed) {
            list.push_back(entryFor(path));
            added = true;
        }
    }
    if (added)
        commitSampleList(history, list, "Add files");
}

void removeSamples(SampleHistory& history, const juce::Array<int>& indices)
{
    auto list = history.thread.getEntries();
    // Sorted and de-duplicated so each index is erased once. For example, {2, 0, 2} becomes {0,
    // 2}; erasing 2 before 0 keeps 0 pointing at the same entry.
    std::vector<int> sorted(indices.begin(), indices.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // From the highest index down, so that the lower ones still name the same entries.
    for (auto index = sorted.rbegin(); index != sorted.rend(); ++index)
        if (*index >= 0 && *index < static_cast<int>(list.size()))
            list.erase(list.begin() + *index);
    // Recorded even when every index was outside the list, unlike mute and solo.
    commitSampleList(history, list, "Remove files");
}

void setSamplesMuted(SampleHistory& history, const juce::Array<int>& indices, bool muted)
{
    auto list = history.thread.getEntries();
    if (changeAt(list, indices, [muted](auto& entry) { entry.muted = muted; }))
        commitSampleList(history, list, muted ? "Mute" : "Unmute");
}

void setSamplesSoloed(SampleHistory& history, const juce::Array<int>& indices, bool soloed)
{
    auto list = history.thread.getEntries();
    if (changeAt(list, indices, [soloed](auto& entry) { entry.soloed = soloed; }))
        commitSampleList(history, list, soloed ? "Solo" : "Unsolo");
}

void clearSampleSolo(SampleHistory& history)
{
    auto list = history.thread.getEntries();
    for (auto& entry : list)
        entry.soloed = false;
    // Recorded even when no entry was soloed.
    commitSampleList(history, list, "Clear solo");
}

LocateResult locateSample(SampleHistory& history, int index, const juce::String& oldPath,
                          const juce::String& newPath)
{
    auto list = history.thread.getEntries();
    const auto position = entryWithPath(list, index, oldPath);
    if (!position)
        return LocateResult::gone;
    // Only another entry holding newPath refuses the change; the located entry itself may already
    // have it.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (i != *position && list[i].path == newPath)
            return LocateResult::listed;
    auto& entry = list[*position];
    entry.path = newPath;
    // The old path's file and status are dropped, so the entry reads as not loaded under its new
    // path.
    entry.status = quorin::LoadStatus::Pending;
    entry.file = nullptr;
    commitSampleList(history, list, "Locate file");
    return LocateResult::located;
}

juce::var presetSamples(const CorpusLoaderThread& thread)
{
    juce::Array<juce::var> samples;
    for (const auto& entry : thread.getEntries()) {
        // Each object is owned, reference-counted, by the var that wraps it; the array itself
        // converts to the returned var.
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
    // Anything but an array yields an empty list.
    const auto* elements = samples.getArray();
    if (elements == nullptr)
        return list;
    for (const auto& element : *elements) {
        const auto path = element[kPath].toString();
        // A non-object element reads as an empty path, and objects without a path are skipped too.
        // Nothing else is checked, so duplicate paths pass through.
        if (element.getDynamicObject() == nullptr || path.isEmpty())
            continue;
        auto entry = entryFor(path);
        entry.muted = flagValue(element[kMuted]);
        entry.soloed = flagValue(element[kSoloed]);
        list.push_back(std::move(entry));
    }
    return list;
}

void applyPresetSamples(SampleHistory& history, const juce::var& samples)
{
    // A value that is not an array leaves the list alone. An empty array clears a list that is not
    // empty.
    if (!samples.isArray())
        return;
    auto list = presetSampleEntries(samples);
    auto current = history.thread.getEntries();
    // Compared first so that a preset naming the current list adds no step to the history.
    if (sameNamesAndFlags(list, current))
        return;
    // No transaction of its own: the step joins the preset load's, which it names.
    history.record(std::move(current), std::move(list), "Load preset samples", true);
}

} // namespace quorin_plugin
