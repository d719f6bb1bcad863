#include "corpus/SampleHistory.h"

#include <unordered_set>

namespace quorin_plugin {

namespace {

using Entries = SampleHistory::Entries;
using FileSet = std::unordered_set<const quorin::CorpusFile*>;

// What a file keeps in memory: its audio and its analysis, which for short or low-rate files is the
// larger part.
std::uint64_t heldBytes(const quorin::CorpusFile& file)
{
    return static_cast<std::uint64_t>(file.memoryBytes());
}

// Adds the files of list not in counted to counted, and their bytes to total.
void count(const Entries& list, FileSet& counted, std::uint64_t& total)
{
    for (const auto& entry : list)
        if (entry.file != nullptr && counted.insert(entry.file.get()).second)
            total += heldBytes(*entry.file);
}

// The bytes of the files of list not in counted, each counted once.
std::uint64_t extraBytes(const Entries& list, const FileSet& counted, FileSet& seen)
{
    std::uint64_t bytes = 0;
    for (const auto& entry : list)
        if (entry.file != nullptr && counted.count(entry.file.get()) == 0 &&
            seen.insert(entry.file.get()).second)
            bytes += heldBytes(*entry.file);
    return bytes;
}

// Lets the entries of list give up the files not in kept: they load again when the list is set.
void release(Entries& list, const FileSet& kept)
{
    for (auto& entry : list) {
        if (entry.file == nullptr || kept.count(entry.file.get()) > 0)
            continue;
        entry.file = nullptr;
        entry.status = quorin::LoadStatus::Pending;
        entry.fromCache = false;
        entry.fileIndex = -1;
        entry.seconds = 0.0;
    }
}

} // namespace

// One step: performing sets the list after it, undoing the list before. Both lists are shared with
// the history, which may let them give up their files.
class SampleHistory::Action : public juce::UndoableAction {
public:
    Action(SampleHistory& owner, std::shared_ptr<Lists> stepLists)
        : history(&owner), lists(std::move(stepLists))
    {
    }

    bool perform() override
    {
        history->thread.setEntries(lists->after);
        history->keepWithinBudget();
        return true;
    }

    bool undo() override
    {
        history->thread.setEntries(lists->before);
        history->keepWithinBudget();
        return true;
    }

    int getSizeInUnits() override
    {
        return static_cast<int>(lists->before.size() + lists->after.size()) * 64 + 64;
    }

private:
    SampleHistory* history;
    std::shared_ptr<Lists> lists;
};

SampleHistory::SampleHistory(CorpusLoaderThread& loader, juce::UndoManager& undo)
    : thread(loader), undoManager(undo)
{
}

void SampleHistory::record(Entries before, Entries after, const juce::String& name, bool joining)
{
    auto lists = std::make_shared<Lists>(Lists{std::move(before), std::move(after)});
    steps.push_back(lists);
    if (!joining)
        undoManager.beginNewTransaction(name);
    undoManager.perform(new Action(*this, std::move(lists)), name);
}

void SampleHistory::keepWithinBudget()
{
    std::erase_if(steps, [](const auto& step) { return step.expired(); });
    const std::uint64_t budget = thread.ramBudgetBytes.load();
    FileSet kept;
    std::uint64_t total = 0;
    count(thread.getEntries(), kept, total);
    bool releasing = false;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        const auto lists = step->lock();
        if (lists == nullptr)
            continue;
        FileSet seen;
        const std::uint64_t extra =
            extraBytes(lists->before, kept, seen) + extraBytes(lists->after, kept, seen);
        // Once one step does not fit, no older step keeps files of its own either.
        releasing = releasing || total + extra > budget;
        if (releasing) {
            release(lists->before, kept);
            release(lists->after, kept);
        } else {
            kept.insert(seen.begin(), seen.end());
            total += extra;
        }
    }
}

} // namespace quorin_plugin
