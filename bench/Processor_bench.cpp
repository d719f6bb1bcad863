// CPU of the plug-in as a host sees it: the built VST3 bundle hosted through the framework's VST3
// hosting at its default parameters, 48 kHz stereo, 512-sample blocks at real-time pace, over a
// one-hour corpus of generated files (300 mono files of 12 s at 44.1 kHz) given to it as a host
// restores a session. Reports the audio thread's time per block (wall time of the host's process
// call: median, 99th percentile, maximum, and the share of the block's duration), and the CPU
// seconds per second of audio of the plug-in's other threads (the worker and the engine pool, and
// the framework's own message thread inside the plug-in; the loading thread and the analysis pool
// are idle by then), of which the worker thread alone as a share of one core. The host's thread is
// made real-time where the system allows it ("audio_thread_realtime" says whether it was).
//
// The data folder (with the analysis cache) and the generated files stay in
// <build>/bench/processor-home, so only the first run analyses the corpus. A smoke run (see
// BenchSmoke.h) uses two short files and a fraction of a second in a folder of its own, and fails
// (exit status 1) when the plug-in does not load them.
#include "PluginBundle.h"
#include "ProcessorBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace quorin_bench;

juce::File pluginLog()
{
    return benchHome().getChildFile(".config/Orvelant/Orvelant Vimra/Log.txt");
}

// Waits until the log says the corpus was built, then until the plug-in's background threads
// (the map computation on the analysis pool) have gone quiet.
bool waitForCorpus(int files, double timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    const juce::String rebuilt = "corpus rebuilt: " + juce::String(files) + " files";
    while (!pluginLog().loadFileAsString().contains(rebuilt)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return waitUntilQuiet(deadline);
}

void BM_HostedPluginAtDefaults(benchmark::State& state)
{
    setenv("HOME", benchHome().getFullPathName().toRawUTF8(), 1);
    const juce::StringArray paths = corpusFiles();
    juce::String error;
    auto instance = quorin_test::loadPlugin(kHostRate, kBlock, error);
    if (instance == nullptr) {
        fail(state, error);
        return;
    }
    instance->prepareToPlay(kHostRate, kBlock);
    const juce::MemoryBlock session = quorin_test::sessionWithSamples(paths);
    instance->setStateInformation(session.getData(), static_cast<int>(session.getSize()));
    if (!waitForCorpus(kFiles, sized(1800.0, 120.0))) {
        fail(state, "the plug-in did not load the corpus");
        return;
    }

    const auto tones = quorin_test::changingTones(static_cast<int>(kHostRate), 10.0, 7);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    const double blockSeconds = kBlock / kHostRate;
    std::vector<double> blockMillis;
    const bool realtime = makeThisThreadRealtime();
    double otherCpu = 0.0, audioCpu = 0.0, workerCpu = 0.0, audioSeconds = 0.0;
    for (auto _ : state) {
        const auto blocks = static_cast<long>((kWarmUpSeconds + kMeasuredSeconds) / blockSeconds);
        const auto warmUpBlocks = static_cast<long>(kWarmUpSeconds / blockSeconds);
        const auto start = std::chrono::steady_clock::now();
        double processStart = 0.0, threadStart = 0.0, workerStart = 0.0;
        for (long b = 0; b < blocks; ++b) {
            if (b == warmUpBlocks) {
                processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
                threadStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                workerStart = threadCpuSeconds(kWorkerThreadName);
            }
            const auto offset = static_cast<std::size_t>(b * kBlock) % (tones.size() - kBlock);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom(c, 0, tones.data() + offset, kBlock);
            const auto before = std::chrono::steady_clock::now();
            instance->processBlock(buffer, midi);
            const auto after = std::chrono::steady_clock::now();
            if (b >= warmUpBlocks)
                blockMillis.push_back(std::chrono::duration<double, std::milli>(after - before).count());
            benchmark::DoNotOptimize(buffer.getReadPointer(0));
            std::this_thread::sleep_until(
                start + std::chrono::duration<double>(static_cast<double>(b + 1) * blockSeconds));
        }
        const double thread = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadStart;
        otherCpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - thread;
        audioCpu += thread;
        workerCpu += threadCpuSeconds(kWorkerThreadName) - workerStart;
        audioSeconds += static_cast<double>(blocks - warmUpBlocks) * blockSeconds;
    }
    instance->releaseResources();
    std::sort(blockMillis.begin(), blockMillis.end());
    const double budgetMillis = blockSeconds * 1000.0;
    state.counters["audio_thread_realtime"] = realtime ? 1.0 : 0.0;
    state.counters["block_median_ms"] = percentile(blockMillis, 0.5);
    state.counters["block_p99_ms"] = percentile(blockMillis, 0.99);
    state.counters["block_max_ms"] = blockMillis.back();
    state.counters["block_max_pct_of_duration"] = 100.0 * blockMillis.back() / budgetMillis;
    state.counters["audio_thread_cpu_pct"] = 100.0 * audioCpu / audioSeconds;
    state.counters["worker_cpu_s_per_audio_s"] = otherCpu / audioSeconds;
    state.counters["worker_thread_cpu_pct"] = 100.0 * workerCpu / audioSeconds;
    state.counters["total_cpu_pct_of_one_core"] = 100.0 * (audioCpu + otherCpu) / audioSeconds;
}

BENCHMARK(BM_HostedPluginAtDefaults)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return quorin_bench::runBenchmarks(argc, argv);
}
