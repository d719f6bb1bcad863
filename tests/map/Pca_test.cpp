#include "map/Pca.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "GaussianMixture.h"
#include "synthesis/Rng.h"

namespace {

double dot(const quorin::Pca& pca, std::int32_t a, std::int32_t b)
{
    const auto c = static_cast<std::size_t>(pca.dims);
    double sum = 0.0;
    for (std::size_t i = 0; i < c; ++i)
        sum += pca.components[static_cast<std::size_t>(a) * c + i] *
               pca.components[static_cast<std::size_t>(b) * c + i];
    return sum;
}

TEST(Pca, ComponentsAreOrthonormal)
{
    const auto mixture = quorin_test::makeGaussianMixture(400, 12, 9, 1.0f, 2);
    const quorin::Pca pca = quorin::fitPca(mixture.values, 400, 12, 8, 0x6D61705F);
    ASSERT_EQ(pca.comps, 8);
    ASSERT_EQ(pca.components.size(), 8u * 12u);
    for (std::int32_t a = 0; a < pca.comps; ++a)
        for (std::int32_t b = 0; b < pca.comps; ++b)
            EXPECT_NEAR(dot(pca, a, b), a == b ? 1.0 : 0.0, 1e-6) << a << " " << b;
}

TEST(Pca, FirstComponentFollowsTheStrongestCorrelation)
{
    // Columns 0 and 1 share one factor; the others are independent noise of the same variance.
    constexpr std::int32_t kRows = 2000;
    constexpr std::int32_t kColumns = 5;
    quorin::Rng rng(3, 4);
    std::vector<float> rows;
    for (std::int32_t r = 0; r < kRows; ++r) {
        const float shared = rng.nextFloat() - 0.5f;
        rows.push_back(shared + 0.05f * (rng.nextFloat() - 0.5f));
        rows.push_back(shared + 0.05f * (rng.nextFloat() - 0.5f));
        for (std::int32_t c = 2; c < kColumns; ++c)
            rows.push_back(rng.nextFloat() - 0.5f);
    }
    const quorin::Pca pca = quorin::fitPca(rows, kRows, kColumns, 2, 9);
    const double alongShared = (pca.components[0] + pca.components[1]) / std::sqrt(2.0);
    EXPECT_GT(std::abs(alongShared), 0.99);

    // Each projected row's first value is its standardised shared part.
    const std::vector<float> projected = quorin::projectRows(rows, kRows, pca, nullptr, nullptr);
    ASSERT_EQ(projected.size(), static_cast<std::size_t>(kRows) * 2u);
    double variance = 0.0;
    for (std::int32_t r = 0; r < kRows; ++r)
        variance += static_cast<double>(projected[static_cast<std::size_t>(r) * 2]) *
                    projected[static_cast<std::size_t>(r) * 2];
    EXPECT_NEAR(variance / kRows, 2.0, 0.05); // two unit-variance columns, fully correlated
}

TEST(Pca, SampleOfManyRowsIsSpreadOverAllOfThem)
{
    // 120000 rows: the even sample's index products pass 2^31. The second half of the rows is 1, so
    // an even sample has a mean of exactly 0.5.
    constexpr std::int32_t kRows = 120000;
    std::vector<float> rows(kRows, 0.0f);
    std::fill(rows.begin() + kRows / 2, rows.end(), 1.0f);
    const quorin::Pca pca = quorin::fitPca(rows, kRows, 1, 1, 1);
    EXPECT_EQ(pca.mean[0], 0.5);
    EXPECT_NEAR(pca.invStd[0], 2.0, 1e-3);
}

} // namespace
