#pragma once

#include "analysis/AnalysisParams.h"
#include "analysis/Corpus.h"
#include "analysis/CorpusFile.h"
#include "analysis/EnabledSet.h"
#include "analysis/HalfFloat.h"
#include "analysis/HalfTable.h"
#include "synthesis/Rng.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace quorin_test {

// A small corpus for synthesis tests: every frame's mel bands and spectrum bins hold their own
// random values, so each frame has a column no other frame can imitate.
struct TestCorpus {
    std::shared_ptr<const quorin::Corpus> corpus;
    std::shared_ptr<const quorin::EnabledSet> all; // every file enabled

    int numMels() const { return corpus->numMels; }
    int numBins() const { return corpus->numSpecBins; }
    int maxDim() const { return std::max(numMels(), numBins()); }

    // The frame's mel column as the filter reads it.
    std::vector<float> melColumn(std::uint32_t frame) const
    {
        const quorin::FrameRef ref = corpus->frames[frame];
        const float* row = corpus->fileMel[ref.file] + static_cast<std::size_t>(ref.frame) * numMels();
        return {row, row + numMels()};
    }

    // The frame's linear column as the filter reads it (binary16 widened, floored at 1e-8).
    std::vector<float> binColumn(std::uint32_t frame) const
    {
        const quorin::FrameRef ref = corpus->frames[frame];
        const std::uint16_t* row =
            corpus->fileSpec[ref.file] + static_cast<std::size_t>(ref.frame) * numBins();
        std::vector<float> column(numBins());
        for (int i = 0; i < numBins(); ++i)
            column[i] = std::max(1e-8f, quorin::HalfTable::get().table[row[i]]);
        return column;
    }

    // gain x the frame's column added into target (mel or linear).
    void addFrame(std::vector<float>& target, std::uint32_t frame, float gain, bool useMel) const
    {
        const std::vector<float> column = useMel ? melColumn(frame) : binColumn(frame);
        target.resize(column.size(), 0.0f);
        for (std::size_t i = 0; i < column.size(); ++i)
            target[i] += gain * column[i];
    }

    std::shared_ptr<const quorin::EnabledSet> withMuted(const std::vector<std::uint8_t>& muted) const
    {
        return quorin::buildEnabledSet(*corpus, muted, {});
    }
};

// 17 stored bins (fftSize 32 up to 8000 Hz at 16 kHz) and `mels` mel bands.
inline quorin::AnalysisParams testAnalysisParams(int mels)
{
    quorin::AnalysisParams params;
    params.sampleRate = 16000;
    params.fftSize = 32;
    params.windowSize = 32;
    params.hopSize = 16;
    params.numMels = mels;
    params.fMax = 8000.0f;
    return params;
}

// Files with the given analysis frame counts, every mel band and spectrum bin of global frame f, band b
// holding value(f, b); frames listed in quietFrames (global indices) are flagged quiet.
template <typename Value>
TestCorpus makeTestCorpusOf(const std::vector<int>& framesPerFile, int mels, Value value,
                            const std::vector<std::uint32_t>& quietFrames = {})
{
    const quorin::AnalysisParams params = testAnalysisParams(mels);
    const int bins = quorin::numSpecBinsFor(params);
    std::vector<std::shared_ptr<const quorin::CorpusFile>> files;
    std::uint32_t global = 0;
    for (int frames : framesPerFile) {
        auto file = std::make_shared<quorin::CorpusFile>();
        file->sampleRate = params.sampleRate;
        file->numChannels = 1;
        file->numFrames = static_cast<std::int64_t>(frames) * params.hopSize;
        file->analysis.allocate(frames, bins, mels);
        for (int f = 0; f < frames; ++f, ++global) {
            for (int b = 0; b < mels; ++b)
                file->analysis.mel[static_cast<std::size_t>(f) * mels + b] = value(global, b);
            for (int b = 0; b < bins; ++b)
                file->analysis.spec[static_cast<std::size_t>(f) * bins + b] =
                    quorin::floatToHalf(value(global, b));
            for (std::uint32_t quiet : quietFrames)
                if (quiet == global)
                    file->analysis.quiet[f] = 1;
        }
        file->finalize(params);
        files.push_back(std::move(file));
    }
    TestCorpus result;
    auto corpus = std::make_shared<const quorin::Corpus>(std::move(files), params);
    result.all = quorin::buildEnabledSet(*corpus, {}, {});
    result.corpus = std::move(corpus);
    return result;
}

// Files with the given analysis frame counts whose frames each hold their own random values, so each
// frame has a column no other frame can imitate; frames listed in quietFrames are flagged quiet.
inline TestCorpus makeTestCorpus(const std::vector<int>& framesPerFile, int mels = 16, std::uint64_t seed = 1,
                                 const std::vector<std::uint32_t>& quietFrames = {})
{
    quorin::Rng rng(seed, 11);
    // Squared uniforms give peaky columns, as real spectra are, with a floor so none vanish.
    const auto value = [&rng](std::uint32_t, int) {
        const float u = rng.nextFloat();
        return 0.02f + u * u;
    };
    return makeTestCorpusOf(framesPerFile, mels, value, quietFrames);
}

// One file whose frames all hold the same peaky column, frame f at scales[f], so that every fit of a
// frame to a multiple of that column is exact.
inline TestCorpus makeScaledTestCorpus(const std::vector<float>& scales, int mels = 16)
{
    const auto value = [&scales](std::uint32_t frame, int band) {
        return scales[frame] * (0.02f + 0.1f * static_cast<float>(band % 5));
    };
    return makeTestCorpusOf({static_cast<int>(scales.size())}, mels, value);
}

// The fixture's corpus with every mel and spectrum value of one frame made infinite, as an
// over-range sound file analysed before values were clamped at storage leaves it.
inline TestCorpus withInfiniteFrame(const TestCorpus& fixture, std::uint32_t frame)
{
    const quorin::FrameRef ref = fixture.corpus->frames[frame];
    auto files = fixture.corpus->files;
    auto file = std::make_shared<quorin::CorpusFile>(*files[ref.file]);
    const auto mels = static_cast<std::size_t>(fixture.numMels());
    const auto bins = static_cast<std::size_t>(fixture.numBins());
    std::fill_n(file->analysis.mel.begin() + ref.frame * mels, mels, std::numeric_limits<float>::infinity());
    std::fill_n(file->analysis.spec.begin() + ref.frame * bins, bins, std::uint16_t{0x7c00});
    file->finalize(fixture.corpus->params);
    files[ref.file] = std::move(file);
    TestCorpus result;
    auto corpus = std::make_shared<const quorin::Corpus>(std::move(files), fixture.corpus->params);
    result.all = quorin::buildEnabledSet(*corpus, {}, {});
    result.corpus = std::move(corpus);
    return result;
}

} // namespace quorin_test
