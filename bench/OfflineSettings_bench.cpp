// Offline renders that meet changes of "Stereo Link" and "Internal Block Size": the built VST3 bundle
// hosted through the framework's VST3 hosting at 48 kHz stereo in 512-sample blocks, over a corpus of
// generated files, rendering changing tones as fast as it can. Two ways the host changes the settings:
// - between blocks, on the rendering thread, in turn: "Stereo Link" through its parameter, "Internal
//   Block Size" through its parameter, and both at once by restoring a state;
// - while blocks render: the host's message thread restores a state with both settings changed (and
//   then one with the defaults again) every 100 ms while another thread renders for longer.
//
// Reports, in milliseconds of wall time, the longest block at a change (between blocks: the block that
// meets it and the next one; while blocks render: any block) and the longest of the other blocks (between
// blocks only); the first block, which waits for the samples to load, is left out. Also how many changes
// the render met, the machine's processor count and its load average over the last minute at the end.
// With QUORIN_BENCH_BASELINE_BUNDLE naming another build's bundle it measures that one too, in the same
// run. A smoke run (see BenchSmoke.h) renders for a short while.
#include "BenchSmoke.h"
#include "MessageLoop.h"
#include "PluginBundle.h"
#include "TempHome.h"
#include "ToneFiles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using quorin_bench::sized;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// Changes in a render, one every kBlocksBetweenChanges blocks after the first.
const int kChanges = sized(9, 3);
constexpr int kBlocksBetweenChanges = 60;
// Blocks of a render with changes between blocks, and of one that restores run into (about 40 restores).
const int kBlocks = (kChanges + 1) * kBlocksBetweenChanges;
const int kBlocksWhileRestoring = sized(4000, 200);

// Set when a run could not measure; the program then fails.
bool measurementFailed = false;

enum class ChangeKind { linkParameter, internalBlockParameter, bothByState };

struct Session {
    juce::StringArray paths;
    // The sample list with the default settings, and with both settings changed.
    juce::MemoryBlock defaults, otherSettings;
};

struct Figures {
    double changeMaxMs = 0.0;
    double otherMaxMs = 0.0;
};

juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName(64) == name)
            return parameter;
    return nullptr;
}

// The host's change number `index` between two blocks, each a change from the settings before it:
// "Stereo Link" off, then on again in the next round; "Internal Block Size" 4096; a state with both
// changed (dual mono at 1024), then one with the defaults in the next round.
void applyChange(juce::AudioPluginInstance& instance, const Session& session, int index)
{
    const bool firstRound = (index / 3) % 2 == 0;
    switch (static_cast<ChangeKind>(index % 3)) {
    case ChangeKind::linkParameter:
        parameterNamed(instance, "Stereo Link")->setValueNotifyingHost(firstRound ? 0.0f : 1.0f);
        break;
    case ChangeKind::internalBlockParameter:
        parameterNamed(instance, "Internal Block Size")->setValueNotifyingHost(1.0f);
        break;
    case ChangeKind::bothByState: {
        const auto& state = firstRound ? session.otherSettings : session.defaults;
        instance.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        break;
    }
    }
}

