/*
 * Loads a list of paths as shared CorpusFile objects. load builds a Run, whose collectJobs reports
 * missing files, reuses matching existing files and queues the rest, largest first. runBatches
 * groups the queued jobs into batches and runs three pool passes per batch: decodeJob (cache or
 * decoder, then a RAM reservation), analyseChunk over frame ranges, and finishJob (finalize, cache
 * store, publish into the result slot). The jobs share the atomic ramUsed budget and the statuses,
 * which are guarded by the mutex. cancelUnfinished and applySizeLimit close the load.
 */
#include "analysis/CorpusLoader.h"

#include "analysis/CorpusAnalyzer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

namespace quorin {

namespace {

// Measured in the file sizes computeKey reports. It bounds how many files are in flight together,
// not how much decoded memory they use.
constexpr std::uint64_t kBatchSourceBytes = 536870912; // 512 MiB
// Decodes slower than this get their decoded audio stored in the cache, so the next load can skip
// them.
constexpr double kSlowDecodeMs = 200.0;
// Outside this range a "sample rate" is a broken header, and resampling it would be absurd.
constexpr std::int32_t kMinSourceRate = 1000;
constexpr std::int32_t kMaxSourceRate = 1000000;

const char* const kMissingMessage = "file not found or unreadable";
const char* const kUndecodableMessage = "empty or undecodable audio";
const char* const kOverBudgetMessage = "sample RAM budget exceeded";
const char* const kCancelledMessage = "cancelled";

// Holds one new file's state from decode to finish. Jobs live behind unique_ptr because the atomic
// member makes Job immovable, and the jobs vector still has to be sorted.
struct Job {
    int index = 0;
    std::string path;
    std::uint64_t key = 0;
    std::uint64_t fileBytes = 0;
    std::shared_ptr<CorpusFile> file;
    std::vector<float> analysisSamples; // mono at the analysis rate, alive from decode to finish
    bool fromCache = false;
    bool skip = false;               // failed, rejected or cancelled: later stages pass it by
    std::uint64_t reservedBytes = 0; // budget held by this job, given back if it fails later
    // Atomic because several chunks of the same job can run on different threads at once.
    std::atomic<bool> analysisFailed{false};
};

// A half-open range [firstFrame, endFrame) of one job's analysis frames.
struct Chunk {
    Job* job;
    std::int32_t firstFrame;
    std::int32_t endFrame;
};

bool isWavPath(const std::string& path)
{
    const std::string extension = fileExtensionLower(path);
    return extension == "wav" || extension == "wave";
}

// Decoded audio the loader can use: some frames and channels, a plausible rate, and exactly
// frames x channels samples (a decoder that disagrees with itself is not trusted).
bool isUsable(const DecodedAudio& audio)
{
    // The overflow check rejects a frames-by-channels product that would wrap, before it is
    // compared with the sample count.
    std::uint64_t expectedSamples = 0;
    return audio.numFrames >= 1 && audio.numChannels >= 1 && audio.sampleRate >= kMinSourceRate &&
           audio.sampleRate <= kMaxSourceRate &&
           !__builtin_mul_overflow(static_cast<std::uint64_t>(audio.numFrames),
                                   static_cast<std::uint64_t>(audio.numChannels), &expectedSamples) &&
           expectedSamples == audio.samples.size();
}

// Analysis frames a decoded file yields: the length of its signal at the analysis rate, as the
// resampler makes it, cut into frames.
std::int32_t expectedAnalysisFrames(const DecodedAudio& audio, const AnalysisParams& params)
{
    // Example: 44100 frames at 44100 Hz with an analysis rate of 22050 give length 22050 before
    // framing.
    std::int64_t length = audio.numFrames;
    if (audio.sampleRate != params.sampleRate)
        length = std::llround(static_cast<double>(params.sampleRate) * static_cast<double>(audio.numFrames) /
                              audio.sampleRate);
    return CorpusAnalyzer::numFramesFor(length, params);
}

std::int32_t chunkFramesFor(const CorpusLoader::Options& options, const AnalysisParams& params)
{
    // Example: 60 s at 22050 Hz with a hop of 512 gives 1323000 / 512, which is 2583 frames. The
    // clamp to at least 1 keeps the chunking loop in chunksOf advancing.
    const std::int64_t frames =
        static_cast<std::int64_t>(options.analysisChunkSeconds) * params.sampleRate / params.hopSize;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(frames, 1, std::numeric_limits<std::int32_t>::max()));
}

} // namespace

