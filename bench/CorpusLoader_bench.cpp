// One hour of 44.1 kHz stereo WAV in 200 files, loaded cold (decode + analysis) and warm (analysis
// from the cache) through the real decoder, on the analysis pool of this machine and on 2 threads;
// the warm load's read throughput is set against a raw fread of the same bytes.
#include "analysis/CorpusLoader.h"
#include "analysis/SndfileDecoder.h"
#include "analysis/WavWriter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numbers>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 200;
constexpr int kRate = 44100;
constexpr int kSecondsPerFile = 3600 / kFiles;

// The generated material and its cache folder, made once per run and removed at exit.
class Material {
public:
    Material()
    {
        root = fs::temp_directory_path() / ("quorin-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(root / "audio");
        const std::int64_t frames = static_cast<std::int64_t>(kSecondsPerFile) * kRate;
        std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
        for (int f = 0; f < kFiles; ++f) {
            // A tone of its own per file, with noise, so spectra and quiet flags are not trivial.
            const double hz = 110.0 * std::pow(2.0, f / 24.0);
            for (std::int64_t i = 0; i < frames; ++i) {
                const auto tone = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * hz * i / kRate));
                samples[2 * i] = tone + noise(rng);
                samples[2 * i + 1] = 0.5f * tone + noise(rng);
            }
            paths.push_back((root / "audio" / ("take" + std::to_string(f) + ".wav")).string());
            quorin::writeWav16(paths.back(), samples.data(), 2, frames, kRate);
            sourceBytes += fs::file_size(paths.back());
        }
        cache = std::make_unique<quorin::CorpusCache>((root / "cache").string());
    }
    ~Material()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    std::uint64_t entryBytes() const { return cache->totalBytes(); }

    fs::path root;
    std::vector<std::string> paths;
    std::uint64_t sourceBytes = 0;
    std::unique_ptr<quorin::CorpusCache> cache;
};

Material& material()
{
    static Material m;
    return m;
}

// Pool workers for a benchmark argument: 0 means the analysis pool of this machine, otherwise
// the total thread count (the calling thread takes part in every loop).
int workersFor(std::int64_t threads)
{
    return threads == 0 ? quorin::ThreadPool::defaultAnalysisThreads() : static_cast<int>(threads) - 1;
}

void loadOnce(quorin::ThreadPool& pool, benchmark::State& state)
{
    Material& m = material();
    quorin::CorpusLoader loader(pool, m.cache.get(), quorin::decodeWithSndfile, quorin::AnalysisParams{});
    std::vector<quorin::LoadStatus> statuses;
    const auto files = loader.load(m.paths, {}, statuses, {}, 0);
    for (const auto& status : statuses)
        if (status.state != quorin::LoadStatus::Done)
            state.SkipWithError("a file did not load");
    benchmark::DoNotOptimize(files.data());
}

void ColdLoad(benchmark::State& state)
{
    quorin::ThreadPool pool(workersFor(state.range(0)), quorin::ThreadPool::Priority::Normal);
    for (auto _ : state) {
        state.PauseTiming();
        material().cache->clear();
        state.ResumeTiming();
        loadOnce(pool, state);
    }
    state.counters["threads"] = workersFor(state.range(0)) + 1;
    state.counters["audio_s"] = 3600;
}

void WarmLoad(benchmark::State& state)
{
    quorin::ThreadPool pool(workersFor(state.range(0)), quorin::ThreadPool::Priority::Normal);
    loadOnce(pool, state); // fills the cache
    for (auto _ : state)
        loadOnce(pool, state);
    state.counters["threads"] = workersFor(state.range(0)) + 1;
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(material().sourceBytes + material().entryBytes()));
}

// The bytes a warm load reads (sources and analysis entries), read with fread on the same threads.
void RawFread(benchmark::State& state)
{
    quorin::ThreadPool pool(workersFor(state.range(0)), quorin::ThreadPool::Priority::Normal);
    Material& m = material();
    std::vector<std::string> files = m.paths;
    for (const auto& entry : fs::directory_iterator(m.cache->folder))
        files.push_back(entry.path().string());
    std::uint64_t total = 0;
    for (auto _ : state) {
        std::atomic<std::uint64_t> read{0};
        pool.parallelFor(static_cast<int>(files.size()), [&](int i) {
            std::FILE* f = std::fopen(files[static_cast<std::size_t>(i)].c_str(), "rb");
            if (f == nullptr)
                return;
            std::vector<char> buffer(1 << 20);
            std::size_t n = 0;
            while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0)
                read += n;
            std::fclose(f);
        });
        total += read;
    }
    state.counters["threads"] = workersFor(state.range(0)) + 1;
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

// Argument 0: the analysis pool of this machine; 2: two threads.
BENCHMARK(ColdLoad)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(WarmLoad)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(RawFread)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
