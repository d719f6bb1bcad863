#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace quorin_test {

// A signal whose every value tells its frame and channel apart: channel c of frame i is a sine of its
// own frequency, scaled by 0.5 and offset per channel, so interleaving mistakes show.
inline float fixtureSample(int channel, juce::int64 frame, double rate)
{
    const double hz = 220.0 * (channel + 1);
    return static_cast<float>(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * hz * frame / rate) +
                              0.05 * (channel - 2));
}

inline juce::AudioBuffer<float> fixtureAudio(int channels, int frames, double rate)
{
    juce::AudioBuffer<float> audio(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample(c, i, fixtureSample(c, i, rate));
    return audio;
}

// Writes audio to file with the framework's writer of format; false when the format refuses.
inline bool writeAudioFile(const juce::File& file, juce::AudioFormat& format,
                           const juce::AudioBuffer<float>& audio, double rate, int bitsPerSample,
                           int qualityIndex = 0)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), rate, static_cast<unsigned int>(audio.getNumChannels()),
                               bitsPerSample, {}, qualityIndex));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

// A 32-bit float WAV file of the fixture signal: values come back exactly.
inline bool writeFloatWav(const juce::File& file, int channels, int frames, double rate)
{
    juce::WavAudioFormat wav;
    return writeAudioFile(file, wav, fixtureAudio(channels, frames, rate), rate, 32);
}

// A 16-bit WAV file of the fixture signal, as most users' samples are.
inline bool writeWav16(const juce::File& file, int channels, int frames, double rate)
{
    juce::WavAudioFormat wav;
    return writeAudioFile(file, wav, fixtureAudio(channels, frames, rate), rate, 16);
}

} // namespace quorin_test
