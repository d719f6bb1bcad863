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
// A third restores the same session in an empty data folder, so the plug-in analyses the whole hour
// of audio and maps it, in a process of its own for each build, and reports the process's resident
// memory before the plug-in is loaded, at its peak, and once everything has gone quiet (the settled
// figure a user's session keeps), with the machine's processor count and load.
//
// A fourth bounces offline at the heaviest settings (10000 particles, polyphony 16) for a few seconds of
// wall time, as fast as the plug-in goes, from an ordinary thread as a host's render thread is, and
// reports the processor seconds the process's threads spent in a real-time class meanwhile (sampled every
// few milliseconds from the kernel's per-thread run times and classes; an interval counts as real time
// when its thread was in a real-time class at both its ends), next to all the process's processor
// seconds, the machine's cores and its load.
//
// With QUORIN_BENCH_BASELINE_BUNDLE naming another build's bundle, all but the first measure that one
// too, in the same run.
//
// The data folder (with the analysis cache) and the generated files stay in
// <build>/bench/processor-home, so only the first run analyses the corpus. A smoke run (see
// BenchSmoke.h) uses two short files and a fraction of a second in a folder of its own, and fails
// (exit status 1) when the plug-in does not load them.
#include "BenchedBundles.h"
#include "MessageLoop.h"
#include "PluginBundle.h"
#include "ProcessorBench.h"

#include "support/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace quorin_bench;

// The plug-in's log in the data folder of the current HOME.
juce::File pluginLog()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory)
        .getChildFile(".config/Orvelant/Orvelant Vimra/Log.txt");
}

