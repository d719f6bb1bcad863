#include "analysis/CorpusAnalyzer.h"

#include "analysis/HalfFloat.h"
#include "analysis/Resampler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace quorin {
namespace {

constexpr float magnitudeFloor = 1e-8f;
constexpr float largestMagnitude = std::numeric_limits<float>::max();
// The largest finite binary16 value: stored spectra are clamped to it before they are encoded.
constexpr float largestStoredMagnitude = 65504.0f;
constexpr double quietMeanSquare = 1e-5;

float finiteOrZero(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}

bool allFinite(const float* x, std::int64_t n)
{
    // Infinities and NaNs are the patterns with every exponent bit set; testing the bits instead
    // of the values lets the loop run without branches.
    constexpr std::uint32_t exponentBits = 0x7f800000u;
    std::uint32_t nonFinite = 0;
    for (std::int64_t i = 0; i < n; ++i)
        nonFinite |= (std::bit_cast<std::uint32_t>(x[i]) & exponentBits) == exponentBits ? 1u : 0u;
    return nonFinite == 0;
}

double meanSquare(const float* x, std::int64_t n, std::int64_t divisor)
{
    // Four partial sums keep the additions from waiting on each other.
    double partial[4] = {0.0, 0.0, 0.0, 0.0};
    std::int64_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k)
            partial[k] += static_cast<double>(x[i + k]) * x[i + k];
    for (; i < n; ++i)
        partial[0] += static_cast<double>(x[i]) * x[i];
    const double sum = (partial[0] + partial[1]) + (partial[2] + partial[3]);
    return sum * (1.0 / static_cast<double>(divisor));
}

// A NaN mean is not quiet.
bool belowQuietThreshold(double mean)
{
    return mean < quietMeanSquare;
}

// Raises magnitudes to the floor and keeps them finite. Frames are always finite, but samples far
// beyond full scale can overflow the transform or the mel sums to infinity (or to NaN where infinities
// meet): such a value was as loud as a float can tell, so it becomes the largest finite float and
// never poisons a sum or a fit downstream.
void boundMagnitudes(float* values, int count)
{
    for (int i = 0; i < count; ++i) {
        const float v = values[i];
        values[i] = v <= largestMagnitude ? std::max(v, magnitudeFloor) : largestMagnitude;
    }
}

} // namespace

CorpusAnalyzer::CorpusAnalyzer(const AnalysisParams& analysisParams)
    : params(analysisParams), numSpecBins(numSpecBinsFor(analysisParams)),
      stft(analysisParams.windowSize, analysisParams.hopSize, analysisParams.fftSize),
      melFilterbank(analysisParams.fftSize, analysisParams.sampleRate, analysisParams.numMels,
                    analysisParams.fMin, analysisParams.fMax),
      spectrum(static_cast<std::size_t>(analysisParams.fftSize / 2 + 1), 0.0f),
      frameBuffer(static_cast<std::size_t>(analysisParams.windowSize), 0.0f)
{
}

std::vector<float> CorpusAnalyzer::toMono(const DecodedAudio& audio)
{
    const int channels = audio.numChannels;
    std::vector<float> mono(static_cast<std::size_t>(std::max<std::int64_t>(audio.numFrames, 0)), 0.0f);
    if (channels < 1)
        return mono;
    // A record whose sample vector is shorter than it claims mixes only what it holds.
    const std::size_t frames =
        std::min(mono.size(), audio.samples.size() / static_cast<std::size_t>(channels));
    if (channels == 1) {
        std::transform(audio.samples.begin(), audio.samples.begin() + static_cast<std::ptrdiff_t>(frames),
                       mono.begin(), finiteOrZero);
        return mono;
    }
    const float scale = 1.0f / static_cast<float>(channels);
    const float* in = audio.samples.data();
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += finiteOrZero(in[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)]);
        mono[i] = sum * scale;
    }
    return mono;
}

std::vector<float> CorpusAnalyzer::toAnalysisRate(const float* x, std::int64_t n, int sourceRate,
                                                  const AnalysisParams& params)
{
    if (sourceRate != params.sampleRate)
        return Resampler::resample(x, n, sourceRate, params.sampleRate);
    return std::vector<float>(x, x + std::max<std::int64_t>(n, 0));
}

std::int32_t CorpusAnalyzer::numFramesFor(std::int64_t n, const AnalysisParams& params)
{
    if (n < 1)
        return 0;
    if (n < params.windowSize)
        return 1;
    const std::int64_t frames = (n - params.windowSize) / params.hopSize + 1;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(frames, std::numeric_limits<std::int32_t>::max()));
}

bool CorpusAnalyzer::isQuiet(const float* x, int n)
{
    return belowQuietThreshold(meanSquare(x, n, n));
}

const float* CorpusAnalyzer::finiteFrame(const float* x, std::int64_t n, std::int64_t start)
{
    const std::int64_t window = params.windowSize;
    if (start + window <= n && allFinite(x + start, window))
        return x + start;
    // The frame runs past the end or holds a non-finite sample: build it in scratch.
    std::fill(frameBuffer.begin(), frameBuffer.end(), 0.0f);
    const std::int64_t available = std::clamp<std::int64_t>(n - start, 0, window);
    std::transform(x + start, x + start + available, frameBuffer.begin(), finiteOrZero);
    return frameBuffer.data();
}

void CorpusAnalyzer::spectrumAndMel(const float* frame, float* melOut)
{
    stft.frame(frame, spectrum.data());
    boundMagnitudes(spectrum.data(), static_cast<int>(spectrum.size()));
    melFilterbank.apply(spectrum.data(), melOut);
    boundMagnitudes(melOut, params.numMels);
}

void CorpusAnalyzer::computeFrame(const float* window, float* specOut, float* melOut)
{
    spectrumAndMel(finiteFrame(window, params.windowSize, 0), melOut);
    std::copy(spectrum.begin(), spectrum.begin() + numSpecBins, specOut);
}

void CorpusAnalyzer::analyzeFrames(const float* x, std::int64_t n, int firstFrame, int endFrame,
                                   AnalysisResult& result)
{
    const auto bins = static_cast<std::size_t>(numSpecBins);
    const auto mels = static_cast<std::size_t>(params.numMels);
    for (int i = firstFrame; i < endFrame; ++i) {
        const auto row = static_cast<std::size_t>(i);
        // 64-bit: frame starts pass 2^31 in files of some tens of hours.
        const std::int64_t start = static_cast<std::int64_t>(i) * params.hopSize;
        const float* frame = finiteFrame(x, n, start);

        result.quiet[row] =
            belowQuietThreshold(meanSquare(frame, params.windowSize, params.windowSize)) ? 1 : 0;
        spectrumAndMel(frame, result.mel.data() + row * mels);
        std::uint16_t* specRow = result.spec.data() + row * bins;
        for (std::size_t k = 0; k < bins; ++k)
            specRow[k] = floatToHalf(std::min(spectrum[k], largestStoredMagnitude));
    }
}

AnalysisResult CorpusAnalyzer::analyze(const float* x, std::int64_t n)
{
    AnalysisResult result;
    const std::int32_t frames = numFramesFor(n, params);
    result.allocate(frames, numSpecBins, params.numMels);
    analyzeFrames(x, n, 0, frames, result);
    return result;
}

} // namespace quorin
