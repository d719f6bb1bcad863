#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace quorin {

struct Corpus;
class ThreadPool;

// How feature rows are laid out in two dimensions.
struct EmbeddingOptions {
    std::int32_t maxPoints = 1200; // t-SNE landmarks; below 4 means 3
    std::int32_t pcaDims = 8;      // principal components kept (capped at the row length)
    std::int32_t iterations = 500; // t-SNE iterations
    float perplexity = 15.0f;      // before the limits of the entropy target
    std::uint64_t seed = 0x6D61705F;
};

// One point per input row, both coordinates in [-1, 1]. Empty vectors mean no layout was made.
struct Embedding {
    std::vector<float> x;
    std::vector<float> y;
};

// Lays out rowCount rows of columnCount values (row by row in rows, which is released inside)
// so that similar rows lie close together. Runs its loops on the pool when given, else in order.
// Caller's thread (the corpus loading thread); allocates. Returns the empty embedding when cancelled.
Embedding embedFeatureRows(std::vector<float> rows, std::int32_t rowCount, std::int32_t columnCount,
                           ThreadPool* pool, const EmbeddingOptions& options,
                           const std::atomic<bool>* cancel);

// One point per corpus frame, laid out from the frames' mean-removed log-mel rows. Offered by the
// library for tools; the map lays out clusters instead. Caller's thread; allocates.
Embedding computeEmbedding(const Corpus& corpus, ThreadPool* pool, const EmbeddingOptions& options,
                           const std::atomic<bool>* cancel);

} // namespace quorin
