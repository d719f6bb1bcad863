#pragma once

// What the benchmarks of the plug-in as a host runs it share: the host's settings (48 kHz stereo,
// 512-sample blocks), a one-hour corpus of generated files (300 mono files of 12 s at 44.1 kHz) in a
// data folder kept between runs (so only the first run analyses it), the host's real-time audio
// thread and the clocks. A smoke run (see BenchSmoke.h) uses two short files in a folder of its own.
#include "BenchSmoke.h"
#include "CorpusFixture.h"

#include "analysis/WavWriter.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorin_bench {

inline const int kFiles = sized(300, 2);
inline const double kFileSeconds = sized(12.0, 1.0);
inline constexpr int kFileRate = 44100;
inline constexpr double kHostRate = 48000.0;
inline constexpr int kBlock = 512;
inline const double kWarmUpSeconds = sized(5.0, 0.1);
inline const double kMeasuredSeconds = sized(60.0, 0.2);
// The plug-in's worker thread, by the name it runs under.
inline const juce::String kWorkerThreadName{"Quorin Worker"};
// A usual priority of a Linux host's audio thread (JACK's default clients run at 70 or near it).
inline constexpr int kHostAudioPriority = 70;

// Set when a run could not measure; the program then fails.
inline bool measurementFailed = false;

inline void fail(benchmark::State& state, const juce::String& why)
{
    measurementFailed = true;
    state.SkipWithError(why.toRawUTF8());
}

inline double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline juce::File benchHome()
{
    return juce::File(QUORIN_BENCH_HOME)
        .getSiblingFile(smokeRun() ? "processor-smoke-home" : "processor-home");
}

// The corpus files, written once.
inline juce::StringArray corpusFiles()
{
    const juce::File folder = benchHome().getChildFile("corpus");
    folder.createDirectory();
    juce::StringArray paths;
    for (int f = 0; f < kFiles; ++f) {
        const juce::File file = folder.getChildFile("tones " + juce::String(f).paddedLeft('0', 3) + ".wav");
        if (!file.existsAsFile()) {
            const auto audio =
                quorin_test::changingTones(kFileRate, kFileSeconds, 1000 + static_cast<std::uint64_t>(f));
            quorin::writeWav16(file.getFullPathName().toStdString(), audio.data(), 1,
                               static_cast<std::int64_t>(audio.size()), kFileRate);
        }
        paths.add(file.getFullPathName());
    }
    return paths;
}

// Waits (until the deadline) for the process's background work to go quiet: the loading threads and
// the analysis pool have finished the corpus and its map. The framework's message thread inside a
// hosted plug-in polls every millisecond, which on a loaded machine alone takes several percent of a
// core; the loading work takes one core or more, less at its low priority on a busy machine, hence
// quietSeconds in a row where a pause in it must not pass for its end.
template <typename TimePoint> bool waitUntilQuiet(TimePoint deadline, int quietSeconds = 1)
{
    for (int quiet = 0; quiet < quietSeconds;) {
        const double before = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        quiet = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - before < 0.25 ? quiet + 1 : 0;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    }
    return true;
}

// Hosts run their audio callback on a real-time thread; this one does too where the system allows,
// so the plug-in's worker (itself real-time, below it) does not preempt it as it would an ordinary
// thread.
inline bool makeThisThreadRealtime()
{
    sched_param param{};
    param.sched_priority = kHostAudioPriority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

inline double percentile(const std::vector<double>& sorted, double p)
{
    return sorted[std::min(sorted.size() - 1,
                           static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

// A figure of this process's status from the kernel ("VmRSS:", resident now; "VmHWM:", the peak of
// resident memory) in MiB; 0 when unreadable.
inline double statusMiB(const juce::String& field)
{
    for (const auto& line : juce::StringArray::fromLines(juce::File("/proc/self/status").loadFileAsString()))
        if (line.startsWith(field))
            return line.fromFirstOccurrenceOf(field, false, false).trim().getDoubleValue() / 1024.0;
    return 0.0;
}

// Starts the peak of resident memory (VmHWM) again from what is resident now.
inline bool resetPeakResident()
{
    return juce::File("/proc/self/clear_refs").replaceWithText("5");
}

// Threads of this process now.
inline int processThreads()
{
    return juce::File("/proc/self/task").getNumberOfChildFiles(juce::File::findDirectories);
}

// This process's threads, as the kernel lists them.
inline juce::Array<juce::File> processTasks()
{
    return juce::File("/proc/self/task").findChildFiles(juce::File::findDirectories, false);
}

// The fields of a thread's stat line after its name, which is in parentheses: the state is the first
// (index 0), utime and stime at 11 and 12, the scheduling class at 38.
inline juce::StringArray statFieldsAfterName(const juce::File& task)
{
    return juce::StringArray::fromTokens(
        task.getChildFile("stat").loadFileAsString().fromLastOccurrenceOf(")", false, false), true);
}

// Processor seconds used so far by this process's threads of the given name (all of them), from the
// kernel's per-thread counts (in clock ticks, so over a minute they are good to a fraction of a percent).
inline double threadCpuSeconds(const juce::String& name)
{
    double seconds = 0.0;
    for (const auto& task : processTasks()) {
        if (task.getChildFile("comm").loadFileAsString().trim() != name)
            continue;
        const auto fields = statFieldsAfterName(task);
        if (fields.size() > 12)
            seconds += (fields[11].getDoubleValue() + fields[12].getDoubleValue()) /
                       static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return seconds;
}

// The program's main: runs the benchmarks named on the command line, and those registerMore adds, on
// this thread, the host's message thread (the framework's message manager must exist before a
// processor is made); 1 when a measurement failed.
inline int runBenchmarks(int argc, char** argv, const std::function<void()>& registerMore = {})
{
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (registerMore)
        registerMore();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return measurementFailed ? 1 : 0;
}

} // namespace quorin_bench
