/*
 * Builds test corpora from synthetic audio. makeCorpusFile keeps the samples as 16-bit PCM, then
 * analyses them in order: mono mix, conversion from the file's rate to the analysis rate, the
 * analyzer, and finally finalize. makeCorpus and enableAll wrap files into a Corpus and an
 * EnabledSet with nothing muted or soloed. changingTones and sine produce the mono material.
 */
#pragma once

#include "analysis/AnalysisParams.h"
#include "analysis/Corpus.h"
#include "analysis/CorpusAnalyzer.h"
#include "analysis/DecodedAudio.h"
#include "analysis/EnabledSet.h"
#include "synthesis/Rng.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace quorin_test {

// A corpus file holding interleaved audio at its own rate, analysed from its channel mean.
inline std::shared_ptr<const quorin::CorpusFile> makeCorpusFile(const std::vector<float>& interleaved,
                                                                int sampleRate, int numChannels,
                                                                const quorin::AnalysisParams& params = {})
{
    auto file = std::make_shared<quorin::CorpusFile>();
    // Files made at the same rate get the same path.
    file->path = "fixture-" + std::to_string(sampleRate) + ".wav";
    file->sampleRate = sampleRate;
    file->numChannels = numChannels;
    // Integer division: a trailing partial frame is dropped. For example, 7 samples in 2 channels
    // give 3 frames.
    file->numFrames = static_cast<std::int64_t>(interleaved.size()) / numChannels;
    file->pcm = quorin::CorpusFile::toInt16(interleaved);
    quorin::DecodedAudio audio;
    audio.sampleRate = sampleRate;
    audio.numChannels = numChannels;
    audio.numFrames = file->numFrames;
    audio.samples = interleaved;
    const std::vector<float> mono = quorin::CorpusAnalyzer::toMono(audio);
    // The channels are collapsed first, so the rate conversion handles one channel, starting from
    // the file's own rate.
    const std::vector<float> analysed = quorin::CorpusAnalyzer::toAnalysisRate(
        mono.data(), static_cast<std::int64_t>(mono.size()), sampleRate, params);
    quorin::CorpusAnalyzer analyzer(params);
    file->analysis = analyzer.analyze(analysed.data(), static_cast<std::int64_t>(analysed.size()));
    file->finalize(params);
    return file;
}

inline std::shared_ptr<const quorin::Corpus>
makeCorpus(std::vector<std::shared_ptr<const quorin::CorpusFile>> files,
           const quorin::AnalysisParams& params = {})
{
    return std::make_shared<const quorin::Corpus>(std::move(files), params);
}

inline std::shared_ptr<const quorin::EnabledSet> enableAll(const quorin::Corpus& corpus)
{
    // The two empty lists mean no file muted and no file soloed, as the muted {1} and soloed {0,
    // 1} sets in the hand-off tests show.
    return quorin::buildEnabledSet(corpus, {}, {});
}

// Mono test material whose spectrum changes all the time: tones of random pitch, each with a few
// harmonics and lasting 30 to 90 ms, over a little noise. Every analysis frame looks different.
inline std::vector<float> changingTones(int sampleRate, double seconds, std::uint64_t seed)
{
    // The same seed gives the same material on every run.
    quorin::Rng rng(seed, 11);
    std::vector<float> x(static_cast<std::size_t>(std::llround(seconds * sampleRate)));
    std::size_t i = 0;
    while (i < x.size()) {
        // With nextFloat running from 0 to 1, as the 30 to 90 ms lengths assume, pitches span five
        // octaves: 120 Hz to 3840 Hz.
        const double hz = 120.0 * std::pow(2.0, 5.0 * rng.nextFloat());
        const float amplitude = 0.1f + 0.3f * rng.nextFloat();
        const auto length = static_cast<std::size_t>((0.03 + 0.06 * rng.nextFloat()) * sampleRate);
        // The phase restarts at j = 0 for each tone. The bound on i cuts the last tone short at
        // the end of x.
        for (std::size_t j = 0; j < length && i < x.size(); ++j, ++i) {
            const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(j) / sampleRate;
            const double partials = std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase);
            // 1.75 is 1 + 0.5 + 0.25, the most the three partials can add up to, so each tone
            // stays within its amplitude. The noise adds at most ±0.005.
            x[i] = amplitude * static_cast<float>(partials) / 1.75f + 0.01f * (rng.nextFloat() - 0.5f);
        }
    }
    return x;
}

inline std::vector<float> sine(int sampleRate, double seconds, double hz, float amplitude = 0.5f)
{
    // llround rather than truncation, so a seconds × rate product landing just below a whole
    // number still gives that number of samples.
    std::vector<float> x(static_cast<std::size_t>(std::llround(seconds * sampleRate)));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = amplitude * static_cast<float>(
                               std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / sampleRate));
    return x;
}

} // namespace quorin_test
