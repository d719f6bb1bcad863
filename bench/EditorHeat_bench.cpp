// The part of the editor's timer that grows with the particle count: every sixth tick (96 ms) it
// copies engine 0's particle snapshot, sums the particles' weights on the map's dots, picks the
// heaviest for the page's "heat" list and writes that list as JSON text (to tell it from the last one
// sent). Measured at 1000 and 10000 particles with 5 and 16 voices, over a corpus of about 31,000
// frames (the size of a 1500-dot map's corpus) cut into 1500 dots, with the particles the engine's
// own filter placed over a changing input. "message_thread_pct" is one heat tick's processor time
// as a share of the 96 ms between two of them: what this work costs the message thread, in percent
// of a core, while audio plays.
#include "BenchSmoke.h"
#include "ToneCorpus.h"
#include "analysis/EnabledSet.h"
#include "editor/MapDots.h"
#include "map/ClusterMap.h"
#include "synthesis/Engine.h"
#include "synthesis/ParticleSnapshot.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kHostRate = 48000;
constexpr int kBlock = 512;
constexpr std::uint32_t kDots = 1500;
constexpr double kHeatTickSeconds = 0.096;

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The corpus cut into kDots runs of consecutive frames: where the dots lie does not change the work.
quorin::ClusterMap runsMap(const quorin::Corpus& corpus)
{
    quorin::ClusterMap map;
    const auto frames = static_cast<std::uint32_t>(corpus.frames.size());
    const std::uint32_t dots = std::min(kDots, frames);
    map.frameCluster.resize(frames);
    for (std::uint32_t d = 0; d < dots; ++d) {
        quorin::ClusterMap::Cluster cluster;
        cluster.firstFrame = static_cast<std::uint32_t>(std::uint64_t{frames} * d / dots);
        const auto end = static_cast<std::uint32_t>(std::uint64_t{frames} * (d + 1) / dots);
        cluster.frameCount = end - cluster.firstFrame;
        std::fill(map.frameCluster.begin() + cluster.firstFrame, map.frameCluster.begin() + end, d);
        map.clusters.push_back(cluster);
    }
    return map;
}

void BM_HeatTick(benchmark::State& state)
{
    static const auto corpus =
        quorin_bench::toneCorpus(quorin_bench::sized(16, 2), quorin_bench::sized(12.0, 1.0));
    const quorin::ClusterMap map = runsMap(*corpus);

    quorin::Engine engine;
    quorin::Engine::Config config;
    config.hostSampleRate = kHostRate;
    config.maxBlockSize = kBlock;
    engine.prepare(config);
    engine.setCorpus(corpus, quorin::buildEnabledSet(*corpus, {}, {}));
    engine.particles = static_cast<int>(state.range(0));
    engine.polyphony = static_cast<int>(state.range(1));
    engine.autoThrottle = false;
    // A second of input, so the snapshot holds the population the filter made of it.
    const std::vector<float> input = quorin_bench::changingTones(kHostRate, quorin_bench::sized(1.0, 0.2), 7);
    std::vector<float> left(kBlock), right(kBlock);
    float* out[] = {left.data(), right.data()};
    for (std::size_t at = 0; at + kBlock <= input.size(); at += kBlock)
        engine.processOffline(input.data() + at, out, kBlock);

    quorin::ParticleSnapshot snapshot;
    std::vector<float> clusterHeat;
    std::vector<std::int32_t> order;
    int listed = 0;
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state) {
        if (!engine.copyParticleSnapshot(snapshot)) {
            state.SkipWithError("no particle snapshot");
            return;
        }
        const juce::var heat = quorin_plugin::heatList(snapshot, map, clusterHeat, order);
        const juce::String text = juce::JSON::toString(heat, true);
        benchmark::DoNotOptimize(text.getCharPointer().getAddress());
        listed = heat.size();
    }
    const double perTick = (threadCpuSeconds() - cpuStart) / static_cast<double>(state.iterations());
    state.counters["message_thread_pct"] = 100.0 * perTick / kHeatTickSeconds;
    state.counters["heat_dots"] = listed;
    state.counters["dots"] = static_cast<double>(map.clusters.size());
}

// particles, voices
BENCHMARK(BM_HeatTick)
    ->ArgNames({"particles", "voices"})
    ->ArgsProduct({{1000, 10000}, {5, 16}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
