// Whether a bounce of one session gives one result whatever a DAW sends before its audio: the built
// VST3 bundle hosted through the framework's VST3 hosting, bounced as a DAW exports (prepared in real
// time, the session restored, a lead, then one second of changing tones offline, 48 kHz stereo,
// 512-sample blocks) over and over with a different lead each time:
//   BM_DistinctBounces/<bundle>/silence: offline silence of 0 to 4096 samples before the audio, in
//     steps of 128 (the transport stopped until the audio);
//   BM_DistinctBounces/<bundle>/real_time_blocks: 0 to 12 silent real-time blocks, each of which
//     shortens twelve blocks of offline silence by one, as a DAW that runs part of its pre-roll in
//     real time.
// Reports the bounces and how many different results (of the audio's stretch) they gave; 1 is the
// goal. With QUORIN_BENCH_BASELINE_BUNDLE naming another build's bundle, it bounces that one too, in
// the same run. The data folder and the four generated sample files stay in <build>/bench/bounce-home.
// A smoke run (see BenchSmoke.h) bounces three times per case in a folder of its own.
#include "BenchedBundles.h"
#include "PluginBundle.h"
#include "ProcessorBench.h"
#include "SessionBounce.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <set>
#include <vector>

namespace {

using quorin_bench::sized;
using quorin_test::Lead;

constexpr int kAudioSamples = 48000;
constexpr int kLongestSilence = 4096;
constexpr int kSilenceStep = 128;
constexpr int kMostRealTimeBlocks = 12;

juce::File bounceHome()
{
    return juce::File(QUORIN_BENCH_HOME)
        .getSiblingFile(quorin_bench::smokeRun() ? "bounce-smoke-home" : "bounce-home");
}

std::vector<Lead> leads(bool realTimeBlocks)
{
    std::vector<Lead> list;
    const int count = realTimeBlocks ? kMostRealTimeBlocks + 1 : kLongestSilence / kSilenceStep + 1;
    for (int i = 0; i < sized(count, 3); ++i) {
        if (realTimeBlocks)
            list.push_back({"", i, false, (kMostRealTimeBlocks - i) * quorin_test::kBounceBlock});
        else
            list.push_back({"", 0, false, i * kSilenceStep});
    }
    return list;
}

void BM_DistinctBounces(benchmark::State& state, juce::File bundle, bool realTimeBlocks, const char* settings)
{
    setenv("HOME", bounceHome().getFullPathName().toRawUTF8(), 1);
    juce::StringArray paths;
    for (const auto& path : quorin_test::writeToneFiles(bounceHome().getChildFile("samples"), 4, 3.0))
        paths.add(path);
    juce::String error;
    auto instance =
        quorin_test::loadPlugin(quorin_test::kBounceRate, quorin_test::kBounceBlock, error, bundle);
    if (instance == nullptr || paths.size() != 4) {
        quorin_bench::fail(state, "no plug-in or no samples: " + error);
        return;
    }
    const auto session = quorin_test::sessionWithSamples(paths, settings);
    std::set<std::vector<float>> results;
    int bounces = 0;
    for (auto _ : state) {
        for (const auto& lead : leads(realTimeBlocks)) {
            const auto output = quorin_test::bounceAfter(*instance, session, lead, kAudioSamples);
            results.emplace(output.begin() + lead.silence * 2, output.end());
            ++bounces;
        }
    }
    state.counters["bounces"] = bounces;
    state.counters["distinct_results"] = static_cast<double>(results.size());
}

} // namespace

int main(int argc, char** argv)
{
    using namespace quorin_bench;
    return runBenchmarks(argc, argv, [] {
        // The default settings after silences and after real-time blocks, and modulated settings after
        // silences, whose blocks then fall differently on the audio.
        struct Variant {
            const char* name;
            bool realTimeBlocks;
            const char* settings;
        };
        const Variant variants[] = {{"/silence", false, ""},
                                    {"/real_time_blocks", true, ""},
                                    {"/modulated_silence", false, quorin_test::kModulatedSettings}};
        for (const auto& [name, bundle] : benchedBundles())
            for (const auto& variant : variants)
                benchmark::RegisterBenchmark(
                    (juce::String("BM_DistinctBounces/") + name + variant.name).toRawUTF8(),
                    BM_DistinctBounces, bundle, variant.realTimeBlocks, variant.settings)
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
    });
}
