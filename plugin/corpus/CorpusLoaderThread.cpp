#include "corpus/CorpusLoaderThread.h"

#include "support/Log.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <sys/resource.h>
#include <unistd.h>
#include <unordered_map>

namespace quorin_plugin {

namespace {

using quorin::LoadStatus;

constexpr int kIdleWaitMs = 200;
constexpr std::uint64_t kCacheMaxBytes = 4294967296ULL;
constexpr std::int32_t kAnalysisChunkSeconds = 60;

quorin::ClusterMapOptions mapOptions()
{
    quorin::ClusterMapOptions options;
    options.targetClusters = 1500;
    options.minClusterFrames = 2;
    options.embedding.maxPoints = 1200;
    options.embedding.pcaDims = 8;
    options.embedding.iterations = 500;
    options.embedding.perplexity = 15.0f;
    options.embedding.seed = 0x6D61705F;
    return options;
}

bool holdsLoadedFile(const CorpusLoaderThread::Entry& entry)
{
    return entry.status == LoadStatus::Done && entry.file != nullptr;
}

bool isFailure(std::int32_t status)
{
    return status == LoadStatus::Missing || status == LoadStatus::Failed || status == LoadStatus::Rejected;
}

double secondsOf(const quorin::CorpusFile& file)
{
    return file.sampleRate < 1 ? 0.0 : static_cast<double>(file.numFrames) / file.sampleRate;
}

// The path as the loader gets it. Only an absolute path names a file here: one made on another
// platform or relative to nothing would otherwise be looked up against the working folder, so it is
// handed over empty and comes back missing.
std::string loaderPath(const juce::String& path)
{
    return path.startsWithChar('/') ? path.toStdString() : std::string();
}

// The first position of every path in paths.
std::unordered_map<std::string, std::size_t> firstPositions(const std::vector<juce::String>& paths)
{
    std::unordered_map<std::string, std::size_t> positions;
    for (std::size_t i = 0; i < paths.size(); ++i)
        positions.emplace(paths[i].toStdString(), i);
    return positions;
}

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
    cancelPendingUpdate();
}

void CorpusLoaderThread::setEntries(const std::vector<Entry>& list)
{
    {
        const juce::ScopedLock lock(mutex);
        // The first loaded entry and the first failed entry of every path of the current list.
        std::unordered_map<std::string, const Entry*> loaded;
        std::unordered_map<std::string, const Entry*> failed;
        for (const auto& entry : entries) {
            if (holdsLoadedFile(entry))
                loaded.emplace(entry.path.toStdString(), &entry);
            else if (isFailure(entry.status))
                failed.emplace(entry.path.toStdString(), &entry);
        }
        std::vector<Entry> replaced;
        replaced.reserve(list.size());
        for (const auto& given : list) {
            Entry copy = given;
            const std::string key = copy.path.toStdString();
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
                copy.status =
                    failure != failed.end() ? failure->second->status : std::int32_t{LoadStatus::Pending};
                if (failure != failed.end())
                    copy.message = failure->second->message;
            }
            replaced.push_back(std::move(copy));
        }
        entries = std::move(replaced);
        ++revision;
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
    return entries;
}

std::vector<CorpusLoaderThread::Entry> CorpusLoaderThread::getEntries(std::uint64_t& listRevisionOut) const
{
    const juce::ScopedLock lock(mutex);
    listRevisionOut = revision.load();
    return entries;
}

std::uint64_t CorpusLoaderThread::listRevision() const
{
    return revision.load();
}

CorpusLoaderThread::Entry CorpusLoaderThread::getEntry(int index) const
{
    const juce::ScopedLock lock(mutex);
    if (index < 0 || index >= static_cast<int>(entries.size()))
        return {};
    return entries[static_cast<std::size_t>(index)];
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
    while (!threadShouldExit()) {
        if (!dirty.exchange(false)) {
            wait(kIdleWaitMs);
            continue;
        }
        try {
            runPass();
        } catch (const std::exception& failure) {
            // Out of memory for a corpus or a map: keep what was published and wait for the next change.
            loading = false;
            mapping = false;
            logMessage("corpus load failed: " + juce::String(failure.what()));
        }
    }
}

void CorpusLoaderThread::runPass()
{
    loader.cancel = false;
    std::vector<juce::String> paths;
    std::vector<std::shared_ptr<const quorin::CorpusFile>> existing;
    std::shared_ptr<const quorin::Corpus> current;
    std::uint64_t version = 0;
    {
        const juce::ScopedLock lock(mutex);
        version = listVersion.load();
        paths.reserve(entries.size());
        for (const auto& entry : entries) {
            paths.push_back(entry.path);
            if (holdsLoadedFile(entry))
                existing.push_back(entry.file);
        }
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
        assignFileIndices();
    } else {
        if (!loadList(paths, existing)) {
            // Files finished before the cancel are attached already; the next pass reuses them.
            loading = false;
            dirty = true;
            return;
        }
        // Raised before loading falls so that the page never sees an idle moment between the two.
        mapping = mapFollows;
        current = publishCorpus(paths);
    }
    const auto enabled = buildEnabled(*current);
    if (onCorpusReady)
        onCorpusReady(current, enabled, corpusChanged);
    handedVersion.store(version);
    triggerAsyncUpdate();
    if (mapFollows)
        computeMap(current);
}

bool CorpusLoaderThread::loadList(const std::vector<juce::String>& paths,
                                  const std::vector<std::shared_ptr<const quorin::CorpusFile>>& existing)
{
    loading = true;
    markLoading();

    std::vector<std::string> loaderPaths;
    loaderPaths.reserve(paths.size());
    for (const auto& path : paths)
        loaderPaths.push_back(loaderPath(path));
    quorin::CorpusLoader::Options options;
    options.ramBudgetBytes = ramBudgetBytes;
    options.useCache = useCache;
    options.cacheMaxBytes = kCacheMaxBytes;
    options.analysisChunkSeconds = kAnalysisChunkSeconds;
    std::vector<LoadStatus> statuses;
    const auto files = loader.load(loaderPaths, existing, statuses, options, 0);
    const bool completed = !loader.cancel;
    writeBack(paths, files, statuses);
    return completed;
}

void CorpusLoaderThread::markLoading()
{
    const juce::ScopedLock lock(mutex);
    for (auto& entry : entries) {
        if (!holdsLoadedFile(entry) && entry.status != LoadStatus::Loading) {
            entry.status = LoadStatus::Loading;
            ++revision;
        }
    }
}

void CorpusLoaderThread::writeBack(const std::vector<juce::String>& paths,
                                   const std::vector<std::shared_ptr<const quorin::CorpusFile>>& files,
                                   const std::vector<LoadStatus>& statuses)
{
    const auto positions = firstPositions(paths);
    const juce::ScopedLock lock(mutex);
    bool changed = false;
    // The list may have been replaced during the load: results go to entries by path.
    for (auto& entry : entries) {
        const auto found = positions.find(entry.path.toStdString());
        if (found == positions.end())
            continue;
        const std::size_t i = found->second;
        const LoadStatus& status = statuses[i];
        if (files[i] != nullptr) {
            changed = changed || entry.file != files[i] || entry.status != LoadStatus::Done;
            entry.file = files[i];
            entry.status = LoadStatus::Done;
            entry.seconds = secondsOf(*files[i]);
            entry.fromCache = status.fromCache;
            entry.message.clear();
        } else if (isFailure(status.state)) {
            const auto message = juce::String::fromUTF8(status.message.c_str());
            changed =
                changed || entry.status != status.state || entry.message != message || entry.file != nullptr;
            entry.status = status.state;
            entry.message = message;
            entry.file = nullptr;
            entry.fileIndex = -1;
        }
    }
    if (!changed)
        return;
    ++revision;
    triggerAsyncUpdate();
}

std::vector<std::shared_ptr<const quorin::CorpusFile>> CorpusLoaderThread::assignFileIndices()
{
    std::vector<std::shared_ptr<const quorin::CorpusFile>> corpusFiles;
    const juce::ScopedLock lock(mutex);
    for (auto& entry : entries) {
        std::int32_t index = -1;
        if (holdsLoadedFile(entry)) {
            index = static_cast<std::int32_t>(corpusFiles.size());
            corpusFiles.push_back(entry.file);
        }
        if (entry.fileIndex != index) {
            entry.fileIndex = index;
            ++revision;
        }
    }
    return corpusFiles;
}

std::shared_ptr<const quorin::Corpus>
CorpusLoaderThread::publishCorpus(const std::vector<juce::String>& paths)
{
    auto corpusFiles = assignFileIndices();
    {
        const juce::ScopedLock lock(mutex);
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
    std::vector<std::uint8_t> solo;
    {
        const juce::ScopedLock lock(mutex);
        for (const auto& entry : entries) {
            if (entry.fileIndex < 0)
                continue;
            muted.push_back(entry.muted ? 1 : 0);
            solo.push_back(entry.soloed ? 1 : 0);
        }
    }
    return quorin::buildEnabledSet(built, muted, solo);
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
    auto map = quorin::computeClusterMap(*built, &pool, mapOptions(), &cancelMapping);
    mapping = false;
    if (static_cast<std::uint32_t>(map.frameCluster.size()) ==
        static_cast<std::uint32_t>(built->frames.size())) {
        const juce::ScopedLock lock(mutex);
        if (corpus == built)
            clusterMap = std::make_shared<const quorin::ClusterMap>(std::move(map));
    }
}

void CorpusLoaderThread::handleAsyncUpdate()
{
    if (onFilesLoaded)
        onFilesLoaded();
}

} // namespace quorin_plugin
