// One hour of 44.1 kHz stereo in 200 files, as 16-bit WAV and as 16-bit FLAC, loaded through the
// loading thread with the framework's decoder on the analysis pool of this machine: cold (empty
// cache: decode, analysis, map) and warm (a new session over a filled cache). Each run starts a fresh
// loading thread, sets the list and times the corpus being handed over and the map being published.
#include "BenchSmoke.h"
#include "TempHome.h"
#include "corpus/CorpusLoaderThread.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using quorin_plugin::CorpusLoaderThread;

constexpr int kRate = 44100;
constexpr int kFiles = 200;
constexpr int kSecondsPerFile = 18;

enum class Format { Wav, Flac };

// The log and the data folder go to a folder of their own, never to the user's.
class Environment {
public:
    const juce::File& root = home.folder();

private:
    quorin_test::TempHome home;
    juce::ScopedJuceInitialiser_GUI framework;
};

Environment& environment()
{
    static Environment instance;
    return instance;
}

// Generated stereo material in one format and its cache folder, written once per run.
class Material {
public:
    explicit Material(Format format)
    {
        const juce::String name = format == Format::Wav ? "wav" : "flac";
        folder = environment().root.getChildFile(name);
        cacheFolder = environment().root.getChildFile(name + "-cache");
        folder.createDirectory();
        quorin::ThreadPool writers(quorin::ThreadPool::defaultAnalysisThreads(),
                                   quorin::ThreadPool::Priority::Low);
        std::vector<juce::File> files;
        const int count = quorin_bench::sized(kFiles, 2);
        for (int f = 0; f < count; ++f)
            files.push_back(folder.getChildFile("take" + juce::String(f) + "." + name));
        writers.parallelFor(count, [&](int f) { write(format, files[static_cast<std::size_t>(f)], f); });
        for (const auto& file : files) {
            CorpusLoaderThread::Entry entry;
            entry.path = file.getFullPathName();
            entries.push_back(entry);
            sourceBytes += file.getSize();
        }
    }

    std::vector<CorpusLoaderThread::Entry> entries;
    juce::File cacheFolder;
    juce::int64 sourceBytes = 0;

private:
    // A tone of its own per file, with noise, so spectra and quiet flags are not trivial.
    static void write(Format format, const juce::File& file, int index)
    {
        const int frames = quorin_bench::sized(kSecondsPerFile, 1) * kRate;
        juce::AudioBuffer<float> audio(2, frames);
        std::mt19937 rng(static_cast<unsigned>(index) + 1);
        std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
        const double hz = 110.0 * std::pow(2.0, index / 24.0);
        for (int i = 0; i < frames; ++i) {
            const auto tone =
                static_cast<float>(0.4 * std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / kRate));
            audio.setSample(0, i, tone + noise(rng));
            audio.setSample(1, i, 0.5f * tone + noise(rng));
        }
        std::unique_ptr<juce::AudioFormat> writerFormat;
        if (format == Format::Wav)
            writerFormat = std::make_unique<juce::WavAudioFormat>();
        else
            writerFormat = std::make_unique<juce::FlacAudioFormat>();
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(
            writerFormat->createWriterFor(stream.get(), kRate, 2, 16, {}, 0));
        if (writer == nullptr)
            std::abort();
        stream.release();
        writer->writeFromAudioSampleBuffer(audio, 0, frames);
    }

    juce::File folder;
};

