#pragma once

#include "corpus/CorpusDecoding.h"
#include "corpus/LoadNotifications.h"
#include "corpus/SampleList.h"

#include "analysis/AnalysisParams.h"
#include "analysis/Corpus.h"
#include "analysis/CorpusCache.h"
#include "analysis/CorpusLoader.h"
#include "analysis/DecodedAudio.h"
#include "analysis/EnabledSet.h"
#include "analysis/ThreadPool.h"
#include "map/ClusterMap.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorin_plugin {

// Owns the user's sample list and turns it, in the background, into a corpus, the enabled set of its
// current mute and solo flags, and a map. Every change of the list wakes the thread, which runs one
// pass over a snapshot: a list naming the same paths in the same order as the last completed load only
// rebuilds the enabled set; any other list is loaded (reusing every file already loaded) into a new
// corpus and map. Neither the audio thread nor the message thread ever waits for a load; they see
// changes of the list through its revision, of the corpus and map through their pointers.
// The thread joins the parts that do the work: the list and its load states (SampleList), a load
// (runLoadPass), a map (mapCorpus) and what others are told (LoadNotifications).
class CorpusLoaderThread : private juce::Thread, private LoadNotifications {
public:
    using Entry = SampleEntry;
    using LoadNotifications::onCorpusReady;
    using LoadNotifications::onFilesLoaded;

private:
    quorin::ThreadPool& pool;
    quorin::AnalysisParams params;

public:
    // The analysis cache; replaced only by setCacheDirectory. Message thread: read its folder, clear it.
    std::unique_ptr<quorin::CorpusCache> cache;
    // Any thread: loader.progress().
    quorin::CorpusLoader loader;
    // Guards list, corpus, clusterMap and loadedPaths; held only for copies and replacements.
    juce::CriticalSection mutex;

private:
    SampleList list;

public:
    // Corpus of the last completed load, and its map (null while none is published). Copy the pointer
    // under mutex (or through currentCorpus and currentMap) and use the copy.
    std::shared_ptr<const quorin::Corpus> corpus;
    std::shared_ptr<const quorin::ClusterMap> clusterMap;
    // Any thread: a map computation runs.
    std::atomic<bool> mapping{false};

private:
    std::atomic<bool> cancelMapping{false};
    // Every path of the last completed load, failed and missing ones included.
    std::vector<juce::String> loadedPaths;
    std::atomic<bool> dirty{false};
    // Raised by every change of the list, after it; a pass hands its corpus on with the value it read.
    std::atomic<std::uint64_t> listVersion{0};

public:
    // Any thread: a full pass runs, from its start until its corpus is published or its load is found
    // cancelled.
    std::atomic<bool> loading{false};
    // Sample-memory budget of each load; any thread may store it, each load reads it once.
    std::atomic<std::uint64_t> ramBudgetBytes{2147483648ULL};

    // Message thread; allocates. Builds the cache on cacheFolder (creating it) and the loader on pool,
    // that cache and decode, and starts the thread at low priority. Nothing loads until the list is set.
    CorpusLoaderThread(quorin::ThreadPool& pool, const quorin::AnalysisParams& params,
                       const juce::File& cacheFolder,
                       quorin::CorpusLoader::DecodeFunction decode = &decodeWithJuce);

    // Message thread. Cancels a load or map in progress and waits, without a time limit, for the thread
    // to end: decodes and analyses stop at their next chunk, so that takes milliseconds.
    ~CorpusLoaderThread() override;

    CorpusLoaderThread(const CorpusLoaderThread&) = delete;
    CorpusLoaderThread& operator=(const CorpusLoaderThread&) = delete;

    // Any thread (the message thread in practice); allocates. Replaces the list, keeping the loaded
    // state of every path that is loaded now and the failure of every path that failed, cancels the
    // work in progress and wakes the thread.
    void setEntries(const std::vector<Entry>& entries);

    // Any thread; allocates. A copy of the list.
    std::vector<Entry> getEntries() const;
    // The same, with the list's revision at that moment.
    std::vector<Entry> getEntries(std::uint64_t& listRevisionOut) const;

    // Any thread; no allocation. A number that changes whenever anything in the list does (an entry
    // added, removed or edited, its state, message, file or corpus index), and only then: a load's
    // progress alone leaves it.
    std::uint64_t listRevision() const;

    // Any thread; allocates. A copy of entry index, or a default entry for an index outside the list.
    Entry getEntry(int index) const;

    // Message thread; allocates. Uses another cache folder (created) from the next load on; ignored
    // while a load runs.
    void setCacheDirectory(const juce::File& folder);

    // Any thread; no allocation. Every change of the list so far was followed by a pass that handed its
    // corpus (or enabled set) to the engines: they hold what the list names.
    bool corpusIsCurrent() const { return handed(listVersion.load()); }

    // Any thread; no allocation. The published corpus and map, copied under mutex.
    std::shared_ptr<const quorin::Corpus> currentCorpus() const;
    std::shared_ptr<const quorin::ClusterMap> currentMap() const;

private:
    void run() override;

    // One pass over the list; true when it loaded or mapped, and so freed much memory.
    bool runPass();
    // Loads the list's paths into files; false when the load was cancelled.
    bool loadList(const std::vector<juce::String>& paths, const SampleList::Files& existing);
    std::shared_ptr<const quorin::Corpus> publishCorpus(const std::vector<juce::String>& paths);
    std::shared_ptr<const quorin::EnabledSet> buildEnabled(const quorin::Corpus& built);
    void computeMap(const std::shared_ptr<const quorin::Corpus>& built);
    void listChanged();
};

} // namespace quorin_plugin
