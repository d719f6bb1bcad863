#include "synthesis/GrainSynth.h"

#include "analysis/Stft.h"
#include "analysis/VectorClones.h"

#include <algorithm>
#include <cmath>
#include <limits>

// A grain is rendered in stages: the stretch of the file channel it reads is converted to floats once,
// the positions of its samples in that stretch are computed once for all its channels, and the
// interpolation then runs over plain arrays, which the compiler turns into vector instructions. Every
// sample is computed with the same operations in the same order as one at a time, so the result does
// not depend on the staging.

namespace quorin {

namespace {

// One file channel (or the mean of all when channel < 0) at a source position; 0 outside the file.
class SourceReader {
public:
    SourceReader(const CorpusFile& file, int channel)
        : pcm(file.pcm.data()), numFrames(file.numFrames), channels(file.numChannels), channel(channel),
          meanScale(1.0f / static_cast<float>(file.numChannels))
    {
    }

    float operator()(std::int64_t pos) const
    {
        if (pos < 0 || pos >= numFrames)
            return 0.0f;
        const std::int16_t* frame = pcm + pos * channels;
        if (channel >= 0)
            return static_cast<float>(frame[channel]);
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += static_cast<float>(frame[c]);
        return sum * meanScale;
    }

    // Samples first .. first + n - 1 as floats; only the ends need the check.
    void read(std::int64_t first, std::int64_t n, float* out) const
    {
        const std::int64_t begin = std::clamp<std::int64_t>(-first, 0, n);
        const std::int64_t end = std::clamp<std::int64_t>(numFrames - first, begin, n);
        std::fill(out, out + begin, 0.0f);
        const std::int16_t* frame = pcm + (first + begin) * channels;
        if (channel >= 0) {
            for (std::int64_t k = begin; k < end; ++k, frame += channels)
                out[k] = static_cast<float>(frame[channel]);
        } else {
            for (std::int64_t k = begin; k < end; ++k, frame += channels)
                out[k] = (*this)(first + k);
        }
        std::fill(out + end, out + n, 0.0f);
    }

private:
    const std::int16_t* pcm;
    std::int64_t numFrames;
    int channels;
    int channel;
    float meanScale;
};

// Four-point Lagrange interpolation through the nodes -1, 0, 1, 2 at t in [0, 1).
inline float lagrange4(float a, float b, float c, float e, float t)
{
    const float tp1 = t + 1.0f;
    const float tm1 = t - 1.0f;
    const float tm2 = t - 2.0f;
    return -t * tm1 * tm2 / 6.0f * a + tp1 * tm1 * tm2 / 2.0f * b - tp1 * t * tm2 / 2.0f * c +
           tp1 * t * tm1 / 6.0f * e;
}

// Where each output sample j falls between source samples: its first neighbour's index into the
// converted stretch (which begins one sample before the grain's first position) and its fraction.
// Positions are never negative, so truncation gives their floor.
QUORIN_VECTOR_CLONES void findPositions(double start, double step, std::int32_t firstTap, std::int32_t length,
                                        std::int32_t* tap, float* fraction)
{
    for (std::int32_t j = 0; j < length; ++j) {
        const double position = static_cast<double>(j) * step + start;
        const auto u = static_cast<std::int32_t>(position);
        fraction[j] = static_cast<float>(position - static_cast<double>(u));
        tap[j] = u - 1 - firstTap;
    }
}

QUORIN_VECTOR_CLONES void interpolate(const float* __restrict source, const std::int32_t* __restrict tap,
                                      const float* __restrict fraction, const float* __restrict window,
                                      float scale, std::int32_t length, float* __restrict dst)
{
    for (std::int32_t j = 0; j < length; ++j) {
        const std::int32_t i = tap[j];
        dst[j] = lagrange4(source[i], source[i + 1], source[i + 2], source[i + 3], fraction[j]) * scale *
                 window[j];
    }
}

QUORIN_VECTOR_CLONES void shape(const float* source, const float* window, float scale, std::int32_t length,
                                float* dst)
{
    for (std::int32_t j = 0; j < length; ++j)
        dst[j] = source[j] * scale * window[j];
}

// A file so far above the host rate that its stretch does not fit the converted buffer: the same
// interpolation, one sample at a time.
void interpolateFarStretch(const SourceReader& x, double start, double step, float scale,
                           const std::vector<float>& window, float* dst)
{
    const auto length = static_cast<std::int64_t>(window.size());
    for (std::int64_t j = 0; j < length; ++j) {
        const double position = static_cast<double>(j) * step + start;
        const auto u = static_cast<std::int64_t>(position);
        const auto t = static_cast<float>(position - static_cast<double>(u));
        dst[j] =
            lagrange4(x(u - 1), x(u), x(u + 1), x(u + 2), t) * scale * window[static_cast<std::size_t>(j)];
    }
}

} // namespace

void GrainSynth::prepare(double newHostRate, int newNumChannels, int newSourceChannel,
                         const AnalysisParams& newParams)
{
    hostRate = newHostRate;
    numChannels = newNumChannels;
    sourceChannel = newSourceChannel;
    params = newParams;
    // The same expression as the engine's hop length, so grains and hops never drift apart.
    hopHost = params.hopSize * (1.0 / params.sampleRate) * hostRate;
    grainLen = static_cast<std::int32_t>(
        std::llround(hostRate * params.windowSize / static_cast<double>(params.sampleRate)));
    window = Stft::hann(grainLen);
    const auto length = static_cast<std::size_t>(std::max(grainLen, 0));
    source.assign(kSourceSpan * length + 4, 0.0f);
    taps.assign(length, 0);
    fractions.assign(length, 0.0f);
}

float GrainSynth::sampleAt(const CorpusFile& file, std::int64_t pos, int channel) const
{
    if (pos < 0 || pos >= file.numFrames || file.numChannels < 1 || channel >= file.numChannels)
        return 0.0f;
    const std::int16_t* frame = file.pcm.data() + pos * file.numChannels;
    if (channel >= 0)
        return static_cast<float>(frame[channel]);
    float sum = 0.0f;
    for (int c = 0; c < file.numChannels; ++c)
        sum += static_cast<float>(frame[c]);
    return sum / static_cast<float>(file.numChannels);
}

int GrainSynth::fileChannelFor(int outputChannel, int fileChannels) const
{
    if (fileChannels == 1)
        return 0;
    if (numChannels == 2)
        return outputChannel < fileChannels - 1 ? outputChannel : fileChannels - 1;
    if (sourceChannel >= 0 && sourceChannel < fileChannels)
        return sourceChannel;
    return -1;
}

int GrainSynth::firstOutputReading(int fileChannel, int below, int fileChannels) const
{
    for (int c = 0; c < below; ++c)
        if (fileChannelFor(c, fileChannels) == fileChannel)
            return c;
    return below;
}

void GrainSynth::silence(float* const* out) const
{
    for (int c = 0; c < numChannels; ++c)
        for (int j = 0; j < grainLen; ++j)
            out[c][j] = 0.0f;
}

void GrainSynth::renderGrain(std::uint32_t frame, float gain, float* const* out)
{
    if (corpus == nullptr || frame >= corpus->frames.size() || grainLen < 1) {
        silence(out);
        return;
    }
    const FrameRef ref = corpus->frames[frame];
    const CorpusFile& file = *corpus->files[ref.file];
    const int fileRate = file.sampleRate;
    if (fileRate < 1 || file.numChannels < 1) {
        silence(out);
        return;
    }

    const double start = static_cast<double>(ref.frame) * params.hopSize * fileRate / params.sampleRate;
    const float scale = gain * static_cast<float>(1.0 / 32767.0);
    const bool sameRate = fileRate == std::llround(hostRate);
    const double step = fileRate * (1.0 / hostRate);
    // The stretch the grain reads: from the copy's rounded start, or from one sample before the first
    // interpolated position to two after the last.
    const double last = static_cast<double>(grainLen - 1) * step + start;
    const bool fits =
        sameRate || (last + 3.0 <= static_cast<double>(std::numeric_limits<std::int32_t>::max()) &&
                     static_cast<std::int64_t>(last) - static_cast<std::int64_t>(start) + 4 <=
                         static_cast<std::int64_t>(source.size()));
    const std::int64_t first = sameRate ? std::llround(start) : static_cast<std::int64_t>(start) - 1;
    const std::int64_t span = sameRate ? grainLen : static_cast<std::int64_t>(last) + 3 - first;
    if (!sameRate && fits)
        findPositions(start, step, static_cast<std::int32_t>(first), grainLen, taps.data(), fractions.data());

    for (int c = 0; c < numChannels; ++c) {
        const int channel = fileChannelFor(c, file.numChannels);
        // Output channels that read the same file channel (every one, from a mono file) get the same
        // samples: each file channel is rendered once.
        const int same = firstOutputReading(channel, c, file.numChannels);
        if (same < c) {
            std::copy_n(out[same], grainLen, out[c]);
            continue;
        }
        const SourceReader x(file, channel);
        if (!fits) {
            interpolateFarStretch(x, start, step, scale, window, out[c]);
            continue;
        }
        x.read(first, span, source.data());
        if (sameRate)
            shape(source.data(), window.data(), scale, grainLen, out[c]);
        else
            interpolate(source.data(), taps.data(), fractions.data(), window.data(), scale, grainLen, out[c]);
    }
}

} // namespace quorin
