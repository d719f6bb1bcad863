/*
 * Cuts each file's frames into consecutive segments of one common length derived from the corpus
 * size, and segments never cross a file boundary. Every frame records which segment holds it, and
 * segments are numbered in file order, then frame order.
 */
#include "map/Segmentation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "analysis/Corpus.h"

namespace quorin {

namespace {

// About targetClusters segments over the corpus, never shorter than the minimum.
std::uint32_t segmentLength(std::size_t frameCount, const ClusterMapOptions& options)
{
    // A target below 2 means one segment length covering the whole corpus. 30000 frames and 1500
    // targets give length 20, while 10 frames give ceil(10 / 1500) = 1, which is raised to
    // minClusterFrames.
    const std::int32_t target = options.targetClusters >= 2 ? options.targetClusters : 1;
    const auto length = static_cast<std::int32_t>(std::ceil(static_cast<double>(frameCount) / target));
    return static_cast<std::uint32_t>(std::max(length, options.minClusterFrames));
}

} // namespace

ClusterMap segmentCorpus(const Corpus& corpus, const ClusterMapOptions& options)
{
    ClusterMap map;
    map.frameCluster.assign(corpus.frames.size(), 0);
    const std::uint32_t length = segmentLength(corpus.frames.size(), options);
    const std::uint32_t half = length / 2;
    for (std::uint32_t f = 0; f < corpus.files.size(); ++f) {
        const auto frames = static_cast<std::uint32_t>(std::max(corpus.files[f]->analysis.numFrames, 0));
        const std::uint32_t start = corpus.fileFrameStart[f];
        for (std::uint32_t m = 0; m < frames;) {
            std::uint32_t k = std::min(frames - m, length);
            // A short tail joins the segment before it.
            if (m + k < frames && frames - m - k < half)
                k = frames - m;
            const auto index = static_cast<std::uint32_t>(map.clusters.size());
            map.clusters.push_back({f, start + m, k, 0.0f, 0.0f, 0.0f});
            std::fill_n(map.frameCluster.begin() + static_cast<std::ptrdiff_t>(start + m), k, index);
            m += k;
        }
    }
    return map;
}

} // namespace quorin
