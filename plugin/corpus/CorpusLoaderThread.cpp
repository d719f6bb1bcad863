#include "corpus/CorpusLoaderThread.h"

#include "corpus/MapStep.h"
#include "support/FreedHeap.h"
#include "support/Log.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace quorin_plugin {

namespace {

constexpr int kIdleWaitMs = 200;

// Background work should not take the cores from the host: a per-thread nice value is what Linux
// offers without privilege.
void lowerThisThreadsPriority()
{
    const pid_t thread = gettid();
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (errno == 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(thread), std::min(current + 10, 19));
}

} // namespace

CorpusLoaderThread::CorpusLoaderThread(quorin::ThreadPool& threadPool,
                                       const quorin::AnalysisParams& analysisParams,
                                       const juce::File& cacheFolder,
                                       quorin::CorpusLoader::DecodeFunction decode)
    : juce::Thread("Quorin Corpus Loader"), pool(threadPool), params(analysisParams),
      cache(std::make_unique<quorin::CorpusCache>(cacheFolder.getFullPathName().toStdString())),
      loader(pool, cache.get(), std::move(decode), params)
{
    startThread(juce::Thread::Priority::low);
}

CorpusLoaderThread::~CorpusLoaderThread()
{
    loader.cancel = true;
    cancelMapping = true;
    signalThreadShouldExit();
    notify();
    stopThread(-1);
    // Destroyed off the message thread (a host may do that), an update must not arrive mid-destruction.
    cancelPosted();
}

void CorpusLoaderThread::setEntries(const std::vector<Entry>& entries)
{
    {
        const juce::ScopedLock lock(mutex);
        list.replace(entries);
    }
    listChanged();
}

void CorpusLoaderThread::listChanged()
{
    listVersion.fetch_add(1);
    loader.cancel = true;
    cancelMapping = true;
    dirty = true;
    notify();
}

std::vector<CorpusLoaderThread::Entry> CorpusLoaderThread::getEntries() const
{
    const juce::ScopedLock lock(mutex);
    return list.entries();
}

std::vector<CorpusLoaderThread::Entry> CorpusLoaderThread::getEntries(std::uint64_t& listRevisionOut) const
{
    const juce::ScopedLock lock(mutex);
    listRevisionOut = list.revision();
    return list.entries();
}

std::uint64_t CorpusLoaderThread::listRevision() const
{
    return list.revision();
}

CorpusLoaderThread::Entry CorpusLoaderThread::getEntry(int index) const
{
    const juce::ScopedLock lock(mutex);
    return list.entry(index);
}

void CorpusLoaderThread::setCacheDirectory(const juce::File& folder)
{
    // A full pass raises loading before it takes the lock to start its load, so a cache is never
    // replaced under a load that may use it.
    const juce::ScopedLock lock(mutex);
    if (loading)
        return;
    auto replacement = std::make_unique<quorin::CorpusCache>(folder.getFullPathName().toStdString());
    loader.cache = replacement.get();
    cache = std::move(replacement);
}

std::shared_ptr<const quorin::Corpus> CorpusLoaderThread::currentCorpus() const
{
    const juce::ScopedLock lock(mutex);
    return corpus;
}

std::shared_ptr<const quorin::ClusterMap> CorpusLoaderThread::currentMap() const
{
    const juce::ScopedLock lock(mutex);
    return clusterMap;
}

void CorpusLoaderThread::run()
{
    lowerThisThreadsPriority();
    // A load or a map frees far more than it keeps (decoded audio, resampled signals, the map's
    // matrices); left to the C library, that memory would stay with the process for the whole session.
    // It goes back once the passes are done, not between a cancelled pass and the next one.
    bool heapToReturn = false;
    while (!threadShouldExit()) {
        if (!dirty.exchange(false)) {
            if (std::exchange(heapToReturn, false))
                returnFreedHeapToSystem();
            wait(kIdleWaitMs);
            continue;
        }
        try {
            heapToReturn = runPass() || heapToReturn;
        } catch (const std::exception& failure) {
            // Out of memory for a corpus or a map: keep what was published and wait for the next change.
            loading = false;
            mapping = false;
            heapToReturn = true;
            logMessage("corpus load failed: " + juce::String(failure.what()));
        }
    }
}

