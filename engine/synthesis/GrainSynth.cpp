#include "synthesis/GrainSynth.h"

#include "analysis/Stft.h"

#include <cmath>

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

private:
    const std::int16_t* pcm;
    std::int64_t numFrames;
    int channels;
    int channel;
    float meanScale;
};

// Four-point Lagrange interpolation through the nodes -1, 0, 1, 2 at t in [0, 1).
float lagrange4(float a, float b, float c, float e, float t)
{
    const float tp1 = t + 1.0f;
    const float tm1 = t - 1.0f;
    const float tm2 = t - 2.0f;
    return -t * tm1 * tm2 / 6.0f * a + tp1 * tm1 * tm2 / 2.0f * b - tp1 * t * tm2 / 2.0f * c +
           tp1 * t * tm1 / 6.0f * e;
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

void GrainSynth::silence(float* const* out) const
{
    for (int c = 0; c < numChannels; ++c)
        for (int j = 0; j < grainLen; ++j)
            out[c][j] = 0.0f;
}

void GrainSynth::renderGrain(std::uint32_t frame, float gain, float* const* out) const
{
    if (corpus == nullptr || frame >= corpus->frames.size()) {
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

    for (int c = 0; c < numChannels; ++c) {
        const SourceReader x(file, fileChannelFor(c, file.numChannels));
        float* dst = out[c];
        if (sameRate) {
            const std::int64_t first = std::llround(start);
            for (int j = 0; j < grainLen; ++j)
                dst[j] = x(first + j) * scale * window[j];
            continue;
        }
        for (int j = 0; j < grainLen; ++j) {
            const double position = j * step + start;
            const double base = std::floor(position);
            const auto u = static_cast<std::int64_t>(base);
            const auto t = static_cast<float>(position - base);
            dst[j] = lagrange4(x(u - 1), x(u), x(u + 1), x(u + 2), t) * scale * window[j];
        }
    }
}

} // namespace quorin
