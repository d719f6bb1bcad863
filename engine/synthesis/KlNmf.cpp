#include "synthesis/ParticleFilter.h"

#include "analysis/VectorClones.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

// The fit kernels run 160000 times per hop at the largest setting, so their inner loops are written
// as fixed groups of lanes that the compiler turns into vector instructions: every lane keeps its
// own partial sum and the lanes are added in a fixed order, so results are the same on every
// thread and every run.

// Each copy of a cloned kernel must inline its own helpers: a call would reach the baseline copy.
#if defined(__GNUC__)
#define QUORIN_KERNEL_INLINE __attribute__((always_inline)) inline
#else
#define QUORIN_KERNEL_INLINE inline
#endif

namespace quorin {

namespace {

// Long columns (linear spectra) take twice the lanes: two independent chains of vector additions
// instead of one, so the additions' latency does not bound the dot product.
constexpr std::int32_t kLongColumn = 128;

// Adds the lanes pairwise, halving their number each round.
template <int L> QUORIN_KERNEL_INLINE float sumLanes(float (&lanes)[L])
{
    for (int width = L / 2; width >= 1; width /= 2)
        for (int l = 0; l < width; ++l)
            lanes[l] += lanes[l + width];
    return lanes[0];
}

template <int L> QUORIN_KERNEL_INLINE float dotLanes(const float* a, const float* b, std::int32_t n)
{
    float lanes[L] = {};
    std::int32_t d = 0;
    for (; d + L <= n; d += L)
        for (int l = 0; l < L; ++l)
            lanes[l] += a[d + l] * b[d + l];
    float tail = 0.0f;
    for (; d < n; ++d)
        tail += a[d] * b[d];
    return sumLanes(lanes) + tail;
}

QUORIN_KERNEL_INLINE float dot(const float* a, const float* b, std::int32_t n)
{
    return n >= kLongColumn ? dotLanes<16>(a, b, n) : dotLanes<8>(a, b, n);
}

QUORIN_KERNEL_INLINE float sum(const float* a, std::int32_t n)
{
    constexpr int kLanes = 8;
    float lanes[kLanes] = {};
    std::int32_t d = 0;
    for (; d + kLanes <= n; d += kLanes)
        for (int l = 0; l < kLanes; ++l)
            lanes[l] += a[d + l];
    float tail = 0.0f;
    for (; d < n; ++d)
        tail += a[d];
    return sumLanes(lanes) + tail;
}

// recon = sum over k of H_k x row k of W, added in order of k. Four rows share one pass over recon,
// which keeps the loop from being bound by loading and storing recon.
QUORIN_KERNEL_INLINE void reconstruct(const float* W, std::int32_t dim, std::int32_t K, const float* H,
                                      float* recon)
{
    std::fill(recon, recon + dim, 0.0f);
    std::int32_t k = 0;
    for (; k + 4 <= K; k += 4) {
        const float h0 = H[k];
        const float h1 = H[k + 1];
        const float h2 = H[k + 2];
        const float h3 = H[k + 3];
        const float* r0 = W + static_cast<std::ptrdiff_t>(k) * dim;
        const float* r1 = r0 + dim;
        const float* r2 = r1 + dim;
        const float* r3 = r2 + dim;
        for (std::int32_t d = 0; d < dim; ++d)
            recon[d] = (((recon[d] + h0 * r0[d]) + h1 * r1[d]) + h2 * r2[d]) + h3 * r3[d];
    }
    for (; k < K; ++k) {
        const float h = H[k];
        const float* row = W + static_cast<std::ptrdiff_t>(k) * dim;
        for (std::int32_t d = 0; d < dim; ++d)
            recon[d] += h * row[d];
    }
}

// log2(x) approximated from its bit pattern: exponent and a rational fit of the mantissa. x must
// be positive, so its pattern fits a signed integer and converts as one (which vectorises).
QUORIN_KERNEL_INLINE float fastLog2(float x)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    const float y = static_cast<float>(static_cast<std::int32_t>(bits));
    const float m = std::bit_cast<float>((bits & 0x7fffffu) | 0x3f000000u);
    return ((y * 0x1p-23f - 124.22552f) - 1.4980303f * m) - 1.72588f / (m + 0.35208872f);
}

} // namespace

QUORIN_VECTOR_CLONES void ParticleFilter::klNmf(const float* W, std::int32_t dim, std::int32_t K,
                                                const float* colSum, const float* penalty, const float* V,
                                                float* H, std::int32_t iters, float* recon, float* ratio)
{
    std::fill(H, H + K, 1.0f);
    for (std::int32_t it = 0; it < iters; ++it) {
        if (dim > 0) {
            reconstruct(W, dim, K, H, recon);
            for (std::int32_t d = 0; d < dim; ++d)
                ratio[d] = V[d] / std::max(recon[d], 1e-12f);
        }
        // Every H_k of this iteration is updated from the same ratio.
        for (std::int32_t k = 0; k < K; ++k) {
            const float s = dim < 1 ? 0.0f : dot(ratio, W + static_cast<std::ptrdiff_t>(k) * dim, dim);
            const float h = (s * H[k]) / std::max(colSum[k] + penalty[k] * H[k], 1e-20f);
            H[k] = std::clamp(h, 0.0f, 1e6f);
        }
    }
    if (dim >= 1)
        reconstruct(W, dim, K, H, recon);
}

double ParticleFilter::klDivergence(const float* p, const float* q, std::int32_t n)
{
    double sum = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const double a = std::max(p[i], 1e-20f);
        const double b = std::max(q[i], 1e-20f);
        sum += a * std::log(a / b) - a + b;
    }
    return sum;
}

QUORIN_VECTOR_CLONES float ParticleFilter::particleCost(const float* recon, const float* target,
                                                        std::int32_t dim, const float* penalty,
                                                        const float* H, std::int32_t K, float* scratch)
{
    // Floor, terms and sum run as three passes through scratch: fused, the compiler vectorises none.
    constexpr float kLn2 = 0.6931472f;
    for (std::int32_t d = 0; d < dim; ++d)
        scratch[d] = std::max(recon[d], 1e-20f);
    for (std::int32_t d = 0; d < dim; ++d) {
        const float x = scratch[d];
        scratch[d] = x + (target[d] * -kLn2) * fastLog2(x);
    }
    const float total = sum(scratch, dim);
    float penaltySum = 0.0f;
    for (std::int32_t k = 0; k < K; ++k) {
        const float p = penalty[k] * H[k];
        penaltySum += p * p;
    }
    return 0.5f * penaltySum + total;
}

} // namespace quorin