// The state of one load, shared by its jobs on the pool threads.
class CorpusLoader::Run {
public:
    // Resets every status to its default, one per path. Whether the cache is used is fixed for the
    // whole run.
    Run(CorpusLoader& loader, const Options& options, std::vector<LoadStatus>& statuses,
        std::size_t pathCount)
        : loader(loader), options(options), statuses(statuses),
          useCache(loader.cache != nullptr && options.useCache), result(pathCount)
    {
        statuses.assign(pathCount, LoadStatus{});
    }

    void collectJobs(const std::vector<std::string>& paths,
                     const std::vector<std::shared_ptr<const CorpusFile>>& existing,
                     std::uint64_t baselineBytes);
    void runBatches();
    void cancelUnfinished();
    void applySizeLimit();
    std::vector<std::shared_ptr<const CorpusFile>> takeResult() { return std::move(result); }

private:
    void decodeJob(Job& job);
    void prepareJob(Job& job, DecodedAudio& audio);
    void analyseChunk(const Chunk& chunk);
    void finishJob(Job& job);
    void fail(Job& job, const std::string& message);
    bool reserve(std::uint64_t bytes);
    bool decodeAudio(const Job& job, DecodedAudio& audio, std::string& error);
    void setLoading(int index);
    void setStatus(int index, LoadStatus::State state, const std::string& message, bool fromCache,
                   std::uint64_t bytes);
    std::vector<Chunk> chunksOf(std::size_t first, std::size_t end) const;

    CorpusLoader& loader;
    const Options& options;
    std::vector<LoadStatus>& statuses;
    const bool useCache;
    std::vector<std::shared_ptr<const CorpusFile>> result; // each element written by one job
    std::vector<std::unique_ptr<Job>> jobs;
    // Starts at the baseline plus the reused files' PCM. reserve raises it and fail lowers it.
    std::atomic<std::uint64_t> ramUsed{0};
    // Guards statuses, which status updates reach from several pool threads.
    std::mutex mutex;
};

void CorpusLoader::Run::collectJobs(const std::vector<std::string>& paths,
                                    const std::vector<std::shared_ptr<const CorpusFile>>& existing,
                                    std::uint64_t baselineBytes)
{
    std::uint64_t total = 0;
    std::uint64_t reusedBytes = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const int index = static_cast<int>(i);
        std::uint64_t size = 0;
        const std::uint64_t key = CorpusCache::computeKey(paths[i], &size);
        // A key of 0 stands for a file that computeKey could not read.
        if (key == 0) {
            setStatus(index, LoadStatus::Missing, kMissingMessage, false, 0);
            continue;
        }
        // Reuse needs both the key and the path to match. existing is scanned linearly for each
        // path.
        const auto reused = std::find_if(existing.begin(), existing.end(), [&](const auto& file) {
            return file != nullptr && file->key == key && file->path == paths[i];
        });
        if (reused != existing.end()) {
            result[i] = *reused;
            // Reused PCM counts against the budget, so new files get only the room that is left.
            reusedBytes += (*reused)->pcm.size() * sizeof(std::int16_t);
            // Reused files are not in bytesTotal, so they add 0 to bytesDone.
            setStatus(index, LoadStatus::Done, "", false, 0);
            continue;
        }
        auto job = std::make_unique<Job>();
        job->index = index;
        job->path = paths[i];
        job->key = key;
        job->fileBytes = size;
        jobs.push_back(std::move(job));
        total += size;
    }
    loader.bytesTotal = total;
    // Sorted by fileBytes, descending, so each batch opens with the largest remaining file.
    std::sort(jobs.begin(), jobs.end(),
              [](const auto& a, const auto& b) { return a->fileBytes > b->fileBytes; });
    ramUsed = baselineBytes + reusedBytes;
}