Material& material(Format format)
{
    if (format == Format::Wav) {
        static Material wav(Format::Wav);
        return wav;
    }
    static Material flac(Format::Flac);
    return flac;
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct LoadTimes {
    double corpusSeconds = 0.0;
    double mapSeconds = 0.0;
    double corpusCpuSeconds = 0.0; // of every thread of the process, from the list being set to the corpus
    bool complete = false;
};

// One session: a fresh loading thread is given the whole list; the map is polled every millisecond.
LoadTimes loadOnce(Material& m, quorin::ThreadPool& pool)
{
    std::atomic<bool> handed{false};
    std::atomic<Clock::rep> corpusAt{0};
    std::shared_ptr<const quorin::Corpus> corpus;
    double corpusCpu = 0.0;
    CorpusLoaderThread thread(pool, quorin::AnalysisParams{}, m.cacheFolder);
    thread.onCorpusReady = [&](auto built, auto, bool) {
        corpus = built;
        corpusCpu = processCpuSeconds();
        corpusAt = Clock::now().time_since_epoch().count();
        handed = true;
    };
    const double startCpu = processCpuSeconds();
    const auto start = Clock::now();
    thread.setEntries(m.entries);
    while (!handed || thread.currentMap() == nullptr)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto mapAt = Clock::now();
    LoadTimes times;
    const Clock::time_point corpusTime{Clock::duration(corpusAt.load())};
    times.corpusSeconds = std::chrono::duration<double>(corpusTime - start).count();
    times.mapSeconds = std::chrono::duration<double>(mapAt - corpusTime).count();
    times.corpusCpuSeconds = corpusCpu - startCpu;
    times.complete = corpus->files.size() == m.entries.size();
    return times;
}

void run(benchmark::State& state, Format format, bool warm)
{
    Material& m = material(format);
    quorin::ThreadPool pool(quorin::ThreadPool::defaultAnalysisThreads(), quorin::ThreadPool::Priority::Low);
    if (warm)
        loadOnce(m, pool); // fills the cache
    double corpus = 0.0;
    double map = 0.0;
    double corpusCpu = 0.0;
    double cpu = 0.0;
    for (auto _ : state) {
        if (!warm)
            m.cacheFolder.deleteRecursively();
        const double before = processCpuSeconds();
        const LoadTimes times = loadOnce(m, pool);
        cpu += processCpuSeconds() - before;
        corpusCpu += times.corpusCpuSeconds;
        if (!times.complete)
            state.SkipWithError("a file did not load");
        state.SetIterationTime(times.corpusSeconds);
        corpus += times.corpusSeconds;
        map += times.mapSeconds;
    }
    const auto perIteration = [&](double total) {
        return benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    };
    state.counters["corpus_s"] = perIteration(corpus);
    state.counters["map_after_corpus_s"] = perIteration(map);
    state.counters["corpus_cpu_s"] = perIteration(corpusCpu);
    state.counters["cpu_s"] = perIteration(cpu);
    state.counters["threads"] = pool.numThreads() + 1;
    state.counters["source_MB"] = static_cast<double>(m.sourceBytes) / 1e6;
}

void Cold(benchmark::State& state, Format format)
{
    run(state, format, false);
}

void Warm(benchmark::State& state, Format format)
{
    run(state, format, true);
}

// The framework decoder alone over the whole material on the pool (page cache warm), for the share of
// a load that decoding takes.
void Decode(benchmark::State& state, Format format)
{
    Material& m = material(format);
    quorin::ThreadPool pool(quorin::ThreadPool::defaultAnalysisThreads(), quorin::ThreadPool::Priority::Low);
    double cpu = 0.0;
    for (auto _ : state) {
        const double before = processCpuSeconds();
        std::atomic<int> failed{0};
        pool.parallelFor(static_cast<int>(m.entries.size()), [&](int i) {
            quorin::DecodedAudio audio;
            std::string error;
            if (!quorin_plugin::decodeWithJuce(m.entries[static_cast<std::size_t>(i)].path.toStdString(),
                                               audio, error))
                ++failed;
        });
        cpu += processCpuSeconds() - before;
        if (failed > 0)
            state.SkipWithError("a file did not decode");
    }
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(Decode, wav, Format::Wav)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(quorin_bench::sized(5, 1));
BENCHMARK_CAPTURE(Decode, flac, Format::Flac)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(quorin_bench::sized(3, 1));

// The iteration time is the time from setting the list to the corpus being handed over.
BENCHMARK_CAPTURE(Cold, wav, Format::Wav)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(quorin_bench::sized(2, 1));
BENCHMARK_CAPTURE(Warm, wav, Format::Wav)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(quorin_bench::sized(5, 1));
BENCHMARK_CAPTURE(Cold, flac, Format::Flac)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(quorin_bench::sized(2, 1));
BENCHMARK_CAPTURE(Warm, flac, Format::Flac)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(quorin_bench::sized(5, 1));

} // namespace
