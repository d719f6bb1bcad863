/*
 * Keeps the sample list and carries each entry's load state across list replacements and load
 * passes, counting every change in a revision. replace matches the new entries to the old ones by
 * path string, so loaded files and failures survive an edit. markLoading, applyResults and
 * assignFileIndices then move entries from loading to loaded or failed and number the loaded ones
 * into the corpus. corpusFlags reads the flags in that same order. The helpers below define what
 * counts as loaded (Done with a file) and as failed.
 */
#include "corpus/SampleList.h"

#include <string>
#include <unordered_map>

namespace quorin_plugin {

namespace {

using quorin::LoadStatus;

// Both are needed: a Done entry without a file is treated like any other unloaded one.
bool holdsLoadedFile(const SampleEntry& entry)
{
    return entry.status == LoadStatus::Done && entry.file != nullptr;
}

// The statuses that replace keeps and applyResults writes; Pending and Loading are not failures.
bool isFailure(std::int32_t status)
{
    return status == LoadStatus::Missing || status == LoadStatus::Failed || status == LoadStatus::Rejected;
}

// A rate below 1 gives 0 rather than dividing by it; for example, 96000 frames at 48000 Hz give
// 2.0 seconds.
double secondsOf(const quorin::CorpusFile& file)
{
    return file.sampleRate < 1 ? 0.0 : static_cast<double>(file.numFrames) / file.sampleRate;
}

} // namespace

void SampleList::replace(const std::vector<SampleEntry>& given)
{
    // The first loaded entry and the first failed entry of every path of the current list.
    std::unordered_map<std::string, const SampleEntry*> loaded;
    // emplace keeps the first entry of a path, so with duplicates the earliest wins. A path can
    // sit in both maps, and the loaded one is preferred below.
    std::unordered_map<std::string, const SampleEntry*> failed;
    for (const auto& entry : list) {
        if (holdsLoadedFile(entry))
            loaded.emplace(entry.path.toStdString(), &entry);
        else if (isFailure(entry.status))
            failed.emplace(entry.path.toStdString(), &entry);
    }
    // Built apart and moved in only at the end, so the pointers in the maps, which point into
    // list, stay valid for the whole loop.
    std::vector<SampleEntry> replaced;
    replaced.reserve(given.size());
    for (const auto& next : given) {
        SampleEntry copy = next;
        const std::string key = copy.path.toStdString();
        // A path loaded now gives its file, status, seconds, cache flag and corpus position to the
        // new entry, whatever the given entry held. For example, an undo that restores an older
        // list gets the files decoded since.
        if (const auto match = loaded.find(key); match != loaded.end()) {
            copy.file = match->second->file;
            copy.status = LoadStatus::Done;
            copy.seconds = match->second->seconds;
            copy.fromCache = match->second->fromCache;
            copy.fileIndex = match->second->fileIndex;
        } else if (copy.file == nullptr) {
            // A path that failed keeps its failure, so a pass that loads nothing (a mute or solo
            // change) still shows why it is not loaded.
            const auto failure = failed.find(key);
            // Neither loaded now nor carrying a file of its own: a failed path takes back its
            // failure status and message, and any other path becomes Pending. A given entry that
            // holds its own file keeps it and its status.
            copy.status =
                failure != failed.end() ? failure->second->status : std::int32_t{LoadStatus::Pending};
            if (failure != failed.end())
                copy.message = failure->second->message;
        }
        replaced.push_back(std::move(copy));
    }
    list = std::move(replaced);
    // Counted even when the new list equals the old one, so every replace changes revision().
    ++changes;
}

SampleEntry SampleList::entry(int index) const
{
    // A negative or too-large index gives a default entry: empty path, Pending, no file and
    // fileIndex -1.
    if (index < 0 || index >= static_cast<int>(list.size()))
        return {};
    return list[static_cast<std::size_t>(index)];
}

std::vector<juce::String> SampleList::paths() const
{
    std::vector<juce::String> result;
    result.reserve(list.size());
    for (const auto& entry : list)
        result.push_back(entry.path);
    return result;
}

SampleList::Files SampleList::loadedFiles() const
{
    Files files;
    for (const auto& entry : list)
        if (holdsLoadedFile(entry))
            files.push_back(entry.file);
    return files;
}

void SampleList::markLoading()
{
    for (auto& entry : list) {
        // Entries already Loading are skipped, so calling this again does not bump changes. Failed
        // entries are marked Loading as well.
        if (!holdsLoadedFile(entry) && entry.status != LoadStatus::Loading) {
            entry.status = LoadStatus::Loading;
            ++changes;
        }
    }
}

bool SampleList::applyResults(const LoadPassResult& result)
{
    bool changed = false;
    for (auto& entry : list) {
        // Looked up by path, so entries added or moved since the pass began still get their path's
        // result, and entries sharing a path all get the same one. Entries with no result, or a
        // result with neither file nor failure, stay as they were.
        const auto found = result.firstPosition.find(entry.path.toStdString());
        if (found == result.firstPosition.end())
            continue;
        const auto& file = result.files[found->second];
        const LoadStatus& status = result.statuses[found->second];
        if (file != nullptr) {
            // Judged before the assignment, by file identity and status only; a new seconds value
            // or cache flag alone does not count as a change.
            changed = changed || entry.file != file || entry.status != LoadStatus::Done;
            entry.file = file;
            entry.status = LoadStatus::Done;
            entry.seconds = secondsOf(*file);
            entry.fromCache = status.fromCache;
            entry.message.clear();
        } else if (isFailure(status.state)) {
            const auto message = juce::String::fromUTF8(status.message.c_str());
            changed =
                changed || entry.status != status.state || entry.message != message || entry.file != nullptr;
            entry.status = status.state;
            entry.message = message;
            entry.file = nullptr;
            // The entry leaves the corpus at once; the other entries keep their fileIndex until
            // assignFileIndices renumbers them.
            entry.fileIndex = -1;
        }
    }
    if (changed)
        ++changes;
    return changed;
}

SampleList::Files SampleList::assignFileIndices()
{
    Files corpusFiles;
    for (auto& entry : list) {
        // Loaded entries are numbered consecutively in list order and all others get -1. For
        // example, loaded, failed, loaded gives 0, -1, 1 and two corpus files.
        std::int32_t index = -1;
        if (holdsLoadedFile(entry)) {
            index = static_cast<std::int32_t>(corpusFiles.size());
            corpusFiles.push_back(entry.file);
        }
        // changes moves only for entries whose position changed.
        if (entry.fileIndex != index) {
            entry.fileIndex = index;
            ++changes;
        }
    }
    return corpusFiles;
}

void SampleList::corpusFlags(std::vector<std::uint8_t>& muted, std::vector<std::uint8_t>& soloed) const
{
    for (const auto& entry : list) {
        // Appends without clearing the vectors. Skipping fileIndex -1 makes the flags line up with
        // the files assignFileIndices returned, as long as the list did not change in between.
        if (entry.fileIndex < 0)
            continue;
        muted.push_back(entry.muted ? 1 : 0);
        soloed.push_back(entry.soloed ? 1 : 0);
    }
}

} // namespace quorin_plugin
