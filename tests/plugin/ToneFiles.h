#pragma once

#include "CorpusFixture.h"

#include "analysis/WavWriter.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace quorin_test {

// Stereo material whose spectrum changes all the time, a different tone sequence in each channel.
// Interleaved.
inline std::vector<float> changingStereoTones(int sampleRate, double seconds, std::uint64_t seed)
{
    const std::vector<float> left = changingTones(sampleRate, seconds, seed);
    const std::vector<float> right = changingTones(sampleRate, seconds, seed + 1000);
    std::vector<float> interleaved(left.size() * 2);
    for (std::size_t i = 0; i < left.size(); ++i) {
        interleaved[i * 2] = left[i];
        interleaved[i * 2 + 1] = right[i];
    }
    return interleaved;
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

} // namespace quorin_test
