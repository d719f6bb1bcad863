#pragma once

#include <algorithm>
#include <cstdint>

namespace quorin {

// Parameters of the frame analysis, copied by value everywhere. The cache accepts an entry only
// when all seven fields are equal.
struct AnalysisParams {
    std::int32_t sampleRate = 16000; // analysis sample rate in Hz
    std::int32_t windowSize = 768;   // analysis window in samples
    std::int32_t hopSize = 384;      // hop between frames in samples
    std::int32_t fftSize = 1024;     // transform length (power of two, at least windowSize)
    std::int32_t numMels = 64;       // mel bands
    float fMin = 0.0f;               // lowest mel edge in Hz
    float fMax = 8000.0f;            // highest mel edge in Hz; also limits the stored linear bins

    bool operator==(const AnalysisParams&) const = default;
};

// Any thread; no allocation. Linear bins stored per frame: the bins up to fMax, at most all of the
// transform's bins. Every reader of spectrum rows uses this one rule.
inline std::int32_t numSpecBinsFor(const AnalysisParams& params)
{
    const double limit = static_cast<double>(params.fMax) * params.fftSize / params.sampleRate;
    const std::int64_t upToFMax = static_cast<std::int64_t>(limit) + 1;
    return static_cast<std::int32_t>(std::min<std::int64_t>(upToFMax, params.fftSize / 2 + 1));
}

} // namespace quorin
