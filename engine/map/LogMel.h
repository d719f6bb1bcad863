#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace quorin {

// A mel value that is negative or not finite counts as 0, so one damaged frame cannot spread NaN
// over the whole map. Any thread; no allocation.
inline float usableMel(float value)
{
    return value > 0.0f && value <= std::numeric_limits<float>::max() ? value : 0.0f;
}

// Adds logf(mel_b + 1e-6) to row_b for every band and returns the float sum of those logarithms.
// Any thread; no allocation.
inline float addLogMel(const float* mel, std::int32_t numMels, float* row)
{
    float sum = 0.0f;
    for (std::int32_t b = 0; b < numMels; ++b) {
        const float l = std::log(usableMel(mel[b]) + 1e-6f);
        row[b] += l;
        sum += l;
    }
    return sum;
}

// Removes a frame's own mean log level (its log sum over numMels bands) from a row, so rows
// describe spectral shape rather than loudness. Any thread; no allocation.
inline void removeMeanLevel(float* row, std::int32_t numMels, float logSum)
{
    if (numMels < 1)
        return;
    const float mean = (1.0f / static_cast<float>(numMels)) * logSum;
    for (std::int32_t b = 0; b < numMels; ++b)
        row[b] -= mean;
}

} // namespace quorin
