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
// A second benchmark plays the same way while the host restores the plug-in's state once a second (the
// state it just saved, or one with the other "Stereo Link" setting in turn), and reports the longest
// callback in the half second after each restore against the longest in the half second after that
// (the largest of them, and their median over the restores), and the longest silence of the output
// after a restore.
//
// A third bounces offline at the heaviest settings (10000 particles, polyphony 16) for a few seconds of
// wall time, as fast as the plug-in goes, from an ordinary thread as a host's render thread is, and
// reports the processor seconds the process's threads spent in a real-time class meanwhile (sampled every
// few milliseconds from the kernel's per-thread run times and classes; an interval counts as real time
// when its thread was in a real-time class at both its ends), next to all the process's processor
// seconds, the machine's cores and its load.
//
// With QUORIN_BENCH_BASELINE_BUNDLE naming another build's bundle, the second and third measure that one
// too, in the same run.
//
// The data folder (with the analysis cache) and the generated files stay in
// <build>/bench/processor-home, so only the first run analyses the corpus. A smoke run (see
// BenchSmoke.h) uses two short files and a fraction of a second in a folder of its own, and fails
// (exit status 1) when the plug-in does not load them.
#include "MessageLoop.h"
#include "PluginBundle.h"
#include "ProcessorBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sched.h>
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

// Block b of the tones (on both channels) through the instance, as the host's audio thread gives it;
// the wall time of the process call in milliseconds.
double processTones(juce::AudioPluginInstance& instance, const std::vector<float>& tones, long b,
                    juce::AudioBuffer<float>& buffer)
{
    const auto offset = static_cast<std::size_t>(b * kBlock) % (tones.size() - kBlock);
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom(c, 0, tones.data() + offset, kBlock);
    juce::MidiBuffer midi;
    const auto before = std::chrono::steady_clock::now();
    instance.processBlock(buffer, midi);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
}

// The bundle's plug-in, prepared and holding the corpus of the session the host restored; null, and the
// run failed, when it does not get there.
std::unique_ptr<juce::AudioPluginInstance> sessionInstance(benchmark::State& state, const juce::File& bundle)
{
    setenv("HOME", benchHome().getFullPathName().toRawUTF8(), 1);
    const juce::StringArray paths = corpusFiles();
    juce::String error;
    auto instance = quorin_test::loadPlugin(kHostRate, kBlock, error, bundle);
    if (instance == nullptr) {
        fail(state, error);
        return nullptr;
    }
    instance->prepareToPlay(kHostRate, kBlock);
    const juce::MemoryBlock session = quorin_test::sessionWithSamples(paths);
    instance->setStateInformation(session.getData(), static_cast<int>(session.getSize()));
    if (!waitForCorpus(kFiles, sized(1800.0, 120.0))) {
        fail(state, "the plug-in did not load the corpus");
        return nullptr;
    }
    return instance;
}

void BM_HostedPluginAtDefaults(benchmark::State& state)
{
    auto instance = sessionInstance(state, quorin_test::pluginBundle());
    if (instance == nullptr)
        return;

    const auto tones = quorin_test::changingTones(static_cast<int>(kHostRate), 10.0, 7);
    juce::AudioBuffer<float> buffer(2, kBlock);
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
            const double millis = processTones(*instance, tones, b, buffer);
            if (b >= warmUpBlocks)
                blockMillis.push_back(millis);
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

const int kStateLoads = sized(20, 2);
// When the first restore comes and how far apart they are, in seconds.
const double kFirstLoadSeconds = sized(2.0, 0.2);
const double kLoadIntervalSeconds = sized(1.0, 0.2);
constexpr double kAfterLoadSeconds = 0.5;

struct BlockTiming {
    double startSeconds;
    double millis;
    bool silent;
};

// Sets the instance's parameter of that name, as the host's automation does; the plug-in takes it with
// the next block.
void setParameter(juce::AudioPluginInstance& instance, const juce::String& name, float normalised)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName(64) == name)
            parameter->setValueNotifyingHost(normalised);
}

