// Analysis throughput for a 44.1 kHz stereo file on one thread, in seconds of audio per second,
// with the share of the time spent resampling, in the transform and in the mel filterbank.
#include "BenchSmoke.h"
#include "analysis/CorpusAnalyzer.h"
#include "analysis/MelFilterbank.h"
#include "analysis/Stft.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Left is a 220 Hz sine at 0.4 plus low noise, and right is half of left plus a 1375 Hz sine.
// Samples are interleaved L, R.
quorin::DecodedAudio stereoFile(double seconds)
{
    quorin::DecodedAudio audio;
    audio.sampleRate = 44100;
    audio.numChannels = 2;
    audio.numFrames = static_cast<std::int64_t>(seconds * audio.sampleRate);
    audio.samples.resize(static_cast<std::size_t>(audio.numFrames * 2));
    std::uint32_t noise = 12345;
    for (std::int64_t i = 0; i < audio.numFrames; ++i) {
        // This is a linear congruential step that wraps modulo 2^32 through unsigned overflow.
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / audio.sampleRate;
        const float left = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                                              0.05 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5));
        audio.samples[static_cast<std::size_t>(2 * i)] = left;
        audio.samples[static_cast<std::size_t>(2 * i + 1)] =
            0.5f * left + 0.2f * static_cast<float>(std::sin(2 * std::numbers::pi * 1375.0 * t));
    }
    return audio;
}

// Transform and mel stages alone over the frames of an analysis-rate signal.
void timeKernels(const std::vector<float>& x, const quorin::AnalysisParams& p, double& transformSeconds,
                 double& melSeconds)
{
    quorin::Stft stft(p.windowSize, p.hopSize, p.fftSize);
    const quorin::MelFilterbank mel(p.fftSize, p.sampleRate, p.numMels, p.fMin, p.fMax);
    std::vector<float> spectrum(static_cast<std::size_t>(p.fftSize / 2 + 1));
    std::vector<float> bands(static_cast<std::size_t>(p.numMels));
    // The kernels are timed again in a separate pass over the same resampled signal, covering the
    // first frames − 1 frames.
    const int frames = quorin::CorpusAnalyzer::numFramesFor(static_cast<std::int64_t>(x.size()), p);
    auto start = Clock::now();
    for (int i = 0; i + 1 < frames; ++i)
        stft.frame(x.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(p.hopSize),
                   spectrum.data());
    transformSeconds += secondsSince(start);
    start = Clock::now();
    // The mel stage runs repeatedly on the last spectrum the transform produced. DoNotOptimize
    // keeps each result from being discarded.
    for (int i = 0; i + 1 < frames; ++i) {
        mel.apply(spectrum.data(), bands.data());
        benchmark::DoNotOptimize(bands.data());
    }
    melSeconds += secondsSince(start);
}

void BM_AnalyseStereo44k(benchmark::State& state)
{
    constexpr double fileSeconds = 60.0;
    const quorin::AnalysisParams params;
    const quorin::DecodedAudio audio = stereoFile(fileSeconds);
    double pipeline = 0, resampling = 0, transform = 0, mel = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // Mixing to mono falls inside the pipeline time but not inside the resampling share.
        const auto mono = quorin::CorpusAnalyzer::toMono(audio);
        const auto resampleStart = Clock::now();
        const auto x =
            quorin::CorpusAnalyzer::toAnalysisRate(mono.data(), audio.numFrames, audio.sampleRate, params);
        resampling += secondsSince(resampleStart);
        quorin::CorpusAnalyzer analyzer(params);
        const auto result = analyzer.analyze(x.data(), static_cast<std::int64_t>(x.size()));
        benchmark::DoNotOptimize(result.spec.data());
        // The pipeline span ends here, before timeKernels runs, so that pass never counts toward
        // the iteration time.
        const double elapsed = secondsSince(start);
        pipeline += elapsed;
        state.SetIterationTime(elapsed);
        // Because transform and mel are timed in their own pass, the three shares are set against
        // the pipeline time and need not add up to 1.
        timeKernels(x, params, transform, mel);
    }
    // For example, 60 s of audio × 10 iterations over 2 s of pipeline time reports 300 seconds of
    // audio per second.
    state.counters["audio_s_per_s"] = fileSeconds * static_cast<double>(state.iterations()) / pipeline;
    state.counters["share_resample"] = resampling / pipeline;
    state.counters["share_transform"] = transform / pipeline;
    state.counters["share_mel"] = mel / pipeline;
}
BENCHMARK(BM_AnalyseStereo44k)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(quorin_bench::sized(2.0, 0.001));

} // namespace
