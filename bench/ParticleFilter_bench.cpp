// Time of one particle-filter hop over a corpus of one hour (150000 frames at the system's analysis
// layout: 64 mel bands, 513 stored bins), median and 95th percentile, for 1000 and 10000
// particles, 5 and 16 voices, mel and linear columns, on one thread and on the engine pool of this
// machine, with the share of particles whose fit was computed. The hop budget is 24 ms per engine,
// of which the real-time worker may use 85 %. Also the share of distinct particles per hop at the
// factory presets' settings.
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
#include <iterator>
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
        for (int f = 0; f < kFiles; ++f) {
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
    double distinct = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        mixTarget(filter, t++, dim, target, column);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        filter.step(target.data(), dim, params, out);
        millis.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(out);
        distinct += static_cast<double>(filter.distinctParticles) / filter.numParticles;
    }
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
    state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
    state.counters["distinct_pct"] = 100.0 * distinct / static_cast<double>(millis.size());
    state.counters["threads"] = onPool ? enginePool().numThreads() + 1 : 1;
    state.SetLabel(useMel ? "mel" : "linear");
}

// The filter's settings of the factory presets (modulation left out).
struct PresetSettings {
    const char* name;
    int polyphony;
    int particles;
    float stickiness;
    float spectWeight;
    int variation;
    float ampWeight;
    bool oneShot;
    bool useMel;
};

constexpr PresetSettings kPresets[] = {
    {"Air and Hiss", 6, 1000, 0.95f, 15.0f, 3, 0.4f, false, true},
    {"Bass Shadow", 3, 1000, 0.95f, 20.0f, 3, 0.5f, false, true},
    {"Breathing Sticky", 5, 1000, 0.9f, 10.0f, 3, 0.5f, false, true},
    {"Default", 5, 1000, 0.95f, 10.0f, 3, 0.5f, false, true},
    {"Drum Replace", 3, 1000, 0.95f, 30.0f, 2, 0.2f, true, true},
    {"Dual Mono Wide", 5, 1000, 0.95f, 12.0f, 3, 0.5f, false, true},
    {"Dynamic Spect", 5, 1000, 0.95f, 5.0f, 3, 0.5f, false, true},
    {"Freeze", 5, 1000, 0.99f, 0.0f, 3, 0.5f, false, true},
    {"Glitch Quorin", 6, 2000, 0.6f, 60.0f, 8, 0.5f, false, true},
    {"Granular Cloud", 16, 1000, 0.9f, 8.0f, 4, 0.75f, false, true},
    {"Infinite Texture", 10, 1500, 0.995f, 2.0f, 3, 0.85f, false, true},
    {"Linear Precision", 5, 2000, 0.95f, 25.0f, 3, 0.5f, false, false},
    {"Long Sustain", 8, 1000, 0.99f, 6.0f, 3, 0.9f, false, true},
    {"Loose Drift", 5, 1000, 0.98f, 3.0f, 3, 0.6f, false, true},
    {"Percussive Chop", 2, 1000, 0.8f, 10.0f, 6, 0.05f, true, true},
    {"Quiet Wash", 12, 1000, 0.95f, 10.0f, 3, 0.5f, false, true},
    {"Random Walk", 5, 1000, 0.93f, 10.0f, 3, 0.5f, false, true},
    {"Rhythmic Gate", 5, 1000, 0.95f, 10.0f, 3, 0.5f, false, true},
    {"Smooth Pad", 8, 1000, 0.98f, 10.0f, 3, 0.9f, false, true},
    {"Sparse Grains", 1, 800, 0.9f, 10.0f, 8, 0.3f, false, true},
    {"Stutter", 5, 1000, 0.7f, 10.0f, 0, 0.5f, false, true},
    {"Tight Follow", 4, 3000, 0.95f, 80.0f, 1, 0.1f, false, true},
    {"Tremolo Mix", 5, 1000, 0.95f, 10.0f, 3, 0.5f, false, true},
    {"Vocal Choir", 12, 1000, 0.97f, 30.0f, 3, 0.7f, false, true},
    {"Wobble Filter", 5, 1000, 0.95f, 10.0f, 3, 0.5f, false, true},
};

// Share of the particles whose fit a hop computes (the others hold the same frames as an earlier
// particle and share its cost), over 200 hops after the warm-up, at one factory preset's settings.
void BM_DistinctShare(benchmark::State& state)
{
    const PresetSettings& preset = kPresets[state.range(0)];
    const HourCorpus& hour = hourCorpus();
    const int dim = preset.useMel ? hour.corpus->numMels : hour.corpus->numSpecBins;
    quorin::ParticleFilter filter(std::max(hour.corpus->numMels, hour.corpus->numSpecBins), &enginePool());
    filter.setCorpus(hour.corpus.get(), hour.enabled.get());
    quorin::EngineParams params;
    params.polyphony = preset.polyphony;
    params.particles = preset.particles;
    params.stickiness = preset.stickiness;
    params.spectWeight = preset.spectWeight;
    params.variation = preset.variation;
    params.ampWeight = preset.ampWeight;
    params.oneShot = preset.oneShot;
    params.useMel = preset.useMel;

    const int hops = quorin_bench::sized(200, 5);
    std::vector<float> target(dim);
    std::vector<float> column(dim);
    quorin::ChosenSet out;
    std::vector<double> shares;
    for (auto _ : state) {
        filter.reset();
        for (int t = 0; t < kWarmUpHops + hops; ++t) {
            mixTarget(filter, t, dim, target, column);
            filter.step(target.data(), dim, params, out);
            if (t >= kWarmUpHops)
                shares.push_back(100.0 * filter.distinctParticles / filter.numParticles);
        }
    }
    std::sort(shares.begin(), shares.end());
    double total = 0.0;
    for (double share : shares)
        total += share;
    state.counters["distinct_mean_pct"] = total / static_cast<double>(shares.size());
    state.counters["distinct_median_pct"] = shares[shares.size() / 2];
    state.counters["distinct_min_pct"] = shares.front();
    state.counters["distinct_max_pct"] = shares.back();
    state.SetLabel(preset.name);
}

BENCHMARK(BM_DistinctShare)
    ->DenseRange(0, std::size(kPresets) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// particles, voices, mel (1) or linear (0), pool (1) or one thread (0)
BENCHMARK(BM_Step)
    ->ArgNames({"particles", "voices", "mel", "pool"})
    ->ArgsProduct({{1000, 10000}, {5, 16}, {1, 0}, {0, 1}})
    ->Iterations(quorin_bench::sized(40, 3))
    ->Unit(benchmark::kMillisecond);

} // namespace
