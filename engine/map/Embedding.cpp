/*
 * Lays out feature rows in two dimensions in stages. Standardised PCA reduces each row to a few
 * components, and an evenly spaced subset of the projected rows, the landmarks, is placed by
 * t-SNE. Every row is then placed from its three nearest landmarks in PCA space, plus a small
 * seeded jitter. A layout holding any non-finite value is replaced by the first two principal
 * components, and the result is centred and scaled into [-1, 1]. computeEmbedding builds one
 * mean-removed log-mel row per corpus frame and feeds it through the same path.
 */
#include "map/Embedding.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "analysis/Corpus.h"
#include "map/Landmarks.h"
#include "map/LogMel.h"
#include "map/ParallelRows.h"
#include "map/Pca.h"
#include "map/Tsne.h"
#include "synthesis/Rng.h"

namespace quorin {

namespace {

// Fewer landmarks than this are set on a straight line instead of going through t-SNE.
constexpr std::int32_t kMinTsneLandmarks = 4;
constexpr std::int32_t kNeighbourLandmarks = 3;
// Spreads consecutive row indices apart before they are mixed with the seed, so neighbouring rows
// get unrelated jitter.
constexpr std::uint64_t kJitterMultiplier = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t kJitterStream = 5;
// Jitter radius in layout units before normalisation.
constexpr float kJitterRadius = 0.02f;
constexpr float kTwoPi = 6.2831855f;

// Positions before the normalisation into the square.
using Layout = Embedding;

Layout layOutLandmarks(const std::vector<float>& rows, std::int32_t landmarks, std::int32_t dims,
                       ThreadPool* pool, const EmbeddingOptions& options, const std::atomic<bool>* cancel)
{
    Layout layout;
    // With 1 to 3 landmarks they sit at x = 0, 1, 2 on y = 0; normalise later stretches that line
    // to span [-1, 1].
    if (landmarks < kMinTsneLandmarks) {
        for (std::int32_t i = 0; i < landmarks; ++i) {
            layout.x.push_back(static_cast<float>(i));
            layout.y.push_back(0.0f);
        }
        return layout;
    }
    const TsneSettings settings{options.perplexity, options.iterations, options.seed};
    tsne(rows, landmarks, dims, settings, pool, cancel, layout.x, layout.y);
    return layout;
}

struct Neighbour {
    float distance;
    std::int32_t landmark;
};

// The three nearest landmarks of a projected row, nearest first; earlier landmarks win ties.
std::int32_t nearestLandmarks(const float* row, const std::vector<float>& landmarks, std::int32_t count,
                              std::int32_t dims, Neighbour (&nearest)[kNeighbourLandmarks])
{
    std::int32_t kept = 0;
    for (std::int32_t j = 0; j < count; ++j) {
        const float* l = landmarks.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(dims);
        float d = 0.0f;
        for (std::int32_t k = 0; k < dims; ++k) {
            const float diff = row[k] - l[k];
            d += diff * diff;
        }
        // Once three are kept, a distance not strictly below the third is dropped, so an equal
        // later landmark never displaces an earlier one and a NaN distance is ignored.
        if (kept == kNeighbourLandmarks && !(d < nearest[kept - 1].distance))
            continue;
        // Insertion step: start at the next free slot, or at the last slot when full so the old
        // third is overwritten, and shift larger entries down; kept distances [1, 4, 9] with d = 2
        // become [1, 2, 4].
        std::int32_t slot = std::min(kept, kNeighbourLandmarks - 1);
        while (slot > 0 && d < nearest[slot - 1].distance) {
            nearest[slot] = nearest[slot - 1];
            --slot;
        }
        nearest[slot] = {d, j};
        kept = std::min(kept + 1, kNeighbourLandmarks);
    }
    // Fewer than three are returned only when there are fewer than three landmarks.
    return kept;
}

// Every row goes to the distance-weighted centre of its three nearest landmarks plus a seeded jitter.
Layout placeRows(const std::vector<float>& projected, std::int32_t rowCount, std::int32_t dims,
                 const std::vector<float>& landmarks, const Layout& landmarkLayout, ThreadPool* pool,
                 std::uint64_t seed, const std::atomic<bool>* cancel)
{
    Layout layout{std::vector<float>(static_cast<std::size_t>(rowCount)),
                  std::vector<float>(static_cast<std::size_t>(rowCount))};
    const auto count = static_cast<std::int32_t>(landmarkLayout.x.size());
    forEachRow(pool, rowCount, cancel, [&](std::int32_t r) {
        Neighbour nearest[kNeighbourLandmarks];
        const float* row = projected.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(dims);
        const std::int32_t kept = nearestLandmarks(row, landmarks, count, dims, nearest);
        float weightSum = 0.0f;
        float cx = 0.0f;
        float cy = 0.0f;
        for (std::int32_t n = 0; n < kept; ++n) {
            // Weights are inverse squared distances; the 0.001 offset keeps a row lying on a
            // landmark finite, giving that landmark weight 1000.
            const float w = 1.0f / (nearest[n].distance + 0.001f);
            const auto l = static_cast<std::size_t>(nearest[n].landmark);
            cx += w * landmarkLayout.x[l];
            cy += w * landmarkLayout.y[l];
            weightSum += w;
        }
        // The generator depends only on the seed and the row index, so a row's jitter does not
        // depend on which thread runs it.
        Rng rng((static_cast<std::uint64_t>(r) * kJitterMultiplier) ^ seed, kJitterStream);
        const float angle = rng.nextFloat() * kTwoPi;
        // Taking the square root of a uniform value spreads points evenly over the disc's area
        // instead of crowding its centre.
        const float radius = kJitterRadius * std::sqrt(rng.nextFloat());
        const auto i = static_cast<std::size_t>(r);
        layout.x[i] = std::cos(angle) * radius + cx / weightSum;
        layout.y[i] = radius * std::sin(angle) + cy / weightSum;
    });
    return layout;
}

float finiteOrZero(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// A layout with any non-finite value is replaced by the first two principal components.
void fallBackWhenNotFinite(Layout& layout, const std::vector<float>& projected, std::int32_t dims)
{
    const auto finite = [](float v) { return std::isfinite(v); };
    if (std::all_of(layout.x.begin(), layout.x.end(), finite) &&
        std::all_of(layout.y.begin(), layout.y.end(), finite))
        return;
    const std::size_t k = static_cast<std::size_t>(dims);
    for (std::size_t r = 0; r < layout.x.size(); ++r) {
        // projected holds dims values per row in component order, so columns 0 and 1 are the first
        // two components; with one component y is 0.
        layout.x[r] = finiteOrZero(projected[r * k]);
        layout.y[r] = k < 2 ? 0.0f : finiteOrZero(projected[r * k + 1]);
    }
}

// Centres each axis and scales both by one factor so the wider axis spans [-1, 1].
void normalise(Layout& layout)
{
    // An empty layout skips both loops.
    float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
    for (std::size_t r = 0; r < layout.x.size(); ++r) {
        minX = std::min(minX, layout.x[r]);
        maxX = std::max(maxX, layout.x[r]);
        minY = std::min(minY, layout.y[r]);
        maxY = std::max(maxY, layout.y[r]);
    }
    // One shared scale keeps the aspect ratio: x over [0, 4] and y over [1, 2] give scale 0.5, so
    // x maps to [-1, 1] and y to [-0.25, 0.25]. The 1e-6 floor handles a single point or identical
    // points, which all land at 0.
    const float scale = 2.0f / std::max({maxX - minX, maxY - minY, 1e-6f});
    const float centreX = (maxX + minX) * 0.5f;
    const float centreY = (maxY + minY) * 0.5f;
    for (std::size_t r = 0; r < layout.x.size(); ++r) {
        // The clamp absorbs rounding at the edges, and finiteOrZero turns any NaN from an
        // overflowing span into 0.
        layout.x[r] = finiteOrZero(std::clamp((layout.x[r] - centreX) * scale, -1.0f, 1.0f));
        layout.y[r] = finiteOrZero(std::clamp((layout.y[r] - centreY) * scale, -1.0f, 1.0f));
    }
}

} // namespace

Embedding embedFeatureRows(std::vector<float> rows, std::int32_t rowCount, std::int32_t columnCount,
                           ThreadPool* pool, const EmbeddingOptions& options, const std::atomic<bool>* cancel)
{
    // pcaDims is capped at the row length, and a rows buffer shorter than rowCount x columnCount
    // is rejected.
    const std::int32_t dims = std::min(options.pcaDims, columnCount);
    if (rowCount < 1 || columnCount < 1 || dims < 1 ||
        rows.size() < static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(columnCount))
        return {};

    const Pca pca = fitPca(rows, rowCount, columnCount, dims, options.seed);
    const std::vector<float> projected = projectRows(rows, rowCount, pca, pool, cancel);
    // Swapping with an empty vector frees rows' memory now, since only projected is used from here
    // on; clear() would keep the capacity.
    std::vector<float>().swap(rows);
    if (isCancelled(cancel))
        return {};

    // With 5000 rows and maxPoints 1200 the landmarks are rows floor(i * 5000 / 1200): 0, 4, 8,
    // 12, 16, 20 and so on.
    const std::int32_t landmarks = landmarkCount(options.maxPoints, rowCount);
    const std::vector<float> landmarkValues = landmarkRows(projected, rowCount, landmarks, dims);
    // t-SNE sees only the landmarks, at most maxPoints rows (or 3), however many rows there are.
    const Layout landmarkLayout = layOutLandmarks(landmarkValues, landmarks, dims, pool, options, cancel);
    if (isCancelled(cancel))
        return {};

    Layout layout =
        placeRows(projected, rowCount, dims, landmarkValues, landmarkLayout, pool, options.seed, cancel);
    if (isCancelled(cancel))
        return {};
    fallBackWhenNotFinite(layout, projected, dims);
    normalise(layout);
    return layout;
}

Embedding computeEmbedding(const Corpus& corpus, ThreadPool* pool, const EmbeddingOptions& options,
                           const std::atomic<bool>* cancel)
{
    const std::size_t frameCount = corpus.frames.size();
    if (frameCount == 0)
        return {};
    const std::int32_t numMels = corpus.numMels;
    const std::size_t width = static_cast<std::size_t>(std::max(numMels, 0));
    std::vector<float> rows(frameCount * width, 0.0f);
    // Rows start zeroed, so addLogMel's additions leave exactly the frame's log-mel values before
    // its mean level is removed.
    forEachRow(pool, static_cast<std::int32_t>(frameCount), cancel, [&](std::int32_t g) {
        const FrameRef ref = corpus.frames[static_cast<std::size_t>(g)];
        // ref.frame is the frame's index within its own file, which is how fileMel is laid out.
        const float* mel = corpus.fileMel[ref.file] + static_cast<std::size_t>(ref.frame) * width;
        float* row = rows.data() + static_cast<std::size_t>(g) * width;
        removeMeanLevel(row, numMels, addLogMel(mel, numMels, row));
    });
    if (isCancelled(cancel))
        return {};
    return embedFeatureRows(std::move(rows), static_cast<std::int32_t>(frameCount), numMels, pool, options,
                            cancel);
}

} // namespace quorin
