#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "synthesis/Rng.h"

namespace quorin_test {

// Rows drawn from well separated Gaussian blobs, in blocks: the first rows / blobCount rows belong
// to blob 0, and so on.
struct GaussianMixture {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::vector<float> values; // rows x columns
    std::vector<int> labels;   // one per row
};

inline GaussianMixture makeGaussianMixture(std::int32_t rows, std::int32_t columns, int blobCount,
                                           float spread, std::uint64_t seed)
{
    quorin::Rng rng(seed, 99);
    const auto normal = [&rng] {
        const double u = 1.0 - rng.nextDouble();
        return static_cast<float>(std::sqrt(-2.0 * std::log(u)) *
                                  std::cos(6.283185307179586 * rng.nextDouble()));
    };
    std::vector<float> centres(static_cast<std::size_t>(blobCount) * static_cast<std::size_t>(columns));
    for (float& c : centres)
        c = normal() * 4.0f;
    GaussianMixture mixture{rows, columns, {}, {}};
    for (std::int32_t r = 0; r < rows; ++r) {
        const int blob = static_cast<int>(static_cast<std::int64_t>(r) * blobCount / rows);
        mixture.labels.push_back(blob);
        for (std::int32_t c = 0; c < columns; ++c)
            mixture.values.push_back(centres[static_cast<std::size_t>(blob * columns + c)] +
                                     normal() * spread);
    }
    return mixture;
}

} // namespace quorin_test
