/*
 * Converts decoded float audio into 16-bit PCM and builds the per-frame sums that a finished
 * analysis carries. toInt16 maps each sample independently and does not touch the file. finalize
 * reads the mel and spec arrays row by row and fills melSum and specSum, so it must run only after
 * analysis is complete. memoryBytes adds up the element sizes of the six arrays.
 */
#include "analysis/CorpusFile.h"

#include "analysis/HalfTable.h"

#include <algorithm>
#include <cmath>

namespace quorin {
namespace {

// Full scale for toInt16. Using 32767 rather than 32768 keeps +1 and -1 the same distance from
// zero.
constexpr float pcmScale = 32767.0f;
constexpr float spectrumFloor = 1e-8f;

template <typename T> std::int64_t bytesOf(const std::vector<T>& values)
{
    // Counts size(), not capacity(), so any reserved slack in a vector is not included.
    return static_cast<std::int64_t>(values.size() * sizeof(T));
}

} // namespace

std::vector<std::int16_t> CorpusFile::toInt16(const std::vector<float>& samples)
{
    // Adding and removing 1.5 * 2^23 rounds to nearest, ties to even, for |v| < 2^22. Unlike
    // nearbyint it stays inline and vectorises, which matters: every loaded file passes through here.
    constexpr float roundingBias = 12582912.0f;
    std::vector<std::int16_t> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), [](float x) {
        const float finite = (x - x == 0.0f) ? x : 0.0f; // x - x is NaN for NaN and infinities
        // Example: 0.5 scales to 16383.5. The bias trick then rounds the tie to the even value
        // 16384. A sample of -1.2 clamps to -1 and stores -32767.
        const float scaled = std::clamp(finite, -1.0f, 1.0f) * pcmScale;
        return static_cast<std::int16_t>((scaled + roundingBias) - roundingBias);
    });
    return out;
}

void CorpusFile::finalize(const AnalysisParams& params)
{
    // Negative counts are clamped to 0, so a broken count gives empty sums and loops that do
    // nothing, rather than a huge size_t.
    const auto frames = static_cast<std::size_t>(std::max(analysis.numFrames, 0));
    const auto numMels = static_cast<std::size_t>(std::max(params.numMels, 0));
    const auto numBins = static_cast<std::size_t>(std::max(numSpecBinsFor(params), 0));
    const std::vector<float>& half = HalfTable::get().table;

    melSum.assign(frames, 0.0f);
    specSum.assign(frames, 0.0f);
    for (std::size_t i = 0; i < frames; ++i) {
        // mel holds numMels values per frame, frame after frame, so the row for frame i starts at
        // i * numMels.
        const float* melRow = analysis.mel.data() + i * numMels;
        float mels = 0.0f;
        for (std::size_t b = 0; b < numMels; ++b)
            mels += melRow[b];
        melSum[i] = mels;

        // spec stores numBins 16-bit codes per frame. Each code is turned into a float through
        // HalfTable's table.
        const std::uint16_t* specRow = analysis.spec.data() + i * numBins;
        float bins = 0.0f;
        for (std::size_t k = 0; k < numBins; ++k)
            bins += std::max(half[specRow[k]], spectrumFloor);
        specSum[i] = bins;
    }
}

std::int64_t CorpusFile::memoryBytes() const
{
    return bytesOf(pcm) + bytesOf(analysis.spec) + bytesOf(analysis.mel) + bytesOf(analysis.quiet) +
           bytesOf(melSum) + bytesOf(specSum);
}

} // namespace quorin
