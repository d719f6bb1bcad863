#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorin {

// Number of t-SNE landmarks for rowCount rows: maxPoints, where values below 4 mean 3, at most rowCount.
// Any thread; no allocation.
inline std::int32_t landmarkCount(std::int32_t maxPoints, std::int32_t rowCount)
{
    return std::min(maxPoints >= 4 ? maxPoints : 3, rowCount);
}

// The evenly spaced rows floor(i * rowCount / count) of rowCount rows of dims values; 64-bit index
// products so that large inputs cannot overflow. Any thread; allocates the result.
inline std::vector<float> landmarkRows(const std::vector<float>& rows, std::int32_t rowCount,
                                       std::int32_t count, std::int32_t dims)
{
    const auto width = static_cast<std::size_t>(dims);
    std::vector<float> out(static_cast<std::size_t>(count) * width);
    for (std::int32_t i = 0; i < count; ++i) {
        const auto row = static_cast<std::size_t>(static_cast<std::int64_t>(i) * rowCount / count);
        std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(row * width), width,
                    out.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(i) * width));
    }
    return out;
}

} // namespace quorin
