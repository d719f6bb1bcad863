// FLAC files, read through the engine's decoder (see DecodeFuzz.h).
#include "DecodeFuzz.h"

// Five seeds cover mono, stereo and three channels, 16, 24 and signed 8-bit samples, an empty
// stream and a long one; any format this build cannot encode yields an empty seed that
// addSeedsWithTruncation drops, and a half-length copy of the first kept seed is added.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    using quorin_fuzz::encodedSeed;
    std::vector<quorin_fuzz::Bytes> seeds;
    quorin_fuzz::addSeedsWithTruncation(
        seeds, {
                   encodedSeed("mono16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, 64),
                   encodedSeed("stereo24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 44100, 300),
                   encodedSeed("eight.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 3, 22050, 40),
                   encodedSeed("empty.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000, 0),
                   // Longer than one coded block, so frames follow each other.
                   encodedSeed("long.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 16000, 5000),
               });
    // Seeds are written only when the named corpus folder exists and is empty.
    quorin_fuzz::writeSeedsIfEmpty(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Each input replaces input.flac in the shared scratch folder and is decoded from there.
    quorin_fuzz::checkDecode("flac", data, size);
    return 0;
}
