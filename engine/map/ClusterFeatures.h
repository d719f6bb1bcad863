#pragma once

#include <atomic>
#include <vector>

#include "map/ClusterMap.h"

namespace quorin {

// What the map knows of each cluster's sound.
struct ClusterFeatures {
    std::vector<float> rows;     // per cluster: its mean mean-removed log-mel row (numMels values)
    std::vector<float> rawTones; // per cluster: log10 of its spectral centroid in Hz, at least log10(20)
};

// Describes every cluster, spread over the pool when given. Once the cancel flag is set the remaining
// clusters are skipped and the result must be discarded. Corpus loading thread; allocates.
ClusterFeatures describeClusters(const Corpus& corpus, const std::vector<ClusterMap::Cluster>& clusters,
                                 ThreadPool* pool, const std::atomic<bool>* cancel);

// Sets every cluster's tone from its raw tone, relative to the 5th and 95th percentiles of all of
// them, clamped to [0, 1]. Corpus loading thread; allocates a sorted copy.
void normaliseTones(const std::vector<float>& rawTones, std::vector<ClusterMap::Cluster>& clusters);

} // namespace quorin
