// Time of one particle-filter hop over a corpus of one hour (150000 frames at the system's analysis
// layout: 64 mel bands, 513 stored bins), median and 95th percentile, for 1000 and 10000
// particles, 5 and 16 voices, mel and linear columns, on one thread and on the engine pool of this
// machine. The hop budget is 24 ms per engine, of which the real-time worker may use 85 %.
#include "BenchSmoke.h"
#include "analysis/Corpus.h"
#include "analysis/CorpusFile.h"
#include "analysis/EnabledSet.h"
#include "analysis/HalfFloat.h"
#include "analysis/ThreadPool.h"
#include "synthesis/ParticleFilter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kFramesPerFile = 500; // 12 s at the analysis hop of 24 ms
constexpr int kFiles = 300;         // 150000 frames, one hour
constexpr int kWarmUpHops = 5;

struct HourCorpus {
    std::shared_ptr<const quorin::Corpus> corpus;
    std::shared_ptr<const quorin::EnabledSet> enabled;
};

// Peaky random rows (squared uniforms over a floor), as spectra are; built once per process.
const HourCorpus& hourCorpus()
{
    static const HourCorpus instance = [] {
        const quorin::AnalysisParams params; // the system layout
        const int bins = quorin::numSpecBinsFor(params);
        const int mels = params.numMels;
        quorin::Rng rng(2024, 1);
        std::vector<std::shared_ptr<const quorin::CorpusFile>> files;
        for (int f = 0; f < quorin_bench::sized(kFiles, 4); ++f) {
            auto file = std::make_shared<quorin::CorpusFile>();
            file->sampleRate = params.sampleRate;
            file->numChannels = 1;
            file->numFrames = static_cast<std::int64_t>(kFramesPerFile) * params.hopSize;
            file->analysis.allocate(kFramesPerFile, bins, mels);
            for (float& v : file->analysis.mel) {
                const float u = rng.nextFloat();
                v = 0.01f + u * u;
            }
            for (std::uint16_t& h : file->analysis.spec) {
                const float u = rng.nextFloat();
                h = quorin::floatToHalf(0.01f + u * u);
            }
            file->finalize(params);
            files.push_back(std::move(file));
        }
        HourCorpus result;
        auto corpus = std::make_shared<const quorin::Corpus>(std::move(files), params);
        result.enabled = quorin::buildEnabledSet(*corpus, {}, {});
        result.corpus = std::move(corpus);
        return result;
    }();
    return instance;
}

// The engine pool's size rule: hardware threads - 1, between 1 and 7.
quorin::ThreadPool& enginePool()
{
    static quorin::ThreadPool pool(
        std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 1, 1, 7),
        quorin::ThreadPool::Priority::High);
    return pool;
}

// Input of hop t: three corpus voices playing on through their files, as a live input might.
void mixTarget(const quorin::ParticleFilter& filter, int t, int dim, std::vector<float>& target,
               std::vector<float>& column)
{
    std::fill(target.begin(), target.end(), 0.0f);
    const std::uint32_t starts[] = {1000, 52000, 131000};
    const float gains[] = {1.0f, 0.6f, 0.3f};
    for (int v = 0; v < 3; ++v) {
        filter.gatherColumn(starts[v] + static_cast<std::uint32_t>(t % (kFramesPerFile - 10)), column.data());
        for (int d = 0; d < dim; ++d)
            target[d] += gains[v] * column[d];
    }
}

void BM_Step(benchmark::State& state)
{
    const int particles = static_cast<int>(state.range(0));
    const int voices = static_cast<int>(state.range(1));
    const bool useMel = state.range(2) != 0;
    const bool onPool = state.range(3) != 0;
    const HourCorpus& hour = hourCorpus();
    const int dim = useMel ? hour.corpus->numMels : hour.corpus->numSpecBins;

    quorin::ParticleFilter filter(std::max(hour.corpus->numMels, hour.corpus->numSpecBins),
                                  onPool ? &enginePool() : nullptr);
    filter.setCorpus(hour.corpus.get(), hour.enabled.get());
    quorin::EngineParams params;
    params.particles = particles;
    params.polyphony = voices;
    params.useMel = useMel;
    filter.configure(params, dim);

    std::vector<float> target(dim);
    std::vector<float> column(dim);
    quorin::ChosenSet out;
    int t = 0;
    for (; t < kWarmUpHops; ++t) {
        mixTarget(filter, t, dim, target, column);
        filter.step(target.data(), dim, params, out);
    }
    std::vector<double> millis;
    millis.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        state.PauseTiming();
        mixTarget(filter, t++, dim, target, column);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        filter.step(target.data(), dim, params, out);
        millis.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(out);
    }
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
    state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
    state.counters["threads"] = onPool ? enginePool().numThreads() + 1 : 1;
    state.SetLabel(useMel ? "mel" : "linear");
}

// particles, voices, mel (1) or linear (0), pool (1) or one thread (0)
BENCHMARK(BM_Step)
    ->ArgNames({"particles", "voices", "mel", "pool"})
    ->ArgsProduct({{1000, 10000}, {5, 16}, {1, 0}, {0, 1}})
    ->Iterations(quorin_bench::sized(40, 3))
    ->Unit(benchmark::kMillisecond);

} // namespace