void CorpusLoader::Run::runBatches()
{
    std::size_t start = 0;
    while (start < jobs.size() && !loader.cancel) {
        std::size_t end = start + 1;
        std::uint64_t batchBytes = jobs[start]->fileBytes;
        // A job joins only if it fits in the room left, and the loop stops at the first one that
        // does not. The min prevents underflow when the first file alone exceeds the limit; that
        // file then has room 0 after it. Example: 300, 200 and 100 MiB give batches {300, 200} and
        // {100}.
        while (end < jobs.size() &&
               jobs[end]->fileBytes <= kBatchSourceBytes - std::min(batchBytes, kBatchSourceBytes)) {
            batchBytes += jobs[end]->fileBytes;
            ++end;
        }
        // Each pass reads what the previous pass wrote for the same jobs. The chunk list depends
        // on the analysis that decode allocated.
        loader.pool.parallelFor(static_cast<int>(end - start), [&](int i) { decodeJob(*jobs[start + i]); });
        if (loader.cancel)
            break;
        // Chunks from every file of the batch go into one pass, so a long file's analysis is
        // spread over threads.
        const std::vector<Chunk> chunks = chunksOf(start, end);
        loader.pool.parallelFor(static_cast<int>(chunks.size()), [&](int i) { analyseChunk(chunks[i]); });
        if (loader.cancel)
            break;
        loader.pool.parallelFor(static_cast<int>(end - start), [&](int i) { finishJob(*jobs[start + i]); });
        start = end;
    }
}

std::vector<Chunk> CorpusLoader::Run::chunksOf(std::size_t first, std::size_t end) const
{
    const std::int64_t chunkFrames = chunkFramesFor(options, loader.params);
    std::vector<Chunk> chunks;
    for (std::size_t j = first; j < end; ++j) {
        Job& job = *jobs[j];
        // Skipped jobs and cache hits get no chunks; a cache hit already holds its analysis.
        if (job.skip || job.fromCache)
            continue;
        const std::int64_t frames = job.file->analysis.numFrames;
        // Example: 6000 frames with chunks of 2583 give [0, 2583), [2583, 5166) and [5166, 6000).
        for (std::int64_t f = 0; f < frames; f += chunkFrames)
            chunks.push_back({&job, static_cast<std::int32_t>(f),
                              static_cast<std::int32_t>(std::min(f + chunkFrames, frames))});
    }
    return chunks;
}

void CorpusLoader::Run::decodeJob(Job& job)
{
    // No status is set here. cancelUnfinished later turns the still-Pending status into Cancelled.
    if (loader.cancel) {
        job.skip = true;
        return;
    }
    setLoading(job.index);
    try {
        DecodedAudio audio;
        std::string error;
        const bool decoded = decodeAudio(job, audio, error);
        // A decode the cancel stopped, or whose audio it may have cut short, leaves the file unfinished;
        // one that failed on its own still fails.
        if (loader.cancel && (decoded || error == kDecodeCancelledMessage)) {
            job.skip = true;
            return;
        }
        // A decoder that gives no message gets the generic undecodable one.
        if (!decoded || !isUsable(audio)) {
            fail(job, error.empty() ? kUndecodableMessage : error);
            return;
        }
        prepareJob(job, audio);
    } catch (...) {
        // A throwing decoder or an allocation that cannot be met fails this file, never the load.
        fail(job, kUndecodableMessage);
    }
}

bool CorpusLoader::Run::decodeAudio(const Job& job, DecodedAudio& audio, std::string& error)
{
    // WAV decodes about as fast as the cache reads, so it never gets a decoded-audio entry.
    const bool pcmCache = useCache && !isWavPath(job.path);
    // Kept audio the loader could not use (a planted or foreign entry) is a miss, not a failure.
    if (pcmCache && loader.cache->loadPcm(job.key, audio) && isUsable(audio))
        return true;
    // A cache read that missed or was rejected may have left data in audio, so it is cleared
    // before the decoder runs.
    audio = DecodedAudio{};
    const auto started = std::chrono::steady_clock::now();
    const bool decoded = loader.decode(job.path, audio, error, loader.cancel);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    // Audio is stored only after a slow, uncancelled decode that produced usable audio.
    if (decoded && pcmCache && !loader.cancel &&
        static_cast<double>(elapsed.count()) * 1e-6 > kSlowDecodeMs && isUsable(audio))
        loader.cache->storePcm(job.key, audio);
    return decoded;
}

