// Whole corpus-map time for generated corpora of 1 minute, 1 hour and 10 hours on 1 thread,
// 2 threads and this machine's analysis pool; how long a cancel takes to return; and the exact
// t-SNE alone on the 1200 landmark rows of the one-hour map. With QUORIN_TSNE_EXPORT set to a
// folder, the t-SNE benchmark writes those landmark rows and its layout there as CSV for
// bench/tsne_compare.py, which runs scikit-learn's exact t-SNE on the same rows.
#include "BenchSmoke.h"
#include "analysis/Corpus.h"
#include "analysis/ThreadPool.h"
#include "map/ClusterFeatures.h"
#include "map/ClusterMap.h"
#include "map/Landmarks.h"
#include "map/Pca.h"
#include "map/Segmentation.h"
#include "map/Tsne.h"
#include "synthesis/Rng.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Every frame has this many mel values. Rows are stored frame after frame, so a file holds frames
// × 64 floats. hourLandmarks also passes this as the column count to the PCA.
constexpr int kBands = 64;
// 1 minute is 2500 frames, 60 minutes is 150 000 and 600 minutes is 1.5 million.
constexpr int kFramesPerMinute = 2500; // 16 kHz analysis, hop 384
// The 60-minute corpus splits into 150 000 / 750 = 200 files.
constexpr int kFileFrames = 750;       // 18-second files
constexpr int kTimbres = 24;

// Spectral envelope of a made-up instrument: a few resonances over a tilt.
std::vector<float> timbreEnvelope(quorin::Rng& rng)
{
    std::vector<float> envelope(kBands, 0.0f);
    // The tilt sets how fast the base level falls from low bands to high ones.
    const float tilt = rng.nextFloat() * 0.08f;
    for (int b = 0; b < kBands; ++b)
        envelope[static_cast<std::size_t>(b)] = 0.02f * std::exp(-tilt * static_cast<float>(b));
    // Three Gaussian bumps are added over the tilt. Each has a random centre scaled to the band
    // count and a width of 1 band plus a random share of 6.
    for (int peak = 0; peak < 3; ++peak) {
        const float centre = rng.nextFloat() * kBands;
        const float width = 1.0f + rng.nextFloat() * 6.0f;
        for (int b = 0; b < kBands; ++b) {
            const float d = (static_cast<float>(b) - centre) / width;
            envelope[static_cast<std::size_t>(b)] += std::exp(-0.5f * d * d);
        }
    }
    return envelope;
}

// Files of recurring instruments playing notes that decay, with frame-to-frame noise.
std::shared_ptr<const quorin::Corpus> makeCorpus(int minutes)
{
    // The seed depends only on the minute count and a fixed second argument, so corpora of
    // different lengths draw different material.
    quorin::Rng rng(static_cast<std::uint64_t>(minutes), 31);
    // 24 envelopes are shared by all files, so the same instruments recur across the corpus and
    // give the map something to group.
    std::vector<std::vector<float>> timbres;
    for (int t = 0; t < kTimbres; ++t)
        timbres.push_back(timbreEnvelope(rng));
    std::vector<std::shared_ptr<const quorin::CorpusFile>> files;
    // A smoke run makes seconds of the minutes.
    const int framesPerMinute = quorin_bench::sized(kFramesPerMinute, kFramesPerMinute / 60);
    // Each pass makes one file of at most kFileFrames frames, and the last file takes the
    // remainder. For 1 minute (2500 frames) that gives 750, 750, 750 and 250. The 64-bit count
    // keeps minutes × frames from overflowing for large arguments.
    for (std::int64_t left = static_cast<std::int64_t>(minutes) * framesPerMinute; left > 0;
         left -= kFileFrames) {
        auto file = std::make_shared<quorin::CorpusFile>();
        const int frames = static_cast<int>(std::min<std::int64_t>(left, kFileFrames));
        const std::vector<float>& timbre = timbres[rng.indexBelow(kTimbres)];
        // The gain spreads files over decades of level: a draw of 0 gives 10^-2 = 0.01, and a draw
        // of 0.5 gives 10^-0.5 ≈ 0.32.
        const float gain = std::pow(10.0f, rng.nextFloat() * 3.0f - 2.0f);
        file->analysis.numFrames = frames;
        file->analysis.mel.resize(static_cast<std::size_t>(frames) * kBands);
        float* out = file->analysis.mel.data();
        for (int f = 0; f < frames; ++f) {
            // f % 40 restarts a note every 40 frames. Within a note the level falls from gain to
            // gain × e^-3.9 ≈ 0.02 × gain at frame 39.
            const float level = gain * std::exp(-static_cast<float>(f % 40) * 0.1f);
            for (int b = 0; b < kBands; ++b)
                *out++ = level * timbre[static_cast<std::size_t>(b)] * (0.5f + rng.nextFloat());
        }
        files.push_back(std::move(file));
    }
    return std::make_shared<const quorin::Corpus>(std::move(files), quorin::AnalysisParams{});
}

