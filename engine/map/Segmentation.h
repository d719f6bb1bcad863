#pragma once

#include "map/ClusterMap.h"

namespace quorin {

// Cuts every file of a non-empty corpus into segments of consecutive frames (clusters at the origin
// with tone 0) and fills frameCluster. Corpus loading thread; allocates.
ClusterMap segmentCorpus(const Corpus& corpus, const ClusterMapOptions& options);

} // namespace quorin
