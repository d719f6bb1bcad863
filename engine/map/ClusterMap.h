#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "map/Embedding.h"

namespace quorin {

struct Corpus;
class ThreadPool;

// How the corpus is cut into clusters and laid out.
struct ClusterMapOptions {
    std::int32_t targetClusters = 1500; // desired number of clusters
    std::int32_t minClusterFrames = 2;  // shortest segment length in frames
    EmbeddingOptions embedding;
};

// The corpus cut into short segments of consecutive frames of one file, each placed in two
// dimensions with a brightness. Immutable once returned; no clusters means no map.
struct ClusterMap {
    struct Cluster {
        std::uint32_t file = 0;       // index into Corpus::files
        std::uint32_t firstFrame = 0; // global index of the cluster's first frame
        std::uint32_t frameCount = 0;
        float x = 0.0f; // position on the map, in [-1, 1]
        float y = 0.0f;
        float tone = 0.0f; // brightness in [0, 1]
    };

    std::vector<Cluster> clusters;           // corpus order: file order, then frame order
    std::vector<std::uint32_t> frameCluster; // per corpus frame: the cluster that holds it
};

// Segments the corpus, describes every cluster by its mean mean-removed log-mel row and tone, and lays
// the clusters out in two dimensions. Loops run on the pool when given. Returns the empty map for an
// empty corpus or once the cancel flag is set. Corpus loading thread; allocates.
ClusterMap computeClusterMap(const Corpus& corpus, ThreadPool* pool, const ClusterMapOptions& options,
                             const std::atomic<bool>* cancel);

} // namespace quorin
