/*
 * Turns each cluster of consecutive frames into a feature row and a raw tone, then rescales the
 * tones across all clusters. describeClusters computes the mel band centre frequencies once and
 * sizes a rows array of clusters x numMels plus a rawTones array. It then hands each cluster index
 * to describeCluster through forEachRow. Each call writes only its own row slice and tone slot, so
 * the parallel bodies share no mutable state. normaliseTones runs afterwards on the finished raw
 * tones.
 */
#include "map/ClusterFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "analysis/Corpus.h"
#include "analysis/MelFilterbank.h"
#include "map/LogMel.h"
#include "map/ParallelRows.h"

namespace quorin {

namespace {

// Spectral centroids below this count as this, so silence gets the lowest tone.
constexpr double kLowestCentroidHz = 20.0;

// Centre frequencies of the mel bands, in Hz.
std::vector<float> bandCentres(const Corpus& corpus)
{
    // Centres are spaced evenly on the mel scale strictly inside fMin..fMax, band b sitting
    // (b+1)/(numMels+1) of the way; with 3 bands they fall at one quarter, one half and three
    // quarters of the mel range, then are converted back to Hz.
    const double lo = MelFilterbank::hzToMel(corpus.params.fMin);
    const double hi = MelFilterbank::hzToMel(corpus.params.fMax);
    // A negative numMels gives an empty vector rather than a huge allocation.
    std::vector<float> centres(static_cast<std::size_t>(std::max(corpus.numMels, 0)));
    for (std::size_t b = 0; b < centres.size(); ++b)
        centres[b] = static_cast<float>(
            MelFilterbank::melToHz(lo + static_cast<double>(b + 1) * (hi - lo) / (corpus.numMels + 1)));
    return centres;
}

// Writes the cluster's mean log-mel shape into row and returns its raw tone.
float describeCluster(const Corpus& corpus, const ClusterMap::Cluster& cluster,
                      const std::vector<float>& centres, float* row)
{
    const std::int32_t numMels = corpus.numMels;
    // fileMel holds a file's frames back to back, numMels values each, so the cluster's first
    // frame is found by its offset from the file's first global frame index.
    const float* mel = corpus.fileMel[cluster.file] +
                       static_cast<std::size_t>(cluster.firstFrame - corpus.fileFrameStart[cluster.file]) *
                           static_cast<std::size_t>(std::max(numMels, 0));
    double num = 0.0;
    double den = 0.0;
    // Each frame's log-mel values are added into row and that frame's own mean level is subtracted
    // at once, so row accumulates mean-removed frames; row must start zeroed, which
    // describeClusters provides.
    for (std::uint32_t i = 0; i < cluster.frameCount; ++i, mel += numMels) {
        removeMeanLevel(row, numMels, addLogMel(mel, numMels, row));
        // The centroid sums linear mel energy times band centre over every frame of the cluster,
        // so louder frames weigh more; two bands at 100 and 1000 Hz with energies 3 and 1 give
        // (300 + 1000) / 4 = 325 Hz.
        for (std::int32_t b = 0; b < numMels; ++b) {
            const float value = usableMel(mel[b]);
            num += static_cast<double>(centres[static_cast<std::size_t>(b)]) * value;
            den += value;
        }
    }
    // Clamping the divisor to 1 keeps a zero-frame cluster from dividing by zero; its row stays
    // all zeros.
    const float scale = 1.0f / static_cast<float>(std::max(cluster.frameCount, 1u));
    for (std::int32_t b = 0; b < numMels; ++b)
        row[b] *= scale;
    // When every band of every frame is silent or unusable den stays 0 and the cluster gets the
    // lowest tone.
    const double centroid = den > 0.0 ? num / den : kLowestCentroidHz;
    const auto tone = static_cast<float>(std::log10(std::max(centroid, kLowestCentroidHz)));
    // Band centres that are not finite (an unusable frequency range) give the silent tone.
    return std::isfinite(tone) ? tone : static_cast<float>(std::log10(kLowestCentroidHz));
}

} // namespace

ClusterFeatures describeClusters(const Corpus& corpus, const std::vector<ClusterMap::Cluster>& clusters,
                                 ThreadPool* pool, const std::atomic<bool>* cancel)
{
    const std::vector<float> centres = bandCentres(corpus);
    const std::size_t width = centres.size();
    ClusterFeatures features{std::vector<float>(clusters.size() * width, 0.0f),
                             std::vector<float>(clusters.size())};
    // After cancellation the remaining clusters are skipped and their rows stay zero, which is why
    // the caller checks the flag and discards the result.
    forEachRow(pool, static_cast<std::int32_t>(clusters.size()), cancel, [&](std::int32_t k) {
        const auto i = static_cast<std::size_t>(k);
        features.rawTones[i] =
            describeCluster(corpus, clusters[i], centres, features.rows.data() + i * width);
    });
    return features;
}

void normaliseTones(const std::vector<float>& rawTones, std::vector<ClusterMap::Cluster>& clusters)
{
    // A sorted copy is needed for the percentile lookup while rawTones stays in cluster order for
    // the final loop.
    std::vector<float> sorted = rawTones;
    std::sort(sorted.begin(), sorted.end());
    // Percentiles use truncated indices: with 101 tones last is 100, so lo is sorted[5] and hi is
    // sorted[95].
    const double last = static_cast<double>(sorted.size() - 1);
    const float lo = sorted[static_cast<std::size_t>(0.05 * last)];
    const float hi = sorted[static_cast<std::size_t>(0.95 * last)];
    // With one tone, or all tones equal, hi equals lo and the 1e-4 floor keeps the division
    // finite, so every tone becomes 0.
    const float range = std::max(hi - lo, 1e-4f);
    for (std::size_t k = 0; k < clusters.size(); ++k)
        clusters[k].tone = std::clamp((rawTones[k] - lo) / range, 0.0f, 1.0f);
}

} // namespace quorin