const quorin::Corpus& corpusOf(int minutes)
{
    // The static map builds each corpus on first request and keeps it for the program's life.
    // Every benchmark and argument asking for the same minutes shares one build, and its
    // generation time falls outside the timed loops.
    static std::map<int, std::shared_ptr<const quorin::Corpus>> made;
    auto& corpus = made[minutes];
    if (!corpus)
        corpus = makeCorpus(minutes);
    return *corpus;
}

// threads counts the caller: 1 runs without a pool, 0 means this machine's analysis pool.
std::unique_ptr<quorin::ThreadPool> poolFor(int threads)
{
    // For example, threads = 2 gives one worker beside the caller, and threads = 1 gives zero
    // workers and so no pool.
    const int workers = threads == 0 ? quorin::ThreadPool::defaultAnalysisThreads() : threads - 1;
    if (workers < 1)
        return nullptr;
    return std::make_unique<quorin::ThreadPool>(workers, quorin::ThreadPool::Priority::Normal);
}

int threadsUsed(const quorin::ThreadPool* pool)
{
    // This is the count reported in the counters: the pool's workers plus the calling thread, or 1
    // without a pool.
    return pool == nullptr ? 1 : pool->numThreads() + 1;
}

void BM_ClusterMap(benchmark::State& state)
{
    const quorin::Corpus& corpus = corpusOf(static_cast<int>(state.range(0)));
    const auto pool = poolFor(static_cast<int>(state.range(1)));
    const quorin::ClusterMapOptions options;
    std::size_t clusters = 0;
    for (auto _ : state) {
        // A null cancel pointer runs the map to completion.
        const quorin::ClusterMap map = quorin::computeClusterMap(corpus, pool.get(), options, nullptr);
        clusters = map.clusters.size();
        benchmark::DoNotOptimize(map.clusters.data());
    }
    state.counters["frames"] = static_cast<double>(corpus.frames.size());
    state.counters["clusters"] = static_cast<double>(clusters);
    // This reads the thread count from the pool actually made, so the machine-pool case (argument
    // 0) reports its real size.
    state.counters["threads"] = threadsUsed(pool.get());
}
// Nine runs in all: three corpus sizes × one thread, two threads and the machine pool. Process CPU
// time includes the pool workers' time.
BENCHMARK(BM_ClusterMap)
    ->ArgNames({"minutes", "threads"})
    ->ArgsProduct({{1, 60, 600}, {1, 2, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Time from setting the cancel flag to computeClusterMap's return, the flag being set a given
// number of milliseconds after the computation started.
void BM_CancelLatency(benchmark::State& state)
{
    const quorin::Corpus& corpus = corpusOf(static_cast<int>(state.range(0)));
    const auto delay = std::chrono::milliseconds(state.range(1));
    const auto pool = poolFor(0);
    const quorin::ClusterMapOptions options;
    double worst = 0.0;
    int finishedFirst = 0;
    for (auto _ : state) {
        // Each iteration gets a fresh flag, so one cancel never leaks into the next computation.
        std::atomic<bool> cancel{false};
        Clock::time_point returned;
        bool empty = false;
        std::thread worker([&] {
            // A map with no clusters is taken as a cancelled run. A non-empty one finished before
            // the flag took effect and is counted in finished_before_cancel.
            empty = quorin::computeClusterMap(corpus, pool.get(), options, &cancel).clusters.empty();
            returned = Clock::now();
        });
        std::this_thread::sleep_for(delay);
        const Clock::time_point cancelled = Clock::now();
        cancel.store(true);
        worker.join();
        finishedFirst += empty ? 0 : 1;
        // If the computation returned before the flag was set, the difference is negative and is
        // clamped to zero latency.
        const double seconds = std::max(0.0, std::chrono::duration<double>(returned - cancelled).count());
        worst = std::max(worst, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["finished_before_cancel"] = finishedFirst;
}
BENCHMARK(BM_CancelLatency)
    ->ArgNames({"minutes", "cancel_after_ms"})
    ->Args({60, 2})
    ->Args({60, 30})
    ->Args({60, 150})
    ->Args({600, 50})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The projected landmark rows of the one-hour map, as its embedding sees them.
const std::vector<float>& hourLandmarks(std::int32_t& count, std::int32_t& dims)
{
    // These statics are filled on the first call and returned on later calls, so repeated t-SNE
    // runs reuse one set of rows.
    static std::vector<float> rows;
    static std::int32_t landmarks = 0;
    static std::int32_t components = 0;
    if (rows.empty()) {
        const quorin::Corpus& corpus = corpusOf(60);
        const quorin::ClusterMapOptions options;
        // This repeats the map's stages up to the embedding: segment the corpus, describe each
        // cluster as a kBands-wide row, fit and apply the PCA, then pick landmark rows.
        const quorin::ClusterMap segments = quorin::segmentCorpus(corpus, options);
        const quorin::ClusterFeatures features =
            quorin::describeClusters(corpus, segments.clusters, nullptr, nullptr);
        const auto clusters = static_cast<std::int32_t>(segments.clusters.size());
        const quorin::Pca pca = quorin::fitPca(features.rows, clusters, kBands, options.embedding.pcaDims,
                                               options.embedding.seed);
        const std::vector<float> projected =
            quorin::projectRows(features.rows, clusters, pca, nullptr, nullptr);
        landmarks = quorin::landmarkCount(options.embedding.maxPoints, clusters);
        components = pca.comps;
        // The rows are landmarks × components floats, and count and dims are handed back to the
        // caller.
        rows = quorin::landmarkRows(projected, clusters, landmarks, components);
    }
    count = landmarks;
    dims = components;
    return rows;
}

void writeCsv(const std::string& path, const std::vector<float>& values, std::size_t width)
{
    std::ofstream out(path);
    // Nine significant digits are enough to read each float back exactly.
    out.precision(9);
    for (std::size_t i = 0; i < values.size(); ++i)
        out << values[i] << ((i + 1) % width == 0 ? '\n' : ',');
}

void BM_TsneLandmarks(benchmark::State& state)
{
    std::int32_t count = 0;
    std::int32_t dims = 0;
    const std::vector<float>& rows = hourLandmarks(count, dims);
    const auto pool = poolFor(static_cast<int>(state.range(0)));
    const quorin::EmbeddingOptions embedding;
    // Perplexity, iterations and seed come from the default embedding options, the ones the map
    // itself uses.
    const quorin::TsneSettings settings{embedding.perplexity, embedding.iterations, embedding.seed};
    std::vector<float> x;
    std::vector<float> y;
    for (auto _ : state)
        quorin::tsne(rows, count, dims, settings, pool.get(), nullptr, x, y);
    state.counters["landmarks"] = count;
    state.counters["threads"] = threadsUsed(pool.get());
    // The export runs after the timing loop, so writing the files is not timed. The layout is
    // whatever x and y hold after the last iteration.
    if (const char* folder = std::getenv("QUORIN_TSNE_EXPORT")) {
        writeCsv(std::string(folder) + "/landmarks.csv", rows, static_cast<std::size_t>(dims));
        std::vector<float> layout;
        // x and y are interleaved into pairs, so each CSV line is one landmark's position.
        for (std::size_t i = 0; i < x.size(); ++i) {
            layout.push_back(x[i]);
            layout.push_back(y[i]);
        }
        writeCsv(std::string(folder) + "/layout.csv", layout, 2);
    }
}
// The embedding is timed on one thread (1) and on this machine's analysis pool (0).
BENCHMARK(BM_TsneLandmarks)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
