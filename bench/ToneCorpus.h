#pragma once

#include "analysis/Corpus.h"
#include "analysis/CorpusAnalyzer.h"
#include "synthesis/Rng.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

namespace quorin_bench {

// Tones of random pitch with a harmonic, 30 to 90 ms each, so every analysis frame differs: material
// for a corpus and an input that keep the particle filter busy.
inline std::vector<float> changingTones(int rate, double seconds, std::uint64_t seed)
{
    quorin::Rng rng(seed, 11);
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    std::size_t i = 0;
    while (i < x.size()) {
        const double hz = 120.0 * std::pow(2.0, 5.0 * rng.nextFloat());
        const float amplitude = 0.1f + 0.3f * rng.nextFloat();
        const auto length = static_cast<std::size_t>((0.03 + 0.06 * rng.nextFloat()) * rate);
        const double step = 2.0 * std::numbers::pi * hz / rate;
        for (std::size_t j = 0; j < length && i < x.size(); ++j, ++i) {
            const double phase = step * static_cast<double>(j);
            x[i] = amplitude * static_cast<float>(std::sin(phase) + 0.5 * std::sin(2 * phase)) / 1.5f;
        }
    }
    return x;
}

// A corpus of files of changing tones at the analysis rate, file f from seed 1000 + f.
inline std::shared_ptr<const quorin::Corpus> toneCorpus(int fileCount, double fileSeconds)
{
    const quorin::AnalysisParams params;
    quorin::CorpusAnalyzer analyzer(params);
    std::vector<std::shared_ptr<const quorin::CorpusFile>> files;
    for (int f = 0; f < fileCount; ++f) {
        const std::vector<float> audio =
            changingTones(params.sampleRate, fileSeconds, 1000 + static_cast<std::uint64_t>(f));
        auto file = std::make_shared<quorin::CorpusFile>();
        file->sampleRate = params.sampleRate;
        file->numChannels = 1;
        file->numFrames = static_cast<std::int64_t>(audio.size());
        file->pcm = quorin::CorpusFile::toInt16(audio);
        file->analysis = analyzer.analyze(audio.data(), static_cast<std::int64_t>(audio.size()));
        file->finalize(params);
        files.push_back(std::move(file));
    }
    return std::make_shared<const quorin::Corpus>(std::move(files), params);
}

} // namespace quorin_bench
