#pragma once

#include <cstdint>
#include <vector>

namespace quorin {

// The analysis of one file, row-major by frame. Allocated once before any chunk is analysed;
// immutable once the file joins a corpus.
struct AnalysisResult {
    std::int32_t numFrames = 0;
    std::vector<std::uint16_t> spec; // numFrames x numSpecBins binary16 bit patterns
    std::vector<float> mel;          // numFrames x numMels
    std::vector<std::uint8_t> quiet; // numFrames flags, 1 = quiet

    // One thread, before the chunks are analysed; allocates. Sizes the rows exactly and zeroes
    // them, whatever they held before.
    void allocate(int frames, int numSpecBins, int numMels);
};

} // namespace quorin
