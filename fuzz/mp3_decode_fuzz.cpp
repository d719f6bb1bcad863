// MP3 files, read through the engine's decoder (see DecodeFuzz.h).
#include "DecodeFuzz.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    using quorin_fuzz::encodedSeed;
    // The format code for sf_open, combining the MPEG container with layer III coding.
    constexpr int kMp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    std::vector<quorin_fuzz::Bytes> seeds;
    // 1152 is the sample count of one layer III frame, so these seeds hold one and three whole
    // frames, and the last holds far less than one.
    quorin_fuzz::addSeedsWithTruncation(seeds, {
                                                   encodedSeed("mono.mp3", kMp3, 1, 8000, 1152),
                                                   encodedSeed("stereo.mp3", kMp3, 2, 44100, 3 * 1152),
                                                   encodedSeed("short.mp3", kMp3, 1, 22050, 10),
                                               });
    quorin_fuzz::writeSeedsIfEmpty(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The same decode check as the other formats, through a file named input.mp3.
    quorin_fuzz::checkDecode("mp3", data, size);
    return 0;
}
