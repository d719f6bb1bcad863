// One hour of 44.1 kHz stereo WAV in 200 files, loaded cold (decode + analysis) and warm (analysis
// from the cache) through the real decoder, on the analysis pool of this machine and on 2 threads;
// the warm load's read throughput is set against a raw fread of the same bytes. Ten minutes of
// FLAC in 20 files go the same way, on the pool.
#include "BenchSmoke.h"
#include "analysis/CorpusLoader.h"
#include "analysis/SndfileDecoder.h"
#include "analysis/WavWriter.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numbers>
#include <random>
#include <sys/resource.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 44100;

enum class Format { Wav, Flac };

bool writeFlac(const std::string& path, const std::vector<float>& samples, std::int64_t frames)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    const bool written = sf_writef_float(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && written;
}

// Generated stereo material and its cache folder, made once per run and removed at exit.
class Material {
public:
    Material(Format format, int fullFiles, int fullSecondsPerFile)
    {
        const int files = quorin_bench::sized(fullFiles, 2);
        const int secondsPerFile = quorin_bench::sized(fullSecondsPerFile, 1);
        root = fs::temp_directory_path() / ("quorin-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(root / "audio");
        const std::int64_t frames = static_cast<std::int64_t>(secondsPerFile) * kRate;
        std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
        for (int f = 0; f < files; ++f) {
            // A tone of its own per file, with noise, so spectra and quiet flags are not trivial.
            const double hz = 110.0 * std::pow(2.0, f / 24.0);
            for (std::int64_t i = 0; i < frames; ++i) {
                const auto tone = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * hz * i / kRate));
                samples[2 * i] = tone + noise(rng);
                samples[2 * i + 1] = 0.5f * tone + noise(rng);
            }
            const std::string name = "take" + std::to_string(f) + (format == Format::Wav ? ".wav" : ".flac");
            paths.push_back((root / "audio" / name).string());
            if (format == Format::Wav)
                quorin::writeWav16(paths.back(), samples.data(), 2, frames, kRate);
            else
                writeFlac(paths.back(), samples, frames);
            sourceBytes += fs::file_size(paths.back());
        }
        cache = std::make_unique<quorin::CorpusCache>((root / "cache").string());
    }
    ~Material()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    std::uint64_t entryBytes() const { return cache->totalBytes(); }

    fs::path root;
    std::vector<std::string> paths;
    std::uint64_t sourceBytes = 0;
    std::unique_ptr<quorin::CorpusCache> cache;
};

Material& material(Format format)
{
    if (format == Format::Wav) {
        static Material hourOfWav(Format::Wav, 200, 18);
        return hourOfWav;
    }
    static Material tenMinutesOfFlac(Format::Flac, 20, 30);
    return tenMinutesOfFlac;
}

// CPU seconds used by every thread of the process so far: on a shared machine the wall time says
// how many cores were free, this says what a load costs.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Pool workers for a benchmark argument: 0 means the analysis pool of this machine, otherwise
// the total thread count (the calling thread takes part in every loop).
int workersFor(std::int64_t threads)
{
    return threads == 0 ? quorin::ThreadPool::defaultAnalysisThreads() : static_cast<int>(threads) - 1;
}

void loadOnce(Material& m, quorin::ThreadPool& pool, benchmark::State& state)
{
    quorin::CorpusLoader loader(pool, m.cache.get(), quorin::decodeWithSndfile, quorin::AnalysisParams{});
    std::vector<quorin::LoadStatus> statuses;
    const auto files = loader.load(m.paths, {}, statuses, {}, 0);
    for (const auto& status : statuses)
        if (status.state != quorin::LoadStatus::Done)
            state.SkipWithError("a file did not load");
    benchmark::DoNotOptimize(files.data());
}

void ColdLoad(benchmark::State& state, Format format)
{
    Material& m = material(format);
    quorin::ThreadPool pool(workersFor(state.range(0)), quorin::ThreadPool::Priority::Normal);
    double cpu = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        m.cache->clear();
        state.ResumeTiming();
        const double before = processCpuSeconds();
        loadOnce(m, pool, state);
        cpu += processCpuSeconds() - before;
    }
    state.counters["threads"] = workersFor(state.range(0)) + 1;
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void WarmLoad(benchmark::State& state, Format format)
{
    Material& m = material(format);
    quorin::ThreadPool pool(workersFor(state.range(0)), quorin::ThreadPool::Priority::Normal);
    loadOnce(m, pool, state); // fills the cache
    const double before = processCpuSeconds();
    for (auto _ : state)
        loadOnce(m, pool, state);
    state.counters["threads"] = workersFor(state.range(0)) + 1;
    state.counters["cpu_s"] =
        benchmark::Counter(processCpuSeconds() - before, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(m.sourceBytes + m.entryBytes()));
}

// The bytes a warm load reads (sources and analysis entries), read with fread on the same threads.
void RawFread(benchmark::State& state)
{
    quorin::ThreadPool pool(workersFor(state.range(0)), quorin::ThreadPool::Priority::Normal);
    Material& m = material(Format::Wav);
    std::vector<std::string> files = m.paths;
    for (const auto& entry : fs::directory_iterator(m.cache->folder))
        files.push_back(entry.path().string());
    std::uint64_t total = 0;
    const double before = processCpuSeconds();
    for (auto _ : state) {
        std::atomic<std::uint64_t> read{0};
        pool.parallelFor(static_cast<int>(files.size()), [&](int i) {
            std::FILE* f = std::fopen(files[static_cast<std::size_t>(i)].c_str(), "rb");
            if (f == nullptr)
                return;
            std::vector<char> buffer(1 << 20);
            std::size_t n = 0;
            while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0)
                read += n;
            std::fclose(f);
        });
        total += read;
    }
    state.counters["threads"] = workersFor(state.range(0)) + 1;
    state.counters["cpu_s"] =
        benchmark::Counter(processCpuSeconds() - before, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

// Argument 0: the analysis pool of this machine; 2: two threads.
BENCHMARK_CAPTURE(ColdLoad, wav, Format::Wav)
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(WarmLoad, wav, Format::Wav)
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(quorin_bench::sized(2.0, 0.001));
BENCHMARK(RawFread)
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(quorin_bench::sized(2.0, 0.001));
BENCHMARK_CAPTURE(ColdLoad, flac, Format::Flac)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(WarmLoad, flac, Format::Flac)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(quorin_bench::sized(1.0, 0.001));

} // namespace
