/*
 * Tests SampleList's revision counter against each kind of list update. fileOf builds a CorpusFile
 * that carries only a path. entriesFor builds entries that have not been loaded. loadOf fakes a
 * completed load result with one status, one file and one first position per path. Each case
 * starts from a fresh two-entry list, runs a preparation step, then checks whether one more call
 * moves the revision.
 */
#include "corpus/SampleList.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using quorin::LoadStatus;
using quorin_plugin::LoadPassResult;
using quorin_plugin::SampleEntry;
using quorin_plugin::SampleList;

std::shared_ptr<const quorin::CorpusFile> fileOf(const std::string& path)
{
    // No audio is filled in; these cases only need a file object that results can attach.
    auto file = std::make_shared<quorin::CorpusFile>();
    file->path = path;
    return file;
}

std::vector<SampleEntry> entriesFor(const std::vector<std::string>& paths)
{
    std::vector<SampleEntry> entries;
    for (const auto& path : paths) {
        SampleEntry entry;
        entry.path = path;
        entries.push_back(entry);
    }
    return entries;
}

// A load of paths in which "/bad.wav" fails and every other path gives file.
LoadPassResult loadOf(const std::vector<std::string>& paths,
                      const std::shared_ptr<const quorin::CorpusFile>& file)
{
    LoadPassResult result;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        quorin::LoadStatus status;
        status.state = paths[i] == "/bad.wav" ? LoadStatus::Failed : LoadStatus::Done;
        status.message = paths[i] == "/bad.wav" ? "read error" : "";
        result.statuses.push_back(status);
        result.files.push_back(paths[i] == "/bad.wav" ? nullptr : file);
        // Records each path's index within this load.
        result.firstPosition.emplace(paths[i], i);
    }
    result.completed = true;
    return result;
}

// The list's revision must move with every visible change, and only then: the page redraws and the
// history records on it.
TEST(SampleListState, RevisionMovesExactlyWhenAnEntryChanges)
{
    const auto file = fileOf("/a.wav");
    struct Case {
        const char* name;
        std::function<void(SampleList&)> before;
        std::function<void(SampleList&)> step;
        bool changes;
    };
    const auto loaded = [&](SampleList& list) {
        list.applyResults(loadOf({"/a.wav", "/bad.wav"}, file));
        list.assignFileIndices();
    };
    // Each changing case has a twin that repeats it on a list already in that state: markLoading
    // moves the revision the first time and not the second.
    const std::vector<Case> cases{
        {"marking pending entries as loading", [](SampleList&) {}, [](SampleList& l) { l.markLoading(); },
         true},
        {"marking entries that already load", [](SampleList& l) { l.markLoading(); },
         [](SampleList& l) { l.markLoading(); }, false},
        {"a load's results", [](SampleList&) {},
         [&](SampleList& l) {
             l.applyResults(loadOf({"/a.wav", "/bad.wav"}, file));
         },
         true},
        {"the same results again", loaded,
         [&](SampleList& l) {
             l.applyResults(loadOf({"/a.wav", "/bad.wav"}, file));
         },
         false},
        {"results for paths no longer listed", [](SampleList&) {},
         [&](SampleList& l) { l.applyResults(loadOf({"/gone.wav"}, file)); }, false},
        {"indices of a newly loaded file", [&](SampleList& l) { l.applyResults(loadOf({"/a.wav"}, file)); },
         [](SampleList& l) { l.assignFileIndices(); }, true},
        {"indices that already hold", loaded, [](SampleList& l) { l.assignFileIndices(); }, false},
    };
    for (const auto& c : cases) {
        SampleList list;
        // A fresh list per case keeps one case's revision moves from leaking into the next.
        list.replace(entriesFor({"/a.wav", "/bad.wav"}));
        c.before(list);
        const auto before = list.revision();
        c.step(list);
        EXPECT_EQ(list.revision() != before, c.changes) << c.name;
    }
}

} // namespace
