#pragma once

#include "PluginProcessor.h"

#include "analysis/WavWriter.h"
#include "synthesis/Rng.h"

#include <juce_core/juce_core.h>

#include <cmath>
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

// The files as a sample list, every entry enabled.
inline std::vector<quorin_plugin::CorpusLoaderThread::Entry> sampleList(const std::vector<std::string>& paths)
{
    std::vector<quorin_plugin::CorpusLoaderThread::Entry> entries;
    for (const auto& path : paths) {
        quorin_plugin::CorpusLoaderThread::Entry entry;
        entry.path = juce::String(path);
        entries.push_back(entry);
    }
    return entries;
}

// Gives the processor's loading thread the files and waits until both engines hold the corpus it
// built from them. Message thread.
inline bool loadIntoEngines(quorin_plugin::QuorinProcessor& processor, const std::vector<std::string>& paths,
                            int timeoutMs = 60000)
{
    processor.loaderThread.setEntries(sampleList(paths));
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < deadline) {
        const auto first = processor.engines[0].currentCorpus();
        const auto second = processor.engines[1].currentCorpus();
        if (first != nullptr && first == second && first->files.size() == paths.size())
            return true;
        juce::Thread::sleep(5);
    }
    return false;
}

} // namespace quorin_test
