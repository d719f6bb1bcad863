// Several instances of the plug-in in one process, as a session with several tracks has them: the
// processors hosted directly (so their engines' counters can be read), each prepared at the defaults
// for 48 kHz stereo and 512-sample blocks and given the one-hour corpus of ProcessorBench.h as a host
// restores a session.
//
// BM_InstancesAtDefaults: one real-time host thread calls every instance's audio callback in turn,
// block by block at real-time pace for 60 s (after 5 s of warming up). Reports the late hops (blocks
// in which an engine's output was not ready when the host took it, summed over the instances; a late
// hop is heard as a gap), the host thread's time for all instances per block, and the CPU of the
// whole process as a share of one core, in all and per instance (and of the workers alone). It also reports
// how far behind its schedule the host thread itself fell ("host_behind_max_ms", and the blocks it began more
// than 10 ms late): a host thread held off the processor (by a busy or virtual machine) then catches up in a
// burst, which no plug-in can follow, so late hops beside a large figure there are the machine's, not the
// plug-in's.
//
// BM_ThreadsOfPreparedInstances: the threads that 1, 4 and 20 prepared instances (without samples)
// add to the process.
#include "ProcessorBench.h"
#include "SampleSession.h"

#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace quorin_bench;
using quorin_plugin::QuorinProcessor;
using Instances = std::vector<std::unique_ptr<QuorinProcessor>>;

constexpr double kFarBehindMillis = 10.0;

// Prepared instances, each given the samples (none for an empty list).
Instances prepareInstances(int count, const juce::StringArray& samples)
{
    const juce::MemoryBlock state = quorin_test::pluginStateWithSamples(samples);
    Instances instances;
    for (int i = 0; i < count; ++i) {
        instances.push_back(std::make_unique<QuorinProcessor>());
        instances.back()->prepareToPlay(kHostRate, kBlock);
        if (!samples.isEmpty())
            instances.back()->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    }
    return instances;
}

// Waits until every instance's engines hold the whole corpus, then until the loading threads and the
// analysis pool (the maps) have gone quiet.
bool waitForCorpora(const Instances& instances, int files, double timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (const auto& instance : instances) {
        for (;;) {
            const auto corpus = instance->engineSwap()[0].currentCorpus();
            if (corpus != nullptr && static_cast<int>(corpus->files.size()) == files)
                break;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return waitUntilQuiet(deadline);
}

// Blocks in which an engine of the instances had output missing.
std::int64_t lateHops(const Instances& instances)
{
    std::int64_t late = 0;
    for (const auto& instance : instances)
        for (const auto& engine : instance->engineSwap().active().engines)
            late += engine.underruns.load();
    return late;
}

void BM_InstancesAtDefaults(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    setenv("HOME", benchHome().getFullPathName().toRawUTF8(), 1);
    const Instances instances = prepareInstances(count, corpusFiles());
    if (!waitForCorpora(instances, kFiles, sized(3600.0, 120.0))) {
        fail(state, "the instances did not load the corpus");
        return;
    }

    const auto tones = quorin_test::changingTones(static_cast<int>(kHostRate), 10.0, 7);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    const double blockSeconds = kBlock / kHostRate;
    std::vector<double> blockMillis;
    const bool realtime = makeThisThreadRealtime();
    double cpu = 0.0, workerCpu = 0.0, audioSeconds = 0.0, behindMaxMillis = 0.0;
    std::int64_t late = 0;
    int blocksBehind = 0;
    for (auto _ : state) {
        const auto blocks = static_cast<long>((kWarmUpSeconds + kMeasuredSeconds) / blockSeconds);
        const auto warmUpBlocks = static_cast<long>(kWarmUpSeconds / blockSeconds);
        const auto start = std::chrono::steady_clock::now();
        double cpuStart = 0.0, workerStart = 0.0;
        std::int64_t lateBefore = 0;
        for (long b = 0; b < blocks; ++b) {
            if (b == warmUpBlocks) {
                cpuStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
                workerStart = threadCpuSeconds(kWorkerThreadName);
                lateBefore = lateHops(instances);
            }
            const auto scheduled =
                start + std::chrono::duration<double>(static_cast<double>(b) * blockSeconds);
            const auto before = std::chrono::steady_clock::now();
            if (b >= warmUpBlocks) {
                const double behind = std::chrono::duration<double, std::milli>(before - scheduled).count();
                behindMaxMillis = std::max(behindMaxMillis, behind);
                blocksBehind += behind > kFarBehindMillis ? 1 : 0;
            }
            for (int i = 0; i < count; ++i) {
                // Each track plays another stretch of the material.
                const auto offset = static_cast<std::size_t>((b + 97 * i) * kBlock) % (tones.size() - kBlock);
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom(c, 0, tones.data() + offset, kBlock);
                QuorinProcessor& instance = *instances[static_cast<std::size_t>(i)];
                const juce::ScopedLock lock(instance.getCallbackLock());
                instance.processBlock(buffer, midi);
                benchmark::DoNotOptimize(buffer.getReadPointer(0));
            }
            const auto after = std::chrono::steady_clock::now();
            if (b >= warmUpBlocks)
                blockMillis.push_back(std::chrono::duration<double, std::milli>(after - before).count());
            std::this_thread::sleep_until(
                start + std::chrono::duration<double>(static_cast<double>(b + 1) * blockSeconds));
        }
        cpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
        workerCpu += threadCpuSeconds(kWorkerThreadName) - workerStart;
        late += lateHops(instances) - lateBefore;
        audioSeconds += static_cast<double>(blocks - warmUpBlocks) * blockSeconds;
    }
    const int threads = processThreads();
    for (const auto& instance : instances)
        instance->releaseResources();
    std::sort(blockMillis.begin(), blockMillis.end());
    state.counters["instances"] = count;
    state.counters["audio_thread_realtime"] = realtime ? 1.0 : 0.0;
    state.counters["late_hops"] = static_cast<double>(late);
    state.counters["block_median_ms"] = percentile(blockMillis, 0.5);
    state.counters["block_p99_ms"] = percentile(blockMillis, 0.99);
    state.counters["block_max_ms"] = blockMillis.back();
    state.counters["total_cpu_pct_of_one_core"] = 100.0 * cpu / audioSeconds;
    state.counters["cpu_pct_per_instance"] = 100.0 * cpu / audioSeconds / count;
    state.counters["worker_cpu_pct_per_instance"] = 100.0 * workerCpu / audioSeconds / count;
    state.counters["host_behind_max_ms"] = behindMaxMillis;
    state.counters["host_blocks_over_10ms_behind"] = blocksBehind;
    state.counters["threads"] = threads;
}

BENCHMARK(BM_InstancesAtDefaults)
    ->ArgName("instances")
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ThreadsOfPreparedInstances(benchmark::State& state)
{
    setenv("HOME", benchHome().getFullPathName().toRawUTF8(), 1);
    const int before = processThreads();
    int added = 0;
    for (auto _ : state) {
        const Instances instances = prepareInstances(static_cast<int>(state.range(0)), {});
        added = processThreads() - before;
    }
    state.counters["instances"] = static_cast<double>(state.range(0));
    state.counters["threads_added"] = added;
}

BENCHMARK(BM_ThreadsOfPreparedInstances)->ArgName("instances")->Arg(1)->Arg(4)->Arg(20)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return quorin_bench::runBenchmarks(argc, argv);
}
