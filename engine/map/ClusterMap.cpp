/*
 * Builds the cluster map in a fixed order: segmentation, per-cluster features, tone normalisation,
 * then the two-dimensional layout of the feature rows. A cancel seen after either parallel stage
 * returns the empty map, so a partly filled map is never handed out.
 */
#include "map/ClusterMap.h"

#include <cstddef>
#include <utility>

#include "analysis/Corpus.h"
#include "map/ClusterFeatures.h"
#include "map/ParallelRows.h"
#include "map/Segmentation.h"

namespace quorin {

ClusterMap computeClusterMap(const Corpus& corpus, ThreadPool* pool, const ClusterMapOptions& options,
                             const std::atomic<bool>* cancel)
{
    if (corpus.frames.empty())
        return {};
    ClusterMap map = segmentCorpus(corpus, options);

    ClusterFeatures features = describeClusters(corpus, map.clusters, pool, cancel);
    if (isCancelled(cancel))
        return {};
    // Tones are set before the layout so that clusters keep them even when the embedding comes
    // back empty.
    normaliseTones(features.rawTones, map.clusters);

    const auto clusterCount = static_cast<std::int32_t>(map.clusters.size());
    // The rows are moved in because the embedding releases them after projection, freeing the
    // largest buffer early.
    const Embedding embedding = embedFeatureRows(std::move(features.rows), clusterCount, corpus.numMels, pool,
                                                 options.embedding, cancel);
    if (isCancelled(cancel))
        return {};
    // Without a layout (no bands) every cluster stays at the origin with its tone.
    if (embedding.x.size() == map.clusters.size()) {
        for (std::size_t k = 0; k < map.clusters.size(); ++k) {
            map.clusters[k].x = embedding.x[k];
            map.clusters[k].y = embedding.y[k];
        }
    }
    return map;
}

} // namespace quorin
