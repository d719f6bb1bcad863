#include "synthesis/ParticleFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace {

using quorin::ParticleFilter;

constexpr int kIterations = ParticleFilter::kFitIterations;

// A positive column of n values that differs from band to band.
std::vector<float> column(int n, float phase)
{
    std::vector<float> values(n);
    for (int d = 0; d < n; ++d)
        values[d] = 0.1f + std::abs(std::sin(0.37f * static_cast<float>(d) + phase));
    return values;
}

float sumOf(const std::vector<float>& values)
{
    return std::accumulate(values.begin(), values.end(), 0.0f);
}

struct FitResult {
    std::vector<float> H;
    std::vector<float> recon;
};

FitResult fit(const std::vector<float>& W, int dim, const std::vector<float>& colSum,
              const std::vector<float>& penalty, const std::vector<float>& target)
{
    const int K = static_cast<int>(colSum.size());
    FitResult result{std::vector<float>(K), std::vector<float>(dim)};
    std::vector<float> ratio(dim);
    ParticleFilter::klNmf(W.data(), dim, K, colSum.data(), penalty.data(), target.data(), result.H.data(),
                          kIterations, result.recon.data(), ratio.data());
    return result;
}

// Lengths around the vector width, a mel column and a linear column.
const int kDims[] = {1, 7, 8, 13, 64, 513};

TEST(KlNmf, OneFrameWithoutPenaltyFitsTheRatioOfSums)
{
    for (int dim : kDims) {
        SCOPED_TRACE("dim " + std::to_string(dim));
        const std::vector<float> w = column(dim, 0.0f);
        const std::vector<float> target = column(dim, 1.3f); // not a multiple of w
        const FitResult r = fit(w, dim, {sumOf(w)}, {0.0f}, target);
        const float expected = sumOf(target) / sumOf(w);
        EXPECT_NEAR(r.H[0], expected, 1e-5f * expected);
        for (int d = 0; d < dim; ++d)
            EXPECT_NEAR(r.recon[d], r.H[0] * w[d], 1e-6f * r.H[0] * w[d]);
    }
}

TEST(KlNmf, QuietPenaltySolvesTheQuadraticFixedPoint)
{
    // With one frame, H = sum(V) / (sum(w) + p H), so p H^2 + sum(w) H - sum(V) = 0.
    for (int dim : kDims) {
        SCOPED_TRACE("dim " + std::to_string(dim));
        const std::vector<float> w = column(dim, 0.5f);
        const std::vector<float> target = column(dim, 2.0f);
        const double a = sumOf(target);
        const double b = sumOf(w);
        const double p = 0.1;
        const double expected = (-b + std::sqrt(b * b + 4.0 * p * a)) / (2.0 * p);
        const FitResult r = fit(w, dim, {sumOf(w)}, {0.1f}, target);
        EXPECT_NEAR(r.H[0], expected, 1e-5 * expected);
    }
}

TEST(KlNmf, FramesOnSeparateBandsFitIndependently)
{
    const int dim = 21;
    std::vector<float> W(2 * dim, 0.0f);
    std::vector<float> target(dim);
    for (int d = 0; d < dim; ++d) {
        W[(d < 10 ? 0 : dim) + d] = 0.5f + 0.1f * static_cast<float>(d % 3);
        target[d] = (d < 10 ? 3.0f : 0.25f) * W[(d < 10 ? 0 : dim) + d];
    }
    const std::vector<float> first(W.begin(), W.begin() + dim);
    const std::vector<float> second(W.begin() + dim, W.end());
    const FitResult r = fit(W, dim, {sumOf(first), sumOf(second)}, {0.0f, 0.0f}, target);
    EXPECT_NEAR(r.H[0], 3.0f, 1e-5f);
    EXPECT_NEAR(r.H[1], 0.25f, 1e-6f);
    for (int d = 0; d < dim; ++d)
        EXPECT_NEAR(r.recon[d], target[d], 1e-5f * target[d]);
}

TEST(KlNmf, ActivationsAreClampedToTheirRange)
{
    const int dim = 9;
    const std::vector<float> w = column(dim, 0.0f);
    std::vector<float> loud(dim);
    for (int d = 0; d < dim; ++d)
        loud[d] = 1e9f * w[d];
    EXPECT_EQ(fit(w, dim, {sumOf(w)}, {0.0f}, loud).H[0], 1e6f);
    EXPECT_EQ(fit(w, dim, {sumOf(w)}, {0.0f}, std::vector<float>(dim, 0.0f)).H[0], 0.0f);
}

TEST(KlNmf, DivergenceMatchesItsClosedForm)
{
    struct Case {
        const char* name;
        std::vector<float> p;
        std::vector<float> q;
        double expected;
    };
    const Case cases[] = {
        {"equal columns", {0.5f, 2.0f, 7.0f}, {0.5f, 2.0f, 7.0f}, 0.0},
        // 1 ln(1/2) - 1 + 2 + 2 ln 2 - 2 + 1 = ln 2
        {"swapped pair", {1.0f, 2.0f}, {2.0f, 1.0f}, std::log(2.0)},
        // zeros are floored at 1e-20: 1e-20 ln(1e-20) - 1e-20 + 1
        {"zero against one", {0.0f}, {1.0f}, 1.0},
        {"empty", {}, {}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(ParticleFilter::klDivergence(c.p.data(), c.q.data(), static_cast<int>(c.p.size())),
                    c.expected, 1e-12);
    }
}

} // namespace