bool CorpusLoaderThread::runPass()
{
    loader.cancel = false;
    std::vector<juce::String> paths;
    SampleList::Files existing;
    std::shared_ptr<const quorin::Corpus> current;
    std::uint64_t version = 0;
    {
        const juce::ScopedLock lock(mutex);
        version = listVersion.load();
        paths = list.paths();
        existing = list.loadedFiles();
        // Only flags changed when the list names what was loaded, in the same order, and the loaded
        // files are still the corpus's own (a list handed back by undo may carry files loaded long ago).
        if (corpus != nullptr && paths == loadedPaths && existing == corpus->files)
            current = corpus;
    }
    const bool corpusChanged = current == nullptr;
    // A flags-only pass computes the map too when the last one was cancelled before it was published.
    const bool mapFollows = corpusChanged || currentMap() == nullptr;
    if (!corpusChanged) {
        // The list was set anew: a path listed twice took its first entry's index.
        const juce::ScopedLock lock(mutex);
        list.assignFileIndices();
    } else {
        if (!loadList(paths, existing)) {
            // Files finished before the cancel are attached already; the next pass reuses them.
            loading = false;
            dirty = true;
            return true;
        }
        // Raised before loading falls so that the page never sees an idle moment between the two.
        mapping = mapFollows;
        current = publishCorpus(paths);
    }
    corpusReady(version, current, buildEnabled(*current), corpusChanged);
    if (mapFollows)
        computeMap(current);
    return mapFollows;
}

bool CorpusLoaderThread::loadList(const std::vector<juce::String>& paths, const SampleList::Files& existing)
{
    loading = true;
    {
        const juce::ScopedLock lock(mutex);
        list.markLoading();
    }
    const auto result = runLoadPass(loader, paths, existing, ramBudgetBytes);
    bool changed = false;
    {
        const juce::ScopedLock lock(mutex);
        changed = list.applyResults(result);
    }
    if (changed)
        filesLoaded();
    return result.completed;
}

std::shared_ptr<const quorin::Corpus>
CorpusLoaderThread::publishCorpus(const std::vector<juce::String>& paths)
{
    SampleList::Files corpusFiles;
    {
        const juce::ScopedLock lock(mutex);
        corpusFiles = list.assignFileIndices();
        loadedPaths = paths;
    }
    auto built = std::make_shared<const quorin::Corpus>(std::move(corpusFiles), params);
    {
        const juce::ScopedLock lock(mutex);
        corpus = built;
    }
    loading = false;
    logMessage("corpus rebuilt: " + juce::String(built->files.size()) + " files, " +
               juce::String(built->frames.size()) + " frames");
    return built;
}

std::shared_ptr<const quorin::EnabledSet> CorpusLoaderThread::buildEnabled(const quorin::Corpus& built)
{
    std::vector<std::uint8_t> muted;
    std::vector<std::uint8_t> soloed;
    {
        const juce::ScopedLock lock(mutex);
        list.corpusFlags(muted, soloed);
    }
    return quorin::buildEnabledSet(built, muted, soloed);
}

void CorpusLoaderThread::computeMap(const std::shared_ptr<const quorin::Corpus>& built)
{
    {
        const juce::ScopedLock lock(mutex);
        clusterMap = nullptr;
    }
    cancelMapping = false;
    // A list that changed since this pass began is followed by another pass, which maps its own corpus
    // (or this one, when only flags changed); an exiting thread maps nothing.
    if (dirty || threadShouldExit()) {
        mapping = false;
        return;
    }
    mapping = true;
    auto map = mapCorpus(*built, pool, cancelMapping);
    mapping = false;
    if (map != nullptr) {
        const juce::ScopedLock lock(mutex);
        if (corpus == built)
            clusterMap = std::move(map);
    }
}

} // namespace quorin_plugin