// The plug-in's state with its "Stereo Link" set as given, as the host saves it.
juce::MemoryBlock stateWithLink(juce::AudioPluginInstance& instance, bool linked)
{
    setParameter(instance, "Stereo Link", linked ? 1.0f : 0.0f);
    // The host hands parameter changes to the plug-in with the next block.
    juce::AudioBuffer<float> buffer(2, kBlock);
    buffer.clear();
    juce::MidiBuffer midi;
    instance.processBlock(buffer, midi);
    juce::MemoryBlock block;
    instance.getStateInformation(block);
    return block;
}

void BM_StateLoadDuringPlayback(benchmark::State& state, juce::File bundle, bool otherSettings)
{
    auto instance = sessionInstance(state, bundle);
    if (instance == nullptr)
        return;
    const juce::MemoryBlock states[] = {stateWithLink(*instance, true),
                                        stateWithLink(*instance, !otherSettings)};
    instance->setStateInformation(states[0].getData(), static_cast<int>(states[0].getSize()));
    quorin_test::pumpMessages(sized(1000, 100));

    std::vector<double> loads;
    std::vector<BlockTiming> timings;
    std::atomic<bool> realtime{false};
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        timings.reserve(1 << 16);
        const auto origin = std::chrono::steady_clock::now();
        std::thread audio([&] {
            realtime.store(makeThisThreadRealtime());
            const auto tones = quorin_test::changingTones(static_cast<int>(kHostRate), 10.0, 7);
            juce::AudioBuffer<float> buffer(2, kBlock);
            const double blockSeconds = kBlock / kHostRate;
            for (long b = 0; !stop.load(); ++b) {
                const double startSeconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
                const double millis = processTones(*instance, tones, b, buffer);
                timings.push_back({startSeconds, millis, buffer.getMagnitude(0, kBlock) == 0.0f});
                std::this_thread::sleep_until(
                    origin + std::chrono::duration<double>(static_cast<double>(b + 1) * blockSeconds));
            }
        });
        for (int i = 0; i < kStateLoads; ++i) {
            const double at = kFirstLoadSeconds + i * kLoadIntervalSeconds;
            quorin_test::pumpMessagesUntil(
                [&] {
                    return std::chrono::steady_clock::now() - origin >= std::chrono::duration<double>(at);
                },
                5000);
            loads.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count());
            const auto& restored = states[(i + 1) % 2];
            instance->setStateInformation(restored.getData(), static_cast<int>(restored.getSize()));
        }
        quorin_test::pumpMessages(sized(2000, 200));
        stop.store(true);
        audio.join();
    }
    instance->releaseResources();

    // Per restore: the longest block in the half second after it, and in the half second after that
    // (nothing restored, the same playback), so that one slow block elsewhere does not decide it.
    std::vector<double> afterLoad(loads.size(), 0.0), quiet(loads.size(), 0.0);
    double silence = 0.0, longestSilence = 0.0;
    const double blockMillis = kBlock / kHostRate * 1000.0;
    for (const auto& block : timings) {
        silence = block.silent && block.startSeconds >= kFirstLoadSeconds ? silence + blockMillis : 0.0;
        for (std::size_t i = 0; i < loads.size(); ++i) {
            const double since = block.startSeconds - loads[i];
            if (since >= 0.0 && since < kAfterLoadSeconds) {
                afterLoad[i] = std::max(afterLoad[i], block.millis);
                longestSilence = std::max(longestSilence, silence);
            } else if (since >= kAfterLoadSeconds && since < 2 * kAfterLoadSeconds) {
                quiet[i] = std::max(quiet[i], block.millis);
            }
        }
    }
    std::sort(afterLoad.begin(), afterLoad.end());
    std::sort(quiet.begin(), quiet.end());
    state.counters["audio_thread_realtime"] = realtime.load() ? 1.0 : 0.0;
    state.counters["loads"] = static_cast<double>(loads.size());
    state.counters["after_load_max_ms"] = afterLoad.back();
    state.counters["after_load_median_max_ms"] = percentile(afterLoad, 0.5);
    state.counters["quiet_max_ms"] = quiet.back();
    state.counters["quiet_median_max_ms"] = percentile(quiet, 0.5);
    state.counters["longest_silence_ms_after_load"] = longestSilence;
}

const double kBounceSeconds = sized(4.0, 0.2);
constexpr auto kSampleInterval = std::chrono::milliseconds(5);
constexpr int kPolicyField = 38;