// One offline render on the calling thread, with its changes between blocks when asked; the wall time
// of each block.
std::vector<double> renderWithChanges(juce::AudioPluginInstance& instance, const Session& session,
                                      bool changeBetweenBlocks)
{
    const int blocks = changeBetweenBlocks ? kBlocks : kBlocksWhileRestoring;
    instance.setNonRealtime(true);
    instance.prepareToPlay(kRate, kBlock);
    instance.setStateInformation(session.defaults.getData(), static_cast<int>(session.defaults.getSize()));
    const auto tones = quorin_test::changingStereoTones(static_cast<int>(kRate), blocks * kBlock / kRate, 11);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    std::vector<double> blockMillis;
    for (int b = 0; b < blocks; ++b) {
        if (changeBetweenBlocks && b > 0 && b % kBlocksBetweenChanges == 0)
            applyChange(instance, session, b / kBlocksBetweenChanges - 1);
        for (int i = 0; i < kBlock; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample(c, i, tones[static_cast<std::size_t>((b * kBlock + i) * 2 + c)]);
        const auto before = std::chrono::steady_clock::now();
        instance.processBlock(buffer, midi);
        blockMillis.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    instance.releaseResources();
    return blockMillis;
}

Figures figuresOf(const std::vector<double>& blockMillis, bool duringBlocks)
{
    Figures figures;
    for (std::size_t b = 1; b < blockMillis.size(); ++b) {
        const bool atChange = duringBlocks || (b % kBlocksBetweenChanges <= 1 && b >= kBlocksBetweenChanges);
        double& longest = atChange ? figures.changeMaxMs : figures.otherMaxMs;
        longest = std::max(longest, blockMillis[b]);
    }
    return figures;
}

// Renders on a thread of its own while this thread, the host's message thread, restores the two states
// in turn every 100 ms; the wall time of each block, and the restores.
std::vector<double> renderWhileRestoring(juce::AudioPluginInstance& instance, const Session& session,
                                         int& restores)
{
    std::atomic<bool> done{false};
    std::vector<double> blockMillis;
    std::thread host([&] {
        blockMillis = renderWithChanges(instance, session, false);
        done.store(true);
    });
    for (restores = 0; !quorin_test::pumpMessagesUntil([&] { return done.load(); }, 100); ++restores) {
        const auto& state = restores % 2 == 0 ? session.otherSettings : session.defaults;
        instance.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    }
    host.join();
    return blockMillis;
}

void BM_OfflineSettingsChange(benchmark::State& state, juce::File bundle, bool duringBlocks,
                              const Session* session)
{
    juce::String error;
    auto instance = quorin_test::loadPlugin(kRate, kBlock, error, bundle);
    if (instance == nullptr || parameterNamed(*instance, "Stereo Link") == nullptr ||
        parameterNamed(*instance, "Internal Block Size") == nullptr) {
        measurementFailed = true;
        state.SkipWithError(("no usable plug-in: " + error).toRawUTF8());
        return;
    }
    std::vector<double> blockMillis;
    int changes = kChanges;
    for (auto _ : state)
        blockMillis = duringBlocks ? renderWhileRestoring(*instance, *session, changes)
                                   : renderWithChanges(*instance, *session, true);
    quorin_test::pumpMessages(300);
    instance.reset();
    const Figures figures = figuresOf(blockMillis, duringBlocks);
    double load[1] = {0.0};
    getloadavg(load, 1);
    state.counters["change_block_max_ms"] = figures.changeMaxMs;
    if (!duringBlocks)
        state.counters["other_block_max_ms"] = figures.otherMaxMs;
    state.counters["changes"] = changes;
    state.counters["nproc"] = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
    state.counters["load_1min"] = load[0];
}

} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    const quorin_test::TempHome home;
    Session session;
    for (const auto& file :
         quorin_test::writeToneFiles(home.folder().getChildFile("samples"), sized(6, 2), sized(8.0, 1.0)))
        session.paths.add(file);
    session.defaults = quorin_test::sessionWithSamples(session.paths);
    session.otherSettings = quorin_test::sessionWithSamples(
        session.paths,
        R"(<QuorinParams><PARAM id="stereoLink" value="0"/><PARAM id="internalBlock" value="0"/><ModRouting/></QuorinParams>)");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::vector<std::pair<const char*, juce::File>> bundles{{"this_build", quorin_test::pluginBundle()}};
    if (const char* baseline = std::getenv("QUORIN_BENCH_BASELINE_BUNDLE"))
        bundles.emplace_back("baseline", juce::File(baseline));
    for (const auto& [name, bundle] : bundles)
        for (const bool duringBlocks : {false, true})
            benchmark::RegisterBenchmark(
                (juce::String("BM_OfflineSettingsChange/") + name +
                 (duringBlocks ? "/restores_while_blocks_render" : "/between_blocks"))
                    .toRawUTF8(),
                BM_OfflineSettingsChange, bundle, duringBlocks, &session)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return measurementFailed ? 1 : 0;
}
