#pragma once

#include <cstdint>
#include <vector>

namespace quorin {

// Decoded sound as it leaves a decoder or the cache: interleaved samples at full scale +-1.
struct DecodedAudio {
    std::int32_t sampleRate = 0;  // source rate in Hz
    std::int32_t numChannels = 0; // channel count
    std::int64_t numFrames = 0;   // frames per channel
    std::vector<float> samples;   // numFrames * numChannels values
};

} // namespace quorin