// Processor seconds that the process's threads spend in a real-time class while it lives, sampled on an
// ordinary thread of its own from each thread's run time (schedstat, in nanoseconds) and class (stat).
class RealtimeCpuSampler {
public:
    RealtimeCpuSampler() : sampling([this] { run(); }) {}
    ~RealtimeCpuSampler() { stop(); }

    // Ends the sampling; the seconds counted.
    double stop()
    {
        if (sampling.joinable()) {
            done.store(true);
            sampling.join();
        }
        return realtimeSeconds;
    }

private:
    struct Seen {
        std::int64_t runNanos;
        bool realtime;
    };

    void run()
    {
        while (!done.load()) {
            sample();
            std::this_thread::sleep_for(kSampleInterval);
        }
        sample();
    }

    void sample()
    {
        for (const auto& task : processTasks()) {
            const auto fields = statFieldsAfterName(task);
            if (fields.size() <= kPolicyField)
                continue;
            const int policy = fields[kPolicyField].getIntValue();
            const Seen now{task.getChildFile("schedstat").loadFileAsString().getLargeIntValue(),
                           policy == SCHED_RR || policy == SCHED_FIFO};
            const auto before = last.find(task.getFileName());
            if (before != last.end() && before->second.realtime && now.realtime)
                realtimeSeconds += static_cast<double>(now.runNanos - before->second.runNanos) * 1e-9;
            last[task.getFileName()] = now;
        }
    }

    std::map<juce::String, Seen> last;
    std::atomic<bool> done{false};
    double realtimeSeconds = 0.0;
    std::thread sampling;
};

void BM_OfflineBounceRealtimeCpu(benchmark::State& state, juce::File bundle)
{
    auto instance = sessionInstance(state, bundle);
    if (instance == nullptr)
        return;
    // Both at the top of their ranges: 10000 particles, polyphony 16.
    setParameter(*instance, "Particles", 1.0f);
    setParameter(*instance, "Polyphony", 1.0f);
    instance->setNonRealtime(true);
    instance->prepareToPlay(kHostRate, kBlock);

    const auto tones = quorin_test::changingTones(static_cast<int>(kHostRate), 10.0, 7);
    juce::AudioBuffer<float> buffer(2, kBlock);
    double realtimeCpu = 0.0, processCpu = 0.0, wallSeconds = 0.0, audioSeconds = 0.0;
    for (auto _ : state) {
        const double cpuBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto start = std::chrono::steady_clock::now();
        RealtimeCpuSampler sampler;
        long blocks = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(kBounceSeconds))
            processTones(*instance, tones, blocks++, buffer);
        realtimeCpu += sampler.stop();
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        processCpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore;
        audioSeconds += static_cast<double>(blocks) * kBlock / kHostRate;
    }
    instance->releaseResources();
    double load[1] = {0.0};
    getloadavg(load, 1);
    state.counters["realtime_threads_cpu_s"] = realtimeCpu;
    state.counters["process_cpu_s"] = processCpu;
    state.counters["bounce_wall_s"] = wallSeconds;
    state.counters["audio_bounced_s"] = audioSeconds;
    state.counters["cores"] = std::thread::hardware_concurrency();
    state.counters["load_1min"] = load[0];
}

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, [] {
        std::vector<std::pair<const char*, juce::File>> bundles{{"this_build", quorin_test::pluginBundle()}};
        if (const char* baseline = std::getenv("QUORIN_BENCH_BASELINE_BUNDLE"))
            bundles.emplace_back("baseline", juce::File(baseline));
        for (const auto& [name, bundle] : bundles)
            for (const bool otherSettings : {false, true})
                benchmark::RegisterBenchmark((juce::String("BM_StateLoadDuringPlayback/") + name +
                                              (otherSettings ? "/other_link" : "/same_state"))
                                                 .toRawUTF8(),
                                             BM_StateLoadDuringPlayback, bundle, otherSettings)
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
        for (const auto& [name, bundle] : bundles)
            benchmark::RegisterBenchmark((juce::String("BM_OfflineBounceRealtimeCpu/") + name).toRawUTF8(),
                                         BM_OfflineBounceRealtimeCpu, bundle)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    });
}
