/*
 * Checks computeClusterMap, which cuts each file of a corpus into runs of frames, places each run
 * in the square [-1, 1]² and gives it a tone in [0, 1]. Corpora come from the CorpusFixture
 * builders. mapOptions caps the layout at 40 landmarks. expectCoversCorpus holds the structural
 * checks that several tests share. The other tests pin down segment lengths, tone percentiles,
 * damaged or missing mel values, cancellation, and that running on a thread pool changes no result
 * bit.
 */
#include "map/ClusterMap.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "CorpusFixture.h"
#include "NeighbourAgreement.h"
#include "analysis/MelFilterbank.h"
#include "analysis/ThreadPool.h"
#include "synthesis/Rng.h"

namespace {

using quorin::ClusterMap;
using quorin::ClusterMapOptions;
using quorin::computeClusterMap;

// Sets only the segmenting fields and a small layout: 40 landmarks and, by default, 60 iterations.
// Every other field keeps its ClusterMapOptions default.
ClusterMapOptions mapOptions(std::int32_t targetClusters, std::int32_t minClusterFrames,
                             std::int32_t iterations = 60)
{
    ClusterMapOptions options;
    options.targetClusters = targetClusters;
    options.minClusterFrames = minClusterFrames;
    options.embedding.maxPoints = 40;
    options.embedding.iterations = iterations;
    return options;
}

// The map's structural promises: clusters in corpus order cover every frame of their file exactly
// once, frameCluster agrees with them, and every value lies in its range.
void expectCoversCorpus(const ClusterMap& map, const quorin::Corpus& corpus, const std::string& name)
{
    // An ASSERT in this void helper returns only from the helper, so the calling test goes on to
    // its next case. The name tags each failure with the case it came from.
    ASSERT_EQ(map.frameCluster.size(), corpus.frames.size()) << name;
    // next is the frame where the following cluster must begin. Requiring firstFrame == next keeps
    // clusters contiguous, ordered and free of overlap. The final check, that next reaches the
    // corpus frame count, rules out a gap at the end.
    std::uint32_t next = 0;
    for (std::uint32_t k = 0; k < map.clusters.size(); ++k) {
        const ClusterMap::Cluster& c = map.clusters[k];
        ASSERT_GT(c.frameCount, 0u) << name;
        ASSERT_EQ(c.firstFrame, next) << name << " cluster " << k;
        for (std::uint32_t f = c.firstFrame; f < c.firstFrame + c.frameCount; ++f) {
            // A cluster never crosses a file boundary: each of its frames must belong to its file,
            // and frameCluster must point back to it.
            ASSERT_EQ(corpus.frames[f].file, c.file) << name << " cluster " << k;
            ASSERT_EQ(map.frameCluster[f], k) << name << " frame " << f;
        }
        next += c.frameCount;
        EXPECT_TRUE(std::abs(c.x) <= 1.0f && std::abs(c.y) <= 1.0f) << name << " cluster " << k;
        EXPECT_TRUE(c.tone >= 0.0f && c.tone <= 1.0f) << name << " cluster " << k;
    }
    EXPECT_EQ(next, corpus.frames.size()) << name;
}

// Trace of the first case: 14 frames over 4 target clusters give segments of ceil(14 / 4) = 4,
// above the minimum of 2. File 0 splits 4 + 1, and its 1-frame tail, under half a segment, joins
// the segment before to make 5. File 1 splits 4 + 2, and its 2-frame tail stands alone. File 2,
// shorter than a segment, stays whole.
TEST(ComputeClusterMap, CutsFilesIntoSegmentsWhoseShortTailsJoinTheSegmentBefore)
{
    using Segment = std::array<std::uint32_t, 3>; // file, first frame, frame count
    struct Case {
        std::string name;
        std::vector<std::int32_t> frameCounts;
        std::int32_t targetClusters;
        std::int32_t minClusterFrames;
        std::vector<Segment> expected;
    };
    // In the second and third cases the empty middle file gets no cluster, so file 2 starts at
    // frame 5, and a target of 0 is expected to act like 1. In the last case, 14 targets give a
    // length of 1, which the minimum raises to 3. File 0 then splits 3 + 2, and its 2-frame tail
    // keeps its own segment.
    const Case cases[] = {
        {"segments of 4", {5, 6, 3}, 4, 2, {{0, 0, 5}, {1, 5, 4}, {1, 9, 2}, {2, 11, 3}}},
        {"one target cluster", {5, 0, 3}, 1, 2, {{0, 0, 5}, {2, 5, 3}}},
        {"no target clusters", {5, 0, 3}, 0, 2, {{0, 0, 5}, {2, 5, 3}}},
        {"minimum sets the length",
         {5, 6, 3},
         14,
         3,
         {{0, 0, 3}, {0, 3, 2}, {1, 5, 3}, {1, 8, 3}, {2, 11, 3}}},
    };
    for (const Case& c : cases) {
        const quorin::Corpus corpus = quorin_test::makeFlatCorpus(c.frameCounts);
        const ClusterMap map =
            computeClusterMap(corpus, nullptr, mapOptions(c.targetClusters, c.minClusterFrames), nullptr);
        std::vector<Segment> segments;
        for (const ClusterMap::Cluster& cluster : map.clusters)
            segments.push_back({cluster.file, cluster.firstFrame, cluster.frameCount});
        EXPECT_EQ(segments, c.expected) << c.name;
        expectCoversCorpus(map, corpus, c.name);
    }
}

// The fixed seed makes the 25 random corpora the same on every run. Each corpus has 1 to 8 files
// of 0 to 59 frames over 4 bands, a target of 0 to 39 clusters and a minimum of 0 to 6 frames.
TEST(ComputeClusterMap, CoversRandomCorporaWithSegmentsOfTheChosenLength)
{
    quorin::Rng rng(2024, 7);
    for (int trial = 0; trial < 25; ++trial) {
        std::vector<std::vector<float>> mel(1 + rng.indexBelow(8));
        std::size_t frames = 0;
        for (std::vector<float>& file : mel) {
            file.resize(rng.indexBelow(60) * 4u);
            for (float& v : file)
                v = rng.nextFloat();
            frames += file.size() / 4u;
        }
        const auto target = static_cast<std::int32_t>(rng.indexBelow(40));
        const auto minimum = static_cast<std::int32_t>(rng.indexBelow(7));
        const quorin::Corpus corpus = quorin_test::makeMelCorpus(mel, 4);
        const ClusterMap map = computeClusterMap(corpus, nullptr, mapOptions(target, minimum, 30), nullptr);
        const std::string name = "trial " + std::to_string(trial);
        // Every file can draw 0 frames. A corpus with no frames at all must give an empty map, not
        // clusters of nothing.
        if (frames == 0) {
            EXPECT_TRUE(map.clusters.empty() && map.frameCluster.empty()) << name;
            continue;
        }
        expectCoversCorpus(map, corpus, name);
        // The expected length is the frame count divided by the target (taken as at least 1),
        // rounded up, then raised to the minimum. For example, 100 frames, target 7 and minimum 3
        // give ceil(14.3) = 15. Clusters must then stay under 15 + 7 = 22 frames, because tails
        // under half a segment join the one before; length / 2 is integer division.
        const auto length = static_cast<std::uint32_t>(std::max<std::int32_t>(
            static_cast<std::int32_t>(std::ceil(static_cast<double>(frames) / std::max(target, 1))),
            minimum));
        for (const ClusterMap::Cluster& c : map.clusters) {
            const auto fileFrames = static_cast<std::uint32_t>(corpus.files[c.file]->analysis.numFrames);
            EXPECT_LT(c.frameCount, length + length / 2) << name;
            if (c.frameCount < length / 2) { // only a whole file may be shorter than half a segment
                EXPECT_EQ(c.frameCount, fileFrames) << name;
            }
        }
    }
}

// Centre frequency of mel band b of the default analysis (8 bands from 0 to 8000 Hz).
double bandCentre(int b, int bands)
{
    // The bands are spaced evenly in mel from 0 to 8000 Hz, so the centre of band b sits (b + 1) /
    // (bands + 1) of the way up. Band 1 of 8, for example, lies at 2/9 of mel(8000), converted
    // back to Hz.
    const double hi = quorin::MelFilterbank::hzToMel(8000.0);
    return static_cast<float>(quorin::MelFilterbank::melToHz((b + 1) * hi / (bands + 1)));
}

// Five files of 4 frames over 8 bands make 20 frames, and a target of 5 gives one cluster per
// file. Each file's level rises from 0.25 to 1.0 over its frames but stays in a single band. Each
// cluster's brightness is therefore expected to be its band's centre, whatever the level.
TEST(ComputeClusterMap, TonesSpanTheBrightnessPercentiles)
{
    // One 4-frame cluster per file: silence, then energy in bands 1, 3, 5 and 7 at varying levels.
    constexpr int kBands = 8;
    const int bands[] = {-1, 1, 3, 5, 7};
    std::vector<std::vector<float>> mel;
    for (const int band : bands) {
        std::vector<float> file(4 * kBands, 0.0f);
        for (int f = 0; f < 4 && band >= 0; ++f)
            file[static_cast<std::size_t>(f * kBands + band)] = 0.25f * static_cast<float>(f + 1);
        mel.push_back(file);
    }
    const quorin::Corpus corpus = quorin_test::makeMelCorpus(mel, kBands);
    const ClusterMap map = computeClusterMap(corpus, nullptr, mapOptions(5, 2), nullptr);
    ASSERT_EQ(map.clusters.size(), 5u);

    // The silent cluster is the 5th percentile and band 5 the 95th (index floor(0.95 * 4) = 3).
    const double silent = std::log10(20.0);
    // Tone is log10 of brightness, scaled between the 5th and 95th percentiles and clamped to [0,
    // 1]. The silent cluster counts as 20 Hz and gets 0, and bands 1 and 3 fall between the ends.
    // Band 7, above the 95th percentile, clamps to 1 like band 5.
    const double top = std::log10(bandCentre(5, kBands));
    const double expected[] = {0.0, (std::log10(bandCentre(1, kBands)) - silent) / (top - silent),
                               (std::log10(bandCentre(3, kBands)) - silent) / (top - silent), 1.0, 1.0};
    for (std::size_t k = 0; k < 5; ++k)
        EXPECT_NEAR(map.clusters[k].tone, expected[k], 1e-5) << k;
}

// Each case leaves no spread of brightness to scale by: a single cluster, clusters that are all
// silent, or an fMax of NaN that leaves the band centres not finite. The test expects tone 0 for
// every cluster in each case.
TEST(ComputeClusterMap, ToneEdgeCases)
{
    struct Case {
        std::string name;
        quorin::Corpus corpus;
        std::int32_t targetClusters;
    };
    quorin::AnalysisParams unknownRange;
    unknownRange.fMax = std::numeric_limits<float>::quiet_NaN();
    // Two files of 2 frames over 4 bands, one rising and one falling, so the clusters differ in
    // shape.
    std::vector<std::vector<float>> twoShapes = {{1, 2, 3, 4, 1, 2, 3, 4}, {4, 3, 2, 1, 4, 3, 2, 1}};
    const Case cases[] = {
        {"one cluster", quorin_test::makeMelCorpus({{1, 2, 3, 4, 5, 6, 7, 8}}, 4), 1},
        {"all silent",
         quorin_test::makeMelCorpus({std::vector<float>(16, 0.0f), std::vector<float>(8, 0.0f)}, 4), 3},
        {"band centres not finite", quorin_test::makeMelCorpus(twoShapes, 4, unknownRange), 2},
    };
    for (const Case& c : cases) {
        const ClusterMap map = computeClusterMap(c.corpus, nullptr, mapOptions(c.targetClusters, 1), nullptr);
        ASSERT_FALSE(map.clusters.empty()) << c.name;
        for (const ClusterMap::Cluster& cluster : map.clusters)
            EXPECT_EQ(cluster.tone, 0.0f) << c.name;
    }
}

TEST(ComputeClusterMap, DamagedMelValuesCountAsZero)
{
    constexpr int kBands = 6;
    quorin::Rng rng(5, 5);
    std::vector<std::vector<float>> clean(4, std::vector<float>(12 * kBands));
    for (std::vector<float>& file : clean)
        for (float& v : file)
            v = rng.nextFloat();
    // Each damaged value replaces a 0 in the clean copy. The two maps can only match bit for bit
    // if NaN, negative and infinite mel values are each read as exactly 0.
    clean[1][7] = 0.0f;
    clean[2][20] = 0.0f;
    clean[3][33] = 0.0f;
    std::vector<std::vector<float>> damaged = clean;
    damaged[1][7] = std::numeric_limits<float>::quiet_NaN();
    damaged[2][20] = -0.5f;
    damaged[3][33] = std::numeric_limits<float>::infinity();

    // Four files of 12 frames over 6 bands give 48 frames, and a target of 16 makes segments of 3.
    const ClusterMapOptions options = mapOptions(16, 2);
    const ClusterMap a =
        computeClusterMap(quorin_test::makeMelCorpus(clean, kBands), nullptr, options, nullptr);
    const ClusterMap b =
        computeClusterMap(quorin_test::makeMelCorpus(damaged, kBands), nullptr, options, nullptr);
    ASSERT_EQ(a.clusters.size(), b.clusters.size());
    for (std::size_t k = 0; k < a.clusters.size(); ++k) {
        EXPECT_EQ(a.clusters[k].x, b.clusters[k].x) << k;
        EXPECT_EQ(a.clusters[k].y, b.clusters[k].y) << k;
        EXPECT_EQ(a.clusters[k].tone, b.clusters[k].tone) << k;
    }
}

// Three ways of having nothing to map: no files, files with no frames, and no mel bands. Without
// bands the 9 frames are still cut into segments of 3 (6 becomes 3 + 3, then 3), but every cluster
// sits at the origin with tone 0.
TEST(ComputeClusterMap, EmptyCorpusOrNoBands)
{
    EXPECT_TRUE(computeClusterMap(quorin_test::makeFlatCorpus({}), nullptr, mapOptions(4, 2), nullptr)
                    .clusters.empty());
    const ClusterMap noFrames =
        computeClusterMap(quorin_test::makeFlatCorpus({0, 0}), nullptr, mapOptions(4, 2), nullptr);
    EXPECT_TRUE(noFrames.clusters.empty() && noFrames.frameCluster.empty());

    const quorin::Corpus bandless = quorin_test::makeBandlessCorpus({6, 3});
    const ClusterMap map = computeClusterMap(bandless, nullptr, mapOptions(3, 2), nullptr);
    ASSERT_EQ(map.clusters.size(), 3u);
    expectCoversCorpus(map, bandless, "no bands");
    for (const ClusterMap::Cluster& c : map.clusters) {
        EXPECT_EQ(c.x, 0.0f);
        EXPECT_EQ(c.y, 0.0f);
        EXPECT_EQ(c.tone, 0.0f);
    }
}

TEST(ComputeClusterMap, CancelGivesTheEmptyMap)
{
    const quorin::Corpus corpus = quorin_test::makeFlatCorpus({400, 300});
    quorin::ThreadPool pool(2, quorin::ThreadPool::Priority::Normal);
    for (quorin::ThreadPool* p : {static_cast<quorin::ThreadPool*>(nullptr), &pool}) {
        std::atomic<bool> preset{true};
        // A flag already set before the call gives the empty map. Both the serial path (null pool)
        // and the pooled path are checked.
        const ClusterMap early = computeClusterMap(corpus, p, mapOptions(100, 2), &preset);
        EXPECT_TRUE(early.clusters.empty() && early.frameCluster.empty());

        // Without the cancel the layout would take hours: returning at all proves it stopped.
        std::atomic<bool> cancel{false};
        std::thread canceller([&cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            cancel.store(true);
        });
        // A second thread sets the flag after 30 ms while the layout is asked for the largest
        // int32 count of iterations. The result must be the empty map, not a partial one.
        const ClusterMap late = computeClusterMap(
            corpus, p, mapOptions(100, 2, std::numeric_limits<std::int32_t>::max()), &cancel);
        canceller.join();
        EXPECT_TRUE(late.clusters.empty() && late.frameCluster.empty());
    }
}

TEST(ComputeClusterMap, ClustersOfOneTimbreLieTogetherAtAnyLevel)
{
    // Four spectral shapes, each in two files of very different loudness; frames vary a little.
    constexpr int kBands = 16;
    constexpr int kFrames = 120;
    quorin::Rng rng(77, 1);
    std::vector<std::vector<float>> mel;
    std::vector<int> fileShape;
    for (int shape = 0; shape < 4; ++shape)
        for (const float level : {0.01f, 10.0f}) {
            std::vector<float> file;
            for (int f = 0; f < kFrames; ++f)
                for (int b = 0; b < kBands; ++b) {
                    // Shapes peak at bands 2, 6, 10 and 14, with a Gaussian width of one band over
                    // a floor of 0.01. Every value gets up to 30% jitter, and the two levels
                    // differ by a factor of 1000.
                    const float peak = static_cast<float>(shape * 4 + 2);
                    const float shapeValue =
                        std::exp(-0.5f * (static_cast<float>(b) - peak) * (static_cast<float>(b) - peak));
                    file.push_back(level * (shapeValue + 0.01f) * (1.0f + 0.3f * rng.nextFloat()));
                }
            mel.push_back(file);
            fileShape.push_back(shape);
        }
    const quorin::Corpus corpus = quorin_test::makeMelCorpus(mel, kBands);
    // More landmarks per timbre than the perplexity, fewer than clusters: placement is exercised too.
    ClusterMapOptions options = mapOptions(192, 2, 300);
    // 960 frames over a target of 192 give segments of 5, so each 120-frame file yields 24
    // clusters and 192 clusters share 120 landmarks.
    options.embedding.maxPoints = 120;
    const ClusterMap map = computeClusterMap(corpus, nullptr, options, nullptr);
    ASSERT_EQ(map.clusters.size(), 192u);
    std::vector<float> x, y;
    std::vector<int> labels;
    for (const ClusterMap::Cluster& c : map.clusters) {
        x.push_back(c.x);
        y.push_back(c.y);
        labels.push_back(fileShape[c.file]);
    }
    // Labels come from each cluster's file shape, ignoring its level. The neighbourLabelAgreement
    // over 5 neighbours must exceed 0.95.
    EXPECT_GT(quorin_test::neighbourLabelAgreement(x, y, labels, 5), 0.95);

    quorin::ThreadPool pool(3, quorin::ThreadPool::Priority::Normal);
    // A pool of 3 threads must reproduce the serial map exactly, so splitting the work must not
    // change any float.
    const ClusterMap pooled = computeClusterMap(corpus, &pool, options, nullptr);
    ASSERT_EQ(pooled.clusters.size(), map.clusters.size());
    for (std::size_t k = 0; k < map.clusters.size(); ++k) {
        EXPECT_EQ(pooled.clusters[k].x, map.clusters[k].x) << k;
        EXPECT_EQ(pooled.clusters[k].y, map.clusters[k].y) << k;
        EXPECT_EQ(pooled.clusters[k].tone, map.clusters[k].tone) << k;
    }
}

} // namespace
