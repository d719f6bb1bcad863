// Real-time factor of Engine::processOffline at 48 kHz with stereo output over a corpus of one hour
// (300 files of 12 s, analysed from synthetic tones), at the default settings (1000 particles, 5 voices)
// and at 10000 particles / 16 voices, mel and linear, on one thread and on the engine pool of this
// machine, also with four busy-looping processes competing for the cores: CPU time and wall time per
// second of audio, and the distribution of hop times against the 24 ms hop budget. The hops run on a
// thread at the lowest real-time level where the system allows it, as the plug-in's worker runs them
// ("hop_thread_realtime" says whether it was). The label names a checksum of the output's bits in the
// first run (from the engine's fixed seed), so that two builds can show that they render the same.
#include "BenchSmoke.h"
#include "ToneCorpus.h"
#include "analysis/EnabledSet.h"
#include "analysis/ThreadPool.h"
#include "synthesis/Engine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using quorin_bench::changingTones;

constexpr int kFiles = 300;
constexpr double kFileSeconds = 12.0; // 300 x 12 s = one hour
constexpr int kHostRate = 48000;
constexpr int kBlock = 512;
constexpr double kInputSeconds = 10.0;
constexpr double kHopBudgetMs = 24.0;

std::shared_ptr<const quorin::Corpus> hourCorpus()
{
    static const auto corpus = quorin_bench::toneCorpus(quorin_bench::sized(kFiles, 4), kFileSeconds);
    return corpus;
}

// Processes that spin until destroyed, unpinned, so the scheduler spreads them over every core and
// the engine's threads have to share.
class BusyProcesses {
public:
    explicit BusyProcesses(int count)
    {
        const pid_t parent = getpid();
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                // Never outlive the benchmark, even when it dies.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent)
                    _exit(0);
                volatile std::uint64_t spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                children.push_back(pid);
        }
    }
    ~BusyProcesses()
    {
        for (pid_t pid : children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

private:
    std::vector<pid_t> children;
};

// The plug-in's worker asks for the lowest real-time level (round robin); so does the thread that
// runs the hops here.
bool enterLowestRealtime()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// FNV-1a over the samples' bits.
std::uint32_t addToChecksum(std::uint32_t sum, const std::vector<float>& samples)
{
    for (const float sample : samples) {
        const auto bits = std::bit_cast<std::uint32_t>(sample);
        for (int shift = 0; shift < 32; shift += 8)
            sum = (sum ^ ((bits >> shift) & 0xffu)) * 16777619u;
    }
    return sum;
}

double percentile(const std::vector<double>& sorted, double p)
{
    return sorted[std::min(sorted.size() - 1,
                           static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

void BM_ProcessOffline(benchmark::State& state)
{
    const std::shared_ptr<const quorin::Corpus> corpus = hourCorpus();
    // The engine pool of the plug-in: one thread fewer than the machine has, between 1 and 7.
    static quorin::ThreadPool pool(
        std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 1, 1, 7),
        quorin::ThreadPool::Priority::High);
    const double inputSeconds = quorin_bench::sized(kInputSeconds, 0.5);
    const std::vector<float> input = changingTones(kHostRate, inputSeconds, 7);
    std::vector<float> left(kBlock), right(kBlock);
    float* out[] = {left.data(), right.data()};

    quorin::Engine engine;
    quorin::Engine::Config config;
    config.hostSampleRate = kHostRate;
    config.maxBlockSize = kBlock;
    config.numChannels = 2;
    const bool onPool = state.range(3) != 0;
    config.threadPool = onPool ? &pool : nullptr;
    engine.prepare(config);
    engine.setCorpus(corpus, quorin::buildEnabledSet(*corpus, {}, {}));
    engine.particles = static_cast<int>(state.range(0));
    engine.polyphony = static_cast<int>(state.range(1));
    engine.useMel = state.range(2) != 0;
    engine.autoThrottle = false;

    std::vector<double> hopMillis;
    double cpuSeconds = 0.0, wallSeconds = 0.0, audioSeconds = 0.0;
    bool realtime = false;
    std::uint32_t checksum = 2166136261u;
    bool firstRun = true;
    const BusyProcesses competitors(static_cast<int>(state.range(4)));
    for (auto _ : state) {
        engine.reset();
        std::thread([&] {
            realtime = enterLowestRealtime();
            const double cpuStart = processCpuSeconds();
            const auto wallStart = std::chrono::steady_clock::now();
            // processOffline in its three steps, so that the hops alone can be timed.
            for (std::size_t at = 0; at + kBlock <= input.size(); at += kBlock) {
                engine.pushInput(input.data() + at, kBlock);
                const auto hopStart = std::chrono::steady_clock::now();
                const int hops = engine.processHops(1 << 30);
                const auto hopEnd = std::chrono::steady_clock::now();
                if (hops > 0)
                    hopMillis.push_back(std::chrono::duration<double, std::milli>(hopEnd - hopStart).count() /
                                        hops);
                engine.pullOutput(out, kBlock);
                if (firstRun)
                    checksum = addToChecksum(addToChecksum(checksum, left), right);
            }
            wallSeconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
            cpuSeconds += processCpuSeconds() - cpuStart;
        }).join();
        audioSeconds += inputSeconds;
        firstRun = false;
        benchmark::DoNotOptimize(left.data());
    }
    std::sort(hopMillis.begin(), hopMillis.end());
    const auto overBudget = static_cast<double>(
        hopMillis.end() - std::upper_bound(hopMillis.begin(), hopMillis.end(), kHopBudgetMs));
    state.counters["cpu_s_per_audio_s"] = cpuSeconds / audioSeconds;
    state.counters["wall_s_per_audio_s"] = wallSeconds / audioSeconds;
    state.counters["hop_median_ms"] = percentile(hopMillis, 0.5);
    state.counters["hop_p95_ms"] = percentile(hopMillis, 0.95);
    state.counters["hop_p99_ms"] = percentile(hopMillis, 0.99);
    state.counters["hop_max_ms"] = hopMillis.back();
    state.counters["hops_over_24ms_pct"] = 100.0 * overBudget / static_cast<double>(hopMillis.size());
    state.counters["threads"] = onPool ? pool.numThreads() + 1 : 1;
    state.counters["busy_processes"] = static_cast<double>(state.range(4));
    state.counters["hop_thread_realtime"] = realtime ? 1.0 : 0.0;
    state.counters["underruns"] = static_cast<double>(engine.underruns.load());
    char label[32];
    std::snprintf(label, sizeof label, "%s out=%08x", engine.useMel ? "mel" : "linear", checksum);
    state.SetLabel(label);
}

// particles, voices, mel (1) or linear (0), pool (1) or one thread (0), busy processes
BENCHMARK(BM_ProcessOffline)
    ->ArgNames({"particles", "voices", "mel", "pool", "busy"})
    ->ArgsProduct({{1000}, {5}, {1, 0}, {0, 1}, {0}})
    ->ArgsProduct({{10000}, {16}, {1, 0}, {0, 1}, {0}})
    ->ArgsProduct({{1000}, {5}, {1, 0}, {1}, {4}})
    ->ArgsProduct({{10000}, {16}, {1, 0}, {1}, {4}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
