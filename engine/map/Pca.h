#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace quorin {

class ThreadPool;

// Standardised principal components of a set of rows.
struct Pca {
    std::int32_t dims = 0;          // row length C
    std::int32_t comps = 0;         // number of components K
    std::vector<double> mean;       // C column means of the sample
    std::vector<double> invStd;     // C inverse standard deviations of the sample's columns
    std::vector<double> components; // K x C, one unit vector per component
};

// The largest sample the components are fitted on; larger inputs are sampled evenly.
constexpr std::int32_t kPcaMaxSample = 20000;

// Fits componentCount components (at most columnCount) by power iteration with deflation on an even
// sample of the rows; the start vectors come from the stream (seed, 17).
// Caller's thread; allocates.
Pca fitPca(const std::vector<float>& rows, std::int32_t rowCount, std::int32_t columnCount,
           std::int32_t componentCount, std::uint64_t seed);

// Projects every row onto the components: rowCount x comps values. Rows are spread over the pool.
// Caller's thread; allocates.
std::vector<float> projectRows(const std::vector<float>& rows, std::int32_t rowCount, const Pca& pca,
                               ThreadPool* pool, const std::atomic<bool>* cancel);

} // namespace quorin