void CorpusLoader::Run::prepareJob(Job& job, DecodedAudio& audio)
{
    // The budget counts 16-bit PCM at 2 bytes per sample. Example: 10 s of 48 kHz stereo is 960000
    // samples, which is 1920000 bytes.
    const std::uint64_t bytes = audio.samples.size() * sizeof(std::int16_t);
    if (!reserve(bytes)) {
        job.skip = true;
        // fileBytes is passed so that progress still moves past a rejected file.
        setStatus(job.index, LoadStatus::Rejected, kOverBudgetMessage, false, job.fileBytes);
        return;
    }
    // Remembered so that fail can give the reservation back.
    job.reservedBytes = bytes;

    auto file = std::make_shared<CorpusFile>();
    file->path = job.path;
    file->key = job.key;
    file->sampleRate = audio.sampleRate;
    file->numChannels = audio.numChannels;
    file->numFrames = audio.numFrames;
    const AnalysisParams& params = loader.params;
    int storedRate = 0;
    int storedChannels = 0;
    // An entry is used only for the same source rate and the frame count this audio yields, so a
    // stale or foreign entry never gives a file an analysis that does not fit its audio.
    job.fromCache =
        useCache && loader.cache->load(job.key, params, file->analysis, storedRate, storedChannels) &&
        storedRate == audio.sampleRate && file->analysis.numFrames == expectedAnalysisFrames(audio, params);
    if (!job.fromCache) {
        // On a cache miss, the audio is mixed to mono and resampled, and the analysis is sized for
        // it. analysisSamples must stay alive until finishJob, because the chunks read it.
        const std::vector<float> mono = CorpusAnalyzer::toMono(audio);
        job.analysisSamples = CorpusAnalyzer::toAnalysisRate(
            mono.data(), static_cast<std::int64_t>(mono.size()), audio.sampleRate, params);
        file->analysis.allocate(
            CorpusAnalyzer::numFramesFor(static_cast<std::int64_t>(job.analysisSamples.size()), params),
            numSpecBinsFor(params), params.numMels);
    }
    file->pcm = CorpusFile::toInt16(audio.samples);
    job.file = std::move(file);
}

bool CorpusLoader::Run::reserve(std::uint64_t bytes)
{
    // Compare-and-swap, never add-then-undo: a file that does not fit must not, even for a moment,
    // take room that a file decoded at the same time would fit into.
    const std::uint64_t budget = options.ramBudgetBytes;
    std::uint64_t used = ramUsed.load();
    do {
        // Testing used > budget first keeps budget - used from underflowing when the baseline
        // alone is over budget. On a lost race, compare_exchange_weak reloads used and the test
        // runs again.
        if (used > budget || bytes > budget - used)
            return false;
    } while (!ramUsed.compare_exchange_weak(used, used + bytes));
    return true;
}

void CorpusLoader::Run::analyseChunk(const Chunk& chunk)
{
    Job& job = *chunk.job;
    // Once one chunk has thrown, later chunks of that job are skipped. Chunks already running may
    // still finish.
    if (loader.cancel || job.analysisFailed)
        return;
    try {
        // Each chunk gets its own analyzer, and the chunks of a job write disjoint frame ranges of
        // the same analysis.
        CorpusAnalyzer analyzer(loader.params);
        analyzer.analyzeFrames(job.analysisSamples.data(),
                               static_cast<std::int64_t>(job.analysisSamples.size()), chunk.firstFrame,
                               chunk.endFrame, job.file->analysis);
    } catch (...) {
        job.analysisFailed = true;
    }
}

void CorpusLoader::Run::finishJob(Job& job)
{
    if (job.skip)
        return;
    // A failed analysis is reported once, here, however many of its chunks threw.
    if (job.analysisFailed) {
        fail(job, kUndecodableMessage);
        return;
    }
    try {
        job.file->finalize(loader.params);
        // Only freshly computed analyses are written back; cache hits are not.
        if (!job.fromCache && useCache)
            loader.cache->store(job.key, loader.params, job.file->analysis, job.file->sampleRate,
                                job.file->numChannels);
    } catch (...) {
        fail(job, kUndecodableMessage);
        return;
    }
    // Frees the resampled audio. The move leaves job.file empty, so the result slot holds the only
    // reference the job gave up.
    job.analysisSamples = {};
    result[static_cast<std::size_t>(job.index)] = std::move(job.file);
    setStatus(job.index, LoadStatus::Done, "", job.fromCache, job.fileBytes);
}

