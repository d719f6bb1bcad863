#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace quorin {

class ThreadPool;

// Settings of one exact t-SNE run.
struct TsneSettings {
    float perplexity = 15.0f;
    std::int32_t iterations = 500;
    std::uint64_t seed = 0; // start layout from the stream (seed, 3)
};

// Exact t-SNE of `count` rows of `dims` values into x and y (count values each). The rows of every
// matrix pass are spread over the pool; the normaliser is summed per row and the rows added in index
// order, so the layout is the same with and without a pool. Stops iterating once the cancel flag is
// set (the caller must then discard x and y). Caller's thread; allocates.
void tsne(const std::vector<float>& rows, std::int32_t count, std::int32_t dims, const TsneSettings& settings,
          ThreadPool* pool, const std::atomic<bool>* cancel, std::vector<float>& x, std::vector<float>& y);

} // namespace quorin
