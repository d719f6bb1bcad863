#pragma once

#include "analysis/Corpus.h"
#include "analysis/CorpusLoader.h"
#include "analysis/EnabledSet.h"
#include "analysis/SndfileDecoder.h"
#include "analysis/ThreadPool.h"
#include "analysis/WavWriter.h"
#include "synthesis/Rng.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace quorin_test {

// Stereo material whose spectrum changes all the time: tones of random pitch with a few
// harmonics, 30 to 90 ms each, a different pitch in each channel. Interleaved.
inline std::vector<float> changingStereoTones(int sampleRate, double seconds, std::uint64_t seed)
{
    quorin::Rng rng(seed, 5);
    const auto frames = static_cast<std::size_t>(std::llround(seconds * sampleRate));
    std::vector<float> x(frames * 2);
    std::size_t i = 0;
    while (i < frames) {
        const double hz[2] = {120.0 * std::pow(2.0, 5.0 * rng.nextFloat()),
                              150.0 * std::pow(2.0, 4.0 * rng.nextFloat())};
        const float amplitude = 0.1f + 0.3f * rng.nextFloat();
        const auto length = static_cast<std::size_t>((0.03 + 0.06 * rng.nextFloat()) * sampleRate);
        for (std::size_t j = 0; j < length && i < frames; ++j, ++i)
            for (int c = 0; c < 2; ++c) {
                const double phase = 2.0 * std::numbers::pi * hz[c] * static_cast<double>(j) / sampleRate;
                x[i * 2 + static_cast<std::size_t>(c)] =
                    amplitude * static_cast<float>(std::sin(phase) + 0.5 * std::sin(2 * phase)) / 1.5f;
            }
    }
    return x;
}

// Writes count 16-bit stereo WAV files of changing tones into folder; returns their paths.
inline std::vector<std::string> writeToneFiles(const juce::File& folder, int count, double seconds,
                                               int sampleRate = 44100)
{
    folder.createDirectory();
    std::vector<std::string> paths;
    for (int f = 0; f < count; ++f) {
        const auto samples = changingStereoTones(sampleRate, seconds, 100 + static_cast<std::uint64_t>(f));
        const std::string path =
            folder.getChildFile("tones " + juce::String(f) + ".wav").getFullPathName().toStdString();
        if (quorin::writeWav16(path, samples.data(), 2, static_cast<std::int64_t>(samples.size() / 2),
                               sampleRate))
            paths.push_back(path);
    }
    return paths;
}

// The files loaded and analysed into a corpus by the engine library's own loader and decoder.
inline std::shared_ptr<const quorin::Corpus> loadCorpus(const std::vector<std::string>& paths,
                                                        const quorin::AnalysisParams& params)
{
    quorin::ThreadPool pool(2, quorin::ThreadPool::Priority::Normal);
    quorin::CorpusLoader loader(pool, nullptr, quorin::decodeWithSndfile, params);
    std::vector<quorin::LoadStatus> statuses;
    quorin::CorpusLoader::Options options;
    options.useCache = false;
    auto loaded = loader.load(paths, {}, statuses, options, 0);
    std::vector<std::shared_ptr<const quorin::CorpusFile>> files;
    for (auto& file : loaded)
        if (file != nullptr)
            files.push_back(std::move(file));
    return std::make_shared<const quorin::Corpus>(std::move(files), params);
}

} // namespace quorin_test
