#include "synthesis/ParticleFilter.h"
#include "synthesis/Rng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
    FitResult result{std::vector<float>(K, 1.0f), std::vector<float>(dim)};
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

// The fit written out plainly, one addition at a time, in the order the kernel promises: the
// reconstruction adds the rows in order from 0; a dot product over n values keeps 8 lanes (16 from
// 128 values on), lane l adding the products at l, l + lanes, ..., adds its lanes pairwise (lane
// l + half onto lane l, halving) and then the products past the last full group, summed in order.
// The kernel must give exactly these bits on every machine and in every build, vectorised or not,
// so a hop never depends on where it ran.
float laneDot(const float* a, const float* b, int n)
{
    const int lanes = n >= 128 ? 16 : 8;
    float lane[16] = {};
    int d = 0;
    for (; d + lanes <= n; d += lanes)
        for (int l = 0; l < lanes; ++l)
            lane[l] += a[d + l] * b[d + l];
    float tail = 0.0f;
    for (; d < n; ++d)
        tail += a[d] * b[d];
    for (int width = lanes / 2; width >= 1; width /= 2)
        for (int l = 0; l < width; ++l)
            lane[l] += lane[l + width];
    return lane[0] + tail;
}

FitResult referenceFit(const std::vector<float>& W, int dim, const std::vector<float>& colSum,
                       const std::vector<float>& penalty, const std::vector<float>& target)
{
    const int K = static_cast<int>(colSum.size());
    FitResult result{std::vector<float>(K, 1.0f), std::vector<float>(dim)};
    std::vector<float> ratio(dim);
    const auto reconstruct = [&] {
        for (int d = 0; d < dim; ++d) {
            float acc = 0.0f;
            for (int k = 0; k < K; ++k)
                acc += result.H[k] * W[static_cast<std::size_t>(k) * dim + d];
            result.recon[d] = acc;
        }
    };
    for (int it = 0; it < kIterations; ++it) {
        reconstruct();
        for (int d = 0; d < dim; ++d)
            ratio[d] = target[d] / std::max(result.recon[d], 1e-12f);
        for (int k = 0; k < K; ++k) {
            const float s = laneDot(ratio.data(), &W[static_cast<std::size_t>(k) * dim], dim);
            const float h = (s * result.H[k]) / std::max(colSum[k] + penalty[k] * result.H[k], 1e-20f);
            result.H[k] = std::clamp(h, 0.0f, 1e6f);
        }
    }
    reconstruct();
    return result;
}

TEST(KlNmf, AddsInItsDocumentedOrderBitForBit)
{
    quorin::Rng rng(99, 5);
    for (int dim : {1, 7, 8, 13, 64, 127, 128, 129, 513}) {
        for (int K : {1, 2, 3, 5, 8, 13, 16}) {
            SCOPED_TRACE("dim " + std::to_string(dim) + ", " + std::to_string(K) + " frames");
            std::vector<float> W(static_cast<std::size_t>(K) * dim);
            std::vector<float> colSum(K, 0.0f);
            std::vector<float> penalty(K, 0.0f);
            for (int k = 0; k < K; ++k) {
                for (int d = 0; d < dim; ++d) {
                    const float u = rng.nextFloat();
                    W[static_cast<std::size_t>(k) * dim + d] = 1e-3f + u * u;
                    colSum[k] += W[static_cast<std::size_t>(k) * dim + d];
                }
                penalty[k] = k % 3 == 0 ? 0.1f : 0.0f;
            }
            std::vector<float> target(dim);
            for (float& v : target)
                v = 0.5f * rng.nextFloat();
            const FitResult kernel = fit(W, dim, colSum, penalty, target);
            const FitResult reference = referenceFit(W, dim, colSum, penalty, target);
            EXPECT_EQ(std::memcmp(kernel.H.data(), reference.H.data(), sizeof(float) * K), 0);
            EXPECT_EQ(std::memcmp(kernel.recon.data(), reference.recon.data(), sizeof(float) * dim), 0);
        }
    }
}

} // namespace
