#pragma once

#include "analysis/Corpus.h"
#include "analysis/ThreadPool.h"
#include "map/ClusterMap.h"

#include <atomic>
#include <memory>

namespace quorin_plugin {

// Loading thread; allocates and keeps pool busy. The map of corpus with the clusters and layout the
// map view shows; null when cancel was raised before it was complete.
std::shared_ptr<const quorin::ClusterMap> mapCorpus(const quorin::Corpus& corpus, quorin::ThreadPool& pool,
                                                    const std::atomic<bool>& cancel);

} // namespace quorin_plugin
