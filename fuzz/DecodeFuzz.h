#pragma once

// Shared by the decoding targets. Sound files come from anywhere: decoding a damaged or hostile file
// must fail cleanly with a reason, or give audio whose sample count matches its frames and channels.
#include "FuzzSeeds.h"

#include "analysis/SndfileDecoder.h"

#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

namespace quorin_fuzz {

inline ScratchFolder& decodeScratch()
{
    static ScratchFolder folder;
    return folder;
}

// A file of a few tones written by the sound library's own encoder (format as in sf_open); empty when
// this build of the library cannot write the format.
inline Bytes encodedSeed(const std::string& name, int format, int channels, int rate, int frames)
{
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples.push_back(0.6f * std::sin(0.05f * static_cast<float>(i * (c + 1))));
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    const std::string path = decodeScratch().path() + "/" + name;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return {};
    const bool written = sf_writef_float(file, samples.data(), frames) == frames;
    if (sf_close(file) != 0 || !written)
        return {};
    return ScratchFolder::read(path);
}

// Keeps the seeds that could be made, plus a copy of the first cut in half (a stream that ends early).
inline void addSeedsWithTruncation(std::vector<Bytes>& seeds, const std::vector<Bytes>& made)
{
    for (const Bytes& seed : made)
        if (!seed.empty())
            seeds.push_back(seed);
    if (!seeds.empty())
        seeds.push_back(Bytes(seeds.front().begin(), seeds.front().begin() + seeds.front().size() / 2));
}

// Decodes data as a file with the given extension and traps on any broken promise of the decoder.
inline void checkDecode(const std::string& extension, const std::uint8_t* data, std::size_t size)
{
    const std::string path = decodeScratch().put("input." + extension, data, size);
    quorin::DecodedAudio audio;
    std::string error;
    if (!quorin::decodeWithSndfile(path, audio, error)) {
        if (error.empty() || !audio.samples.empty() || audio.numFrames != 0)
            __builtin_trap();
        return;
    }
    if (audio.numChannels < 1 || audio.sampleRate < 1 ||
        audio.samples.size() !=
            static_cast<std::size_t>(audio.numFrames) * static_cast<std::size_t>(audio.numChannels))
        __builtin_trap();
}

} // namespace quorin_fuzz
