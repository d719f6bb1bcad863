/*
 * Checks embedFeatureRows, which lays rows of features out as points in the square [-1, 1]², and
 * computeEmbedding, which does the same for a corpus's mel frames. Rows come from
 * makeGaussianMixture or from hand-built mel values. The tests cover degenerate input, small row
 * counts, clamping of options, finiteness, bit-identical results across runs and with a pool,
 * cancellation, and whether rows of one group stay neighbours.
 */
#include "map/Embedding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "CorpusFixture.h"
#include "GaussianMixture.h"
#include "NeighbourAgreement.h"
#include "analysis/ThreadPool.h"

namespace {

using quorin::EmbeddingOptions;
using quorin::embedFeatureRows;

// Defaults to 100 landmarks and 150 iterations; every other field keeps its EmbeddingOptions
// default.
EmbeddingOptions smallOptions(std::int32_t maxPoints = 100, std::int32_t iterations = 150)
{
    EmbeddingOptions options;
    options.maxPoints = maxPoints;
    options.iterations = iterations;
    return options;
}

// Gives the width of one coordinate axis. minmax_element needs a non-empty vector, which holds
// here because the caller first asserts kRows points.
float extent(const std::vector<float>& v)
{
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return *hi - *lo;
}

TEST(EmbedFeatureRows, GivesNoLayoutWithoutRowsColumnsOrComponents)
{
    struct Case {
        std::string name;
        std::int32_t rows;
        std::int32_t columns;
        std::int32_t pcaDims;
        std::size_t values;
    };
    // Each case must give empty x and y. The last case has 19 values for 5 rows of 4 columns, one
    // value short.
    const Case cases[] = {
        {"no rows", 0, 4, 8, 0},
        {"negative row count", -1, 4, 8, 0},
        {"no columns", 5, 0, 8, 0},
        {"no components", 5, 4, 0, 20},
        {"values shorter than rows x columns", 5, 4, 8, 19},
    };
    for (const Case& c : cases) {
        EmbeddingOptions options;
        options.pcaDims = c.pcaDims;
        const auto e = embedFeatureRows(std::vector<float>(c.values, 1.0f), c.rows, c.columns, nullptr,
                                        options, nullptr);
        EXPECT_TRUE(e.x.empty() && e.y.empty()) << c.name;
    }
}

TEST(EmbedFeatureRows, OneRowLandsAtTheOrigin)
{
    // A single row has no distances to lay out and is expected at exactly (0, 0).
    const auto e = embedFeatureRows({0.5f, -2.0f, 3.0f}, 1, 3, nullptr, EmbeddingOptions{}, nullptr);
    ASSERT_EQ(e.x.size(), 1u);
    EXPECT_EQ(e.x[0], 0.0f);
    EXPECT_EQ(e.y[0], 0.0f);
}

TEST(EmbedFeatureRows, TwoOrThreeRowsLieAlongTheXAxisInOrder)
{
    // The expected layout spreads the rows evenly along x. With 3 rows, row 1 sits at -1 + 2 · 1 /
    // 2 = 0, within 0.1, and every y stays within 0.1 of the axis.
    for (std::int32_t rows : {2, 3}) {
        const auto mixture = quorin_test::makeGaussianMixture(rows, 5, rows, 0.1f, 11);
        const auto e = embedFeatureRows(mixture.values, rows, 5, nullptr, EmbeddingOptions{}, nullptr);
        ASSERT_EQ(e.x.size(), static_cast<std::size_t>(rows));
        EXPECT_FLOAT_EQ(e.x.front(), -1.0f) << rows;
        EXPECT_FLOAT_EQ(e.x.back(), 1.0f) << rows;
        for (std::int32_t r = 0; r < rows; ++r) {
            EXPECT_NEAR(e.x[static_cast<std::size_t>(r)],
                        -1.0f + 2.0f * static_cast<float>(r) / static_cast<float>(rows - 1), 0.1f);
            EXPECT_LT(std::abs(e.y[static_cast<std::size_t>(r)]), 0.1f);
        }
    }
}

TEST(EmbedFeatureRows, LandmarkCountsBelowFourMeanThree)
{
    const auto mixture = quorin_test::makeGaussianMixture(12, 4, 3, 0.5f, 5);
    // Landmark counts of -5, 0, 1 and 2 must each give exactly the layout of 3.
    const auto three = embedFeatureRows(mixture.values, 12, 4, nullptr, smallOptions(3), nullptr);
    for (std::int32_t maxPoints : {-5, 0, 1, 2}) {
        const auto e = embedFeatureRows(mixture.values, 12, 4, nullptr, smallOptions(maxPoints), nullptr);
        EXPECT_EQ(e.x, three.x) << maxPoints;
        EXPECT_EQ(e.y, three.y) << maxPoints;
    }
}

TEST(EmbedFeatureRows, ComponentCountIsCappedAtTheRowLength)
{
    // Rows have 3 columns, so asking for 50 components must match asking for 3, bit for bit.
    const auto mixture = quorin_test::makeGaussianMixture(40, 3, 4, 0.5f, 6);
    EmbeddingOptions capped = smallOptions();
    capped.pcaDims = 3;
    EmbeddingOptions above = smallOptions();
    above.pcaDims = 50;
    const auto a = embedFeatureRows(mixture.values, 40, 3, nullptr, capped, nullptr);
    const auto b = embedFeatureRows(mixture.values, 40, 3, nullptr, above, nullptr);
    ASSERT_EQ(a.x.size(), 40u);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
}

TEST(EmbedFeatureRows, EveryPointIsFiniteInsideTheSquare)
{
    constexpr std::int32_t kRows = 60;
    constexpr std::int32_t kColumns = 6;
    const auto mixture = quorin_test::makeGaussianMixture(kRows, kColumns, 3, 1.0f, 8);
    const float inf = std::numeric_limits<float>::infinity();
    // Copies the mixture and changes one value, so the other cases keep their own input.
    const auto withValue = [&](std::size_t at, float value) {
        auto v = mixture.values;
        v[at] = value;
        return v;
    };
    struct Case {
        std::string name;
        std::vector<float> values;
        bool spansSquare; // finite inputs stretch the wider axis over [-1, 1]
        std::int32_t pcaDims;
    };
    // Finite input, even a value of 1e30 or rows all equal to 3, must still stretch the wider axis
    // to a width of 2. With a NaN or an infinity, only finiteness and staying inside the square
    // are required.
    const Case cases[] = {
        {"mixture", mixture.values, true, 8},
        {"one component", mixture.values, true, 1},
        {"identical rows", std::vector<float>(kRows * kColumns, 3.0f), true, 8},
        {"huge values", withValue(7, 1e30f), true, 8},
        {"a NaN", withValue(7, std::nanf("")), false, 8},
        {"an infinity", withValue(13, -inf), false, 8},
    };
    for (const Case& c : cases) {
        EmbeddingOptions options = smallOptions(40, 120);
        options.pcaDims = c.pcaDims;
        const auto e = embedFeatureRows(c.values, kRows, kColumns, nullptr, options, nullptr);
        ASSERT_EQ(e.x.size(), static_cast<std::size_t>(kRows)) << c.name;
        ASSERT_EQ(e.y.size(), static_cast<std::size_t>(kRows)) << c.name;
        for (std::size_t r = 0; r < e.x.size(); ++r) {
            EXPECT_TRUE(std::isfinite(e.x[r]) && std::abs(e.x[r]) <= 1.0f) << c.name << " x " << r;
            EXPECT_TRUE(std::isfinite(e.y[r]) && std::abs(e.y[r]) <= 1.0f) << c.name << " y " << r;
        }
        if (c.spansSquare) {
            EXPECT_NEAR(std::max(extent(e.x), extent(e.y)), 2.0f, 1e-3f) << c.name;
        }
    }
}

TEST(EmbedFeatureRows, EqualInputsGiveEqualLayoutsWithOrWithoutThePool)
{
    // The layout must be bit-identical across repeated serial runs and with a pool of 3 threads. A
    // change of seed is expected to move the x coordinates.
    const auto mixture = quorin_test::makeGaussianMixture(150, 10, 4, 1.0f, 3);
    const EmbeddingOptions options = smallOptions(100, 150);
    quorin::ThreadPool pool(3, quorin::ThreadPool::Priority::Normal);
    const auto serial = embedFeatureRows(mixture.values, 150, 10, nullptr, options, nullptr);
    const auto again = embedFeatureRows(mixture.values, 150, 10, nullptr, options, nullptr);
    const auto pooled = embedFeatureRows(mixture.values, 150, 10, &pool, options, nullptr);
    EXPECT_EQ(serial.x, again.x);
    EXPECT_EQ(serial.y, again.y);
    EXPECT_EQ(serial.x, pooled.x);
    EXPECT_EQ(serial.y, pooled.y);

    EmbeddingOptions reseeded = options;
    reseeded.seed += 1;
    const auto other = embedFeatureRows(mixture.values, 150, 10, nullptr, reseeded, nullptr);
    EXPECT_NE(serial.x, other.x);
}

TEST(EmbedFeatureRows, CancelEndsTheLayoutWithNothing)
{
    const auto mixture = quorin_test::makeGaussianMixture(80, 6, 3, 1.0f, 4);
    quorin::ThreadPool pool(2, quorin::ThreadPool::Priority::Normal);
    // Both the serial and pooled paths must honour the flag. Set beforehand, it gives no points.
    // Set by another thread after 30 ms, it stops a run asked for the largest int32 count of
    // iterations, again with no points.
    for (quorin::ThreadPool* p : {static_cast<quorin::ThreadPool*>(nullptr), &pool}) {
        std::atomic<bool> preset{true};
        EXPECT_TRUE(embedFeatureRows(mixture.values, 80, 6, p, smallOptions(), &preset).x.empty());

        // Without the cancel these iterations would run for hours: returning at all proves it stopped.
        std::atomic<bool> cancel{false};
        std::thread canceller([&cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            cancel.store(true);
        });
        const auto e = embedFeatureRows(mixture.values, 80, 6, p,
                                        smallOptions(80, std::numeric_limits<std::int32_t>::max()), &cancel);
        canceller.join();
        EXPECT_TRUE(e.x.empty() && e.y.empty());
    }
}

TEST(EmbedFeatureRows, RowsOfOneBlobStayNeighbours)
{
    // More rows than landmarks, so both the t-SNE and the placement near landmarks are exercised.
    const auto mixture = quorin_test::makeGaussianMixture(300, 24, 6, 1.5f, 21);
    // 300 rows against 150 landmarks; the neighbourLabelAgreement over 7 neighbours must exceed
    // 0.95.
    const auto e = embedFeatureRows(mixture.values, 300, 24, nullptr, smallOptions(150, 500), nullptr);
    ASSERT_EQ(e.x.size(), 300u);
    EXPECT_GT(quorin_test::neighbourLabelAgreement(e.x, e.y, mixture.labels, 7), 0.95);
}

TEST(ComputeEmbedding, PlacesFramesOfOneShapeTogetherWhateverTheirLevel)
{
    // Two spectral shapes over 8 bands; every frame has its own level over six decades.
    constexpr std::int32_t kBands = 8;
    constexpr std::int32_t kFrames = 120;
    quorin::Rng rng(12, 1);
    std::vector<float> mel;
    std::vector<int> labels;
    for (std::int32_t f = 0; f < kFrames; ++f) {
        const int shape = f < kFrames / 2 ? 0 : 1;
        // Shape 0 rises across the bands and shape 1 falls. Each frame's level is drawn from 10^-3
        // to 10^3, with 10% jitter per band, so grouping frames by shape must not depend on their
        // level.
        const float level = std::pow(10.0f, rng.nextFloat() * 6.0f - 3.0f);
        for (std::int32_t b = 0; b < kBands; ++b) {
            const float tilt = shape == 0 ? static_cast<float>(b + 1) : static_cast<float>(kBands - b);
            mel.push_back(level * tilt * (1.0f + 0.1f * rng.nextFloat()));
        }
        labels.push_back(shape);
    }
    const quorin::Corpus corpus = quorin_test::makeMelCorpus({mel}, kBands);
    // All 120 frames lie in one file, laid out with 60 landmarks and 200 iterations.
    const auto e = quorin::computeEmbedding(corpus, nullptr, smallOptions(60, 200), nullptr);
    ASSERT_EQ(e.x.size(), static_cast<std::size_t>(kFrames));
    EXPECT_GT(quorin_test::neighbourLabelAgreement(e.x, e.y, labels, 5), 0.95);

    // A corpus with no files, or one with frames but no mel bands, gives no points.
    EXPECT_TRUE(
        quorin::computeEmbedding(quorin_test::makeMelCorpus({}, kBands), nullptr, smallOptions(), nullptr)
            .x.empty());
    EXPECT_TRUE(
        quorin::computeEmbedding(quorin_test::makeBandlessCorpus({5}), nullptr, smallOptions(), nullptr)
            .x.empty());
}

} // namespace
