#include "map/ClusterMap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "analysis/Corpus.h"
#include "analysis/MelFilterbank.h"
#include "map/LogMel.h"
#include "map/ParallelRows.h"

namespace quorin {

namespace {

// Spectral centroids below this count as this, so silence gets the lowest tone.
constexpr double kLowestCentroidHz = 20.0;

std::uint32_t segmentLength(std::size_t frameCount, const ClusterMapOptions& options)
{
    const std::int32_t target = options.targetClusters >= 2 ? options.targetClusters : 1;
    const auto length = static_cast<std::int32_t>(std::ceil(static_cast<double>(frameCount) / target));
    return static_cast<std::uint32_t>(std::max(length, options.minClusterFrames));
}

// Cuts every file into segments of `length` frames; a tail shorter than half a segment joins the
// segment before it.
void segment(const Corpus& corpus, std::uint32_t length, ClusterMap& map)
{
    const std::uint32_t half = length / 2;
    for (std::uint32_t f = 0; f < corpus.files.size(); ++f) {
        const auto frames = static_cast<std::uint32_t>(std::max(corpus.files[f]->analysis.numFrames, 0));
        const std::uint32_t start = corpus.fileFrameStart[f];
        for (std::uint32_t m = 0; m < frames;) {
            std::uint32_t k = std::min(frames - m, length);
            if (m + k < frames && frames - m - k < half)
                k = frames - m;
            const auto index = static_cast<std::uint32_t>(map.clusters.size());
            map.clusters.push_back({f, start + m, k, 0.0f, 0.0f, 0.0f});
            std::fill_n(map.frameCluster.begin() + static_cast<std::ptrdiff_t>(start + m), k, index);
            m += k;
        }
    }
}

// Centre frequencies of the mel bands, in Hz.
std::vector<float> bandCentres(const Corpus& corpus)
{
    const double lo = MelFilterbank::hzToMel(corpus.params.fMin);
    const double hi = MelFilterbank::hzToMel(corpus.params.fMax);
    std::vector<float> centres(static_cast<std::size_t>(std::max(corpus.numMels, 0)));
    for (std::size_t b = 0; b < centres.size(); ++b)
        centres[b] = static_cast<float>(
            MelFilterbank::melToHz(lo + static_cast<double>(b + 1) * (hi - lo) / (corpus.numMels + 1)));
    return centres;
}

struct Features {
    std::vector<float> rows; // one mean mean-removed log-mel row per cluster
    std::vector<float> rawTones;
};

// The cluster's mean log-mel shape into row, and its brightness: log10 of its spectral centroid.
float describeCluster(const Corpus& corpus, const ClusterMap::Cluster& cluster, const std::vector<float>& centres,
                      float* row)
{
    const std::int32_t numMels = corpus.numMels;
    const float* mel = corpus.fileMel[cluster.file] +
                       static_cast<std::size_t>(cluster.firstFrame - corpus.fileFrameStart[cluster.file]) *
                           static_cast<std::size_t>(std::max(numMels, 0));
    double num = 0.0;
    double den = 0.0;
    for (std::uint32_t i = 0; i < cluster.frameCount; ++i, mel += numMels) {
        removeMeanLevel(row, numMels, addLogMel(mel, numMels, row));
        for (std::int32_t b = 0; b < numMels; ++b) {
            const float value = usableMel(mel[b]);
            num += static_cast<double>(centres[static_cast<std::size_t>(b)]) * value;
            den += value;
        }
    }
    const float scale = 1.0f / static_cast<float>(std::max(cluster.frameCount, 1u));
    for (std::int32_t b = 0; b < numMels; ++b)
        row[b] *= scale;
    const double centroid = den > 0.0 ? num / den : kLowestCentroidHz;
    const auto tone = static_cast<float>(std::log10(std::max(centroid, kLowestCentroidHz)));
    return std::isfinite(tone) ? tone : static_cast<float>(std::log10(kLowestCentroidHz));
}

Features describeClusters(const Corpus& corpus, const std::vector<ClusterMap::Cluster>& clusters, ThreadPool* pool,
                          const std::atomic<bool>* cancel)
{
    const std::vector<float> centres = bandCentres(corpus);
    const std::size_t width = centres.size();
    Features features{std::vector<float>(clusters.size() * width, 0.0f), std::vector<float>(clusters.size())};
    forEachRow(pool, static_cast<std::int32_t>(clusters.size()), cancel, [&](std::int32_t k) {
        const auto i = static_cast<std::size_t>(k);
        features.rawTones[i] = describeCluster(corpus, clusters[i], centres, features.rows.data() + i * width);
    });
    return features;
}

// Tones relative to the 5th and 95th percentiles of all clusters, clamped to [0, 1].
void normaliseTones(const std::vector<float>& rawTones, std::vector<ClusterMap::Cluster>& clusters)
{
    std::vector<float> sorted = rawTones;
    std::sort(sorted.begin(), sorted.end());
    const double last = static_cast<double>(sorted.size() - 1);
    const float lo = sorted[static_cast<std::size_t>(0.05 * last)];
    const float hi = sorted[static_cast<std::size_t>(0.95 * last)];
    const float range = std::max(hi - lo, 1e-4f);
    for (std::size_t k = 0; k < clusters.size(); ++k)
        clusters[k].tone = std::clamp((rawTones[k] - lo) / range, 0.0f, 1.0f);
}

} // namespace

ClusterMap computeClusterMap(const Corpus& corpus, ThreadPool* pool, const ClusterMapOptions& options,
                             const std::atomic<bool>* cancel)
{
    const std::size_t frameCount = corpus.frames.size();
    if (frameCount == 0)
        return {};
    ClusterMap map;
    map.frameCluster.assign(frameCount, 0);
    segment(corpus, segmentLength(frameCount, options), map);

    Features features = describeClusters(corpus, map.clusters, pool, cancel);
    if (isCancelled(cancel))
        return {};
    normaliseTones(features.rawTones, map.clusters);

    const auto clusterCount = static_cast<std::int32_t>(map.clusters.size());
    const Embedding embedding =
        embedFeatureRows(std::move(features.rows), clusterCount, corpus.numMels, pool, options.embedding, cancel);
    if (isCancelled(cancel))
        return {};
    if (embedding.x.size() == map.clusters.size()) {
        for (std::size_t k = 0; k < map.clusters.size(); ++k) {
            map.clusters[k].x = embedding.x[k];
            map.clusters[k].y = embedding.y[k];
        }
    }
    return map;
}

} // namespace quorin
