// WAV files, read through the engine's decoder (see DecodeFuzz.h).
#include "DecodeFuzz.h"

#include "analysis/WavWriter.h"

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    std::vector<float> samples;
    // (i % 9) / 4 - 1 walks from -1 to 1 in steps of 0.25, so every sample is exact in both 16-bit
    // and float form.
    for (int i = 0; i < 64; ++i)
        samples.push_back(static_cast<float>(i % 9) / 4.0f - 1.0f);
    const std::string path = quorin_fuzz::decodeScratch().path() + "/seed.wav";
    std::vector<quorin_fuzz::Bytes> seeds;
    // Every writer overwrites the same seed.wav, so the file is read back right after each write;
    // a failed write adds no seed.
    const auto add = [&](bool ok) {
        if (ok)
            seeds.push_back(quorin_fuzz::ScratchFolder::read(path));
    };
    // The same 64 samples become 1 x 64, 2 x 32 and 4 x 16 frames, and the fourth seed holds no
    // frames.
    add(quorin::writeWav16(path, samples.data(), 1, 64, 44100));
    add(quorin::writeWav16(path, samples.data(), 2, 32, 8000));
    add(quorin::writeWavFloat(path, samples.data(), 4, 16, 96000));
    add(quorin::writeWav16(path, samples.data(), 1, 0, 44100));
    // A header announcing far more data than the file holds.
    quorin_fuzz::Bytes lying = seeds[0];
    // Overwrites four bytes of a copy of the first seed, so the header's count no longer fits the
    // 64 samples the file holds.
    const std::uint32_t announced = 0xfffffff0u;
    std::memcpy(lying.data() + 40, &announced, 4);
    seeds.push_back(lying);
    quorin_fuzz::writeSeedsIfEmpty(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Each input replaces input.wav in the shared scratch folder before decoding.
    quorin_fuzz::checkDecode("wav", data, size);
    return 0;
}
