// Decoded-audio cache entries (".qnp") are files anyone can damage or plant: loading one must refuse
// anything malformed without crashing or reserving memory its length does not back.
#include "FuzzSeeds.h"

#include "analysis/CorpusCache.h"

#include <cmath>

namespace {

quorin_fuzz::ScratchFolder& scratch()
{
    static quorin_fuzz::ScratchFolder folder;
    return folder;
}

quorin::DecodedAudio tone(int channels, std::int64_t frames, int rate)
{
    quorin::DecodedAudio audio;
    audio.sampleRate = rate;
    audio.numChannels = channels;
    audio.numFrames = frames;
    for (std::int64_t i = 0; i < frames * channels; ++i)
        audio.samples.push_back(std::sin(static_cast<float>(i) * 0.1f) * 1.2f);
    return audio;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    const quorin::CorpusCache cache(scratch().path());
    std::vector<quorin_fuzz::Bytes> seeds;
    for (const auto& audio :
         {tone(1, 1, 44100), tone(2, 300, 48000), tone(64, 2, 96000), tone(3, 100, 1000)}) {
        cache.storePcm(2, audio);
        seeds.push_back(quorin_fuzz::ScratchFolder::read(cache.entryPath(2, ".qnp")));
    }
    // Boundary: the largest accepted frame count announced by a short file.
    quorin_fuzz::Bytes huge = seeds[0];
    const std::int64_t frames = 0x400000000LL;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&frames), 8, huge.begin() + 16);
    seeds.push_back(huge);
    quorin_fuzz::writeSeedsIfEmpty(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const quorin::CorpusCache cache(scratch().path());
    scratch().put("0000000000000001.qnp", data, size);
    quorin::DecodedAudio audio;
    if (!cache.loadPcm(1, audio))
        return 0;
    if (audio.sampleRate < 1 || audio.numChannels < 1 || audio.numChannels > 64 || audio.numFrames < 1 ||
        audio.samples.size() !=
            static_cast<std::size_t>(audio.numFrames) * static_cast<std::size_t>(audio.numChannels))
        __builtin_trap();
    for (float v : audio.samples)
        if (!(std::fabs(v) <= 32768.0f / 32767.0f))
            __builtin_trap();
    return 0;
}