// Waits until the log says the corpus was built, then until the plug-in's background threads
// (the map computation on the analysis pool) have gone quiet for quietSeconds.
bool waitForCorpus(int files, double timeoutSeconds, int quietSeconds = 1)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    const juce::String rebuilt = "corpus rebuilt: " + juce::String(files) + " files";
    while (!pluginLog().loadFileAsString().contains(rebuilt)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return waitUntilQuiet(deadline, quietSeconds);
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

// The bundle's plug-in, prepared and holding the corpus of the session the host restored, with the data
// folder of the current HOME; null with the reason in error when it does not get there.
std::unique_ptr<juce::AudioPluginInstance> restoredSession(const juce::File& bundle, juce::String& error,
                                                           int quietSeconds = 1)
{
    const juce::StringArray paths = corpusFiles();
    auto instance = quorin_test::loadPlugin(kHostRate, kBlock, error, bundle);
    if (instance == nullptr)
        return nullptr;
    instance->prepareToPlay(kHostRate, kBlock);
    const juce::MemoryBlock session = quorin_test::sessionWithSamples(paths);
    instance->setStateInformation(session.getData(), static_cast<int>(session.getSize()));
    if (!waitForCorpus(kFiles, sized(1800.0, 120.0), quietSeconds)) {
        error = "the plug-in did not load the corpus";
        return nullptr;
    }
    return instance;
}

// The same in the data folder kept between runs; null, and the run failed, when it does not get there.
std::unique_ptr<juce::AudioPluginInstance> sessionInstance(benchmark::State& state, const juce::File& bundle)
{
    setenv("HOME", benchHome().getFullPathName().toRawUTF8(), 1);
    juce::String error;
    auto instance = restoredSession(bundle, error);
    if (instance == nullptr)
        fail(state, error);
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

// The memory of an instance after an analysing load. Each build's instance runs in a process of its own
// (this program again, started with kMemoryProbe), so that neither inherits the heap the other freed.
const char* const kMemoryProbe = "--memory-probe";
// The loading work at low priority can pause for a second or two on a busy machine; settled means
// longer than that.
const int kSettledQuietSeconds = sized(5, 1);

struct MemoryFigures {
    double beforeMiB = 0.0;  // resident before the plug-in is loaded
    double peakMiB = 0.0;    // the most resident at any moment after that
    double settledMiB = 0.0; // resident once the load, the map and the message thread's work are done
};

// The probe, in the child: the bundle's plug-in restores a session of the corpus in an empty data folder
// beside figuresFile, so it analyses every file; its figures go to figuresFile. 0 when it measured.
int runMemoryProbe(const juce::File& bundle, const juce::File& figuresFile, pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        return 1;
    const juce::File home = figuresFile.getSiblingFile("home");
    home.createDirectory();
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    MemoryFigures figures;
    resetPeakResident();
    figures.beforeMiB = statusMiB("VmRSS:");
    juce::String error;
    auto instance = restoredSession(bundle, error, kSettledQuietSeconds);
    if (instance == nullptr) {
        std::cerr << error << std::endl;
        return 1;
    }
    // The host's and the plug-in's timers and asynchronous updates run, as between a user's actions.
    quorin_test::pumpMessages(sized(3000, 300));
    figures.peakMiB = statusMiB("VmHWM:");
    figures.settledMiB = statusMiB("VmRSS:");
    instance->releaseResources();
    instance.reset();
    return figuresFile.replaceWithText(juce::String(figures.beforeMiB) + " " + juce::String(figures.peakMiB) +
                                       " " + juce::String(figures.settledMiB))
               ? 0
               : 1;
}

// The figures of a probe of bundle, run as a child program in a process group of its own; none with the
// reason in error when it did not measure in time.
std::optional<MemoryFigures> probeInChild(const juce::File& bundle, juce::String& error)
{
    corpusFiles(); // written here, once, before the child reads them
    const juce::File folder = benchHome().getSiblingFile("memory-probe");
    folder.deleteRecursively();
    folder.createDirectory();
    const juce::File figuresFile = folder.getChildFile("figures.txt");
    quorin_plugin::ChildProcess::Options options;
    options.program =
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
    options.arguments = {kMemoryProbe, bundle.getFullPathName().toStdString(),
                         figuresFile.getFullPathName().toStdString(), std::to_string(::getpid())};
    options.descriptors = {quorin_plugin::ChildProcess::kNullDevice, STDOUT_FILENO, STDERR_FILENO};
    options.newSession = true;
    int startError = 0;
    auto child = quorin_plugin::ChildProcess::start(options, startError);
    if (!child) {
        error = "the probe did not start: " + juce::String(std::strerror(startError));
        return std::nullopt;
    }
    const bool ended = child->waitForExit(std::chrono::seconds(static_cast<int>(sized(3600.0, 300.0))));
    if (!ended)
        child->endWithin(std::chrono::milliseconds(0));
    const auto status = child->waitStatus();
    const auto values = juce::StringArray::fromTokens(figuresFile.loadFileAsString(), true);
    folder.deleteRecursively();
    if (!ended || !status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0 || values.size() != 3) {
        error = ended ? "the probe failed" : "the probe did not finish in time";
        return std::nullopt;
    }
    return MemoryFigures{values[0].getDoubleValue(), values[1].getDoubleValue(), values[2].getDoubleValue()};
}

void BM_MemoryAfterAnalysingLoad(benchmark::State& state, juce::File bundle)
{
    MemoryFigures figures;
    for (auto _ : state) {
        juce::String error;
        const auto measured = probeInChild(bundle, error);
        if (!measured) {
            fail(state, error);
            return;
        }
        figures = *measured;
    }
    double load[1] = {0.0};
    getloadavg(load, 1);
    state.counters["rss_before_load_mib"] = figures.beforeMiB;
    state.counters["peak_rss_mib"] = figures.peakMiB;
    state.counters["settled_rss_mib"] = figures.settledMiB;
    state.counters["nproc"] = static_cast<double>(std::thread::hardware_concurrency());
    state.counters["load_1min"] = load[0];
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
    if (argc == 5 && std::strcmp(argv[1], kMemoryProbe) == 0) {
        juce::ScopedJuceInitialiser_GUI framework;
        return runMemoryProbe(juce::File(argv[2]), juce::File(argv[3]),
                              static_cast<pid_t>(std::atol(argv[4])));
    }
    return runBenchmarks(argc, argv, [] {
        for (const auto& [name, bundle] : benchedBundles())
            for (const bool otherSettings : {false, true})
                benchmark::RegisterBenchmark((juce::String("BM_StateLoadDuringPlayback/") + name +
                                              (otherSettings ? "/other_link" : "/same_state"))
                                                 .toRawUTF8(),
                                             BM_StateLoadDuringPlayback, bundle, otherSettings)
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
        for (const auto& [name, bundle] : benchedBundles())
            benchmark::RegisterBenchmark((juce::String("BM_MemoryAfterAnalysingLoad/") + name).toRawUTF8(),
                                         BM_MemoryAfterAnalysingLoad, bundle)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        for (const auto& [name, bundle] : benchedBundles())
            benchmark::RegisterBenchmark((juce::String("BM_OfflineBounceRealtimeCpu/") + name).toRawUTF8(),
                                         BM_OfflineBounceRealtimeCpu, bundle)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    });
}