void CorpusLoader::Run::fail(Job& job, const std::string& message)
{
    job.skip = true;
    // exchange zeroes reservedBytes, so a second fail on the same job returns nothing more.
    ramUsed -= std::exchange(job.reservedBytes, 0);
    job.file.reset();
    job.analysisSamples = {};
    setStatus(job.index, LoadStatus::Failed, message, false, job.fileBytes);
}

void CorpusLoader::Run::cancelUnfinished()
{
    std::lock_guard lock(mutex);
    for (const auto& job : jobs) {
        LoadStatus& status = statuses[static_cast<std::size_t>(job->index)];
        // Covers jobs never reached before a cancel and jobs a cancelled decode left in Loading.
        // This change does not call onStatus.
        if (status.state == LoadStatus::Pending || status.state == LoadStatus::Loading) {
            status.state = LoadStatus::Cancelled;
            status.message = kCancelledMessage;
        }
    }
}

void CorpusLoader::Run::applySizeLimit()
{
    // A cancelled load leaves the cache size untouched.
    if (useCache && !loader.cancel)
        loader.cache->enforceSizeLimit(options.cacheMaxBytes);
}

void CorpusLoader::Run::setLoading(int index)
{
    std::lock_guard lock(mutex);
    statuses[static_cast<std::size_t>(index)].state = LoadStatus::Loading;
}

void CorpusLoader::Run::setStatus(int index, LoadStatus::State state, const std::string& message,
                                  bool fromCache, std::uint64_t bytes)
{
    // The status is copied under the lock, so the callback runs outside it with a stable snapshot
    // and never blocks other threads' updates.
    LoadStatus copy;
    {
        std::lock_guard lock(mutex);
        LoadStatus& status = statuses[static_cast<std::size_t>(index)];
        status = {state, message, fromCache};
        copy = status;
    }
    // Grows by the source bytes of every new file that ends as done, failed or rejected.
    loader.bytesDone += bytes;
    if (loader.onStatus)
        loader.onStatus(index, copy);
}

CorpusLoader::CorpusLoader(ThreadPool& pool, CorpusCache* cache, DecodeFunction decode,
                           const AnalysisParams& params)
    : pool(pool), cache(cache), decode(std::move(decode)), params(params)
{
}

std::vector<std::shared_ptr<const CorpusFile>>
CorpusLoader::load(const std::vector<std::string>& paths,
                   const std::vector<std::shared_ptr<const CorpusFile>>& existing,
                   std::vector<LoadStatus>& statuses, const Options& options, std::uint64_t baselineBytes)
{
    // Raises busy for the length of the load and lowers it on any exit, including an exception.
    // progress reads it.
    struct BusyScope {
        std::atomic<bool>& flag;
        explicit BusyScope(std::atomic<bool>& f) : flag(f) { flag = true; }
        ~BusyScope() { flag = false; }
    } busyScope(busy);
    // Reset so that progress does not show the previous load's counts.
    bytesDone = 0;
    bytesTotal = 0;
    Run run(*this, options, statuses, paths.size());
    // Order matters: statuses and the budget baseline exist before any batch, the Cancelled marks
    // come after the last pass, and the cache is trimmed only at the end.
    run.collectJobs(paths, existing, baselineBytes);
    run.runBatches();
    run.cancelUnfinished();
    run.applySizeLimit();
    return run.takeResult();
}

double CorpusLoader::progress() const
{
    const std::uint64_t total = bytesTotal;
    // With nothing to load, progress reads 0 while a load runs (including before collectJobs sets
    // the total) and 1 when idle.
    if (total == 0)
        return busy ? 0.0 : 1.0;
    // Clamped so it never reports more than 1.
    return std::min(static_cast<double>(bytesDone) / static_cast<double>(total), 1.0);
}

} // namespace quorin
