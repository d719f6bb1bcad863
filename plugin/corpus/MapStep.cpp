#include "corpus/MapStep.h"

#include <cstdint>

namespace quorin_plugin {

namespace {

quorin::ClusterMapOptions mapOptions()
{
    quorin::ClusterMapOptions options;
    options.targetClusters = 1500;
    options.minClusterFrames = 2;
    options.embedding.maxPoints = 1200;
    options.embedding.pcaDims = 8;
    options.embedding.iterations = 500;
    options.embedding.perplexity = 15.0f;
    options.embedding.seed = 0x6D61705F;
    return options;
}

} // namespace

std::shared_ptr<const quorin::ClusterMap> mapCorpus(const quorin::Corpus& corpus, quorin::ThreadPool& pool,
                                                    const std::atomic<bool>& cancel)
{
    auto map = quorin::computeClusterMap(corpus, &pool, mapOptions(), &cancel);
    // A cancelled computation gives the empty map, which covers no frame of a corpus that has some.
    if (static_cast<std::uint32_t>(map.frameCluster.size()) !=
        static_cast<std::uint32_t>(corpus.frames.size()))
        return nullptr;
    return std::make_shared<const quorin::ClusterMap>(std::move(map));
}

} // namespace quorin_plugin
