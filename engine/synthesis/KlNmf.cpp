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

// Eight float lanes, computed lane by lane with ordinary IEEE operations (the compiler maps them
// to one AVX register or two SSE registers; no fused multiply-add, which would round differently).
// The helpers that pass them are always inlined, so the calling convention the compiler warns
// about for such values never applies.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
using Lanes8 = float __attribute__((vector_size(32)));

QUORIN_KERNEL_INLINE Lanes8 load8(const float* p)
{
    Lanes8 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

QUORIN_KERNEL_INLINE void store8(float* p, Lanes8 v)
{
    __builtin_memcpy(p, &v, sizeof v);
}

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

// The same pairwise sum of 8 lanes, kept in registers (lane l + 4 onto lane l, then l + 2, then l + 1).
QUORIN_KERNEL_INLINE float sumLanes(Lanes8 v)
{
    using Lanes4 = float __attribute__((vector_size(16)));
    const Lanes4 half = __builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7);
    return (half[0] + half[2]) + (half[1] + half[3]);
}

// The dot products of `ratio` with R rows of W at once, so each load of ratio serves R rows. Per row
// the sum is that of a lane-parallel dot product of L lanes (L / 8 vectors): lane l adds the
// products at d = l, l + L, ... in order, the lanes are added pairwise, and the products past the
// last full group of L are added in order on their own and then to that sum.
template <int L, int R>
QUORIN_KERNEL_INLINE void dotRows(const float* ratio, const float* const* rows, std::int32_t dim, float* s)
{
    static_assert(L == 8 || L == 16);
    constexpr int kVectors = L / 8;
    Lanes8 acc[R][kVectors] = {};
    std::int32_t d = 0;
    for (; d + L <= dim; d += L) {
        for (int v = 0; v < kVectors; ++v) {
            const Lanes8 x = load8(ratio + d + 8 * v);
            for (int r = 0; r < R; ++r)
                acc[r][v] += x * load8(rows[r] + d + 8 * v);
        }
    }
    for (int r = 0; r < R; ++r) {
        const float* row = rows[r];
        float tail = 0.0f;
        for (std::int32_t t = d; t < dim; ++t)
            tail += ratio[t] * row[t];
        // Sixteen lanes: lane l + 8 onto lane l first, then as eight.
        const Lanes8 lanes = kVectors == 2 ? acc[r][0] + acc[r][kVectors - 1] : acc[r][0];
        s[r] = sumLanes(lanes) + tail;
    }
}

// Rows in groups of eight accumulator vectors (enough independent additions to hide their
// latency), then smaller groups for the rest.
template <int L>
QUORIN_KERNEL_INLINE void dotAllRows(const float* ratio, const float* const* rows, std::int32_t dim,
                                     std::int32_t K, float* s)
{
    constexpr int kWide = L == 8 ? 8 : 4;
    std::int32_t k = 0;
    for (; k + kWide <= K; k += kWide)
        dotRows<L, kWide>(ratio, rows + k, dim, s + k);
    if (kWide > 4 && k + 4 <= K) {
        dotRows<L, 4>(ratio, rows + k, dim, s + k);
        k += 4;
    }
    if (k + 2 <= K) {
        dotRows<L, 2>(ratio, rows + k, dim, s + k);
        k += 2;
    }
    if (k < K)
        dotRows<L, 1>(ratio, rows + k, dim, s + k);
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

// recon_d = sum over k of H_k x W_kd, added in order of k from 0. A block of 64 values stays in
// registers while every row adds to it, so recon is stored once instead of once per row, and its
// eight vectors are eight independent chains of additions.
QUORIN_KERNEL_INLINE void reconstruct(const float* const* rows, std::int32_t dim, std::int32_t K,
                                      const float* H, float* recon)
{
    constexpr int kBlock = 8;
    std::int32_t d = 0;
    for (; d + 8 * kBlock <= dim; d += 8 * kBlock) {
        Lanes8 acc[kBlock] = {};
        for (std::int32_t k = 0; k < K; ++k) {
            const float* row = rows[k] + d;
            const float h = H[k];
            for (int b = 0; b < kBlock; ++b)
                acc[b] += h * load8(row + 8 * b);
        }
        for (int b = 0; b < kBlock; ++b)
            store8(recon + d + 8 * b, acc[b]);
    }
    for (; d + 8 <= dim; d += 8) {
        Lanes8 acc = {};
        for (std::int32_t k = 0; k < K; ++k)
            acc += H[k] * load8(rows[k] + d);
        store8(recon + d, acc);
    }
    for (; d < dim; ++d) {
        float acc = 0.0f;
        for (std::int32_t k = 0; k < K; ++k)
            acc += H[k] * rows[k][d];
        recon[d] = acc;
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

void ParticleFilter::klNmf(const float* W, std::int32_t dim, std::int32_t K, const float* colSum,
                           const float* penalty, const float* V, float* H, std::int32_t iters, float* recon,
                           float* ratio)
{
    const float* rows[kMaxVoices] = {};
    const std::int32_t count = std::clamp(K, 0, kMaxVoices);
    for (std::int32_t k = 0; k < count; ++k)
        rows[k] = W + static_cast<std::ptrdiff_t>(k) * dim;
    klNmfRows(rows, dim, count, colSum, penalty, V, H, iters, recon, ratio);
}

QUORIN_VECTOR_CLONES void ParticleFilter::klNmfRows(const float* const* rows, std::int32_t dim,
                                                    std::int32_t K, const float* colSum, const float* penalty,
                                                    const float* V, float* H, std::int32_t iters,
                                                    float* recon, float* ratio)
{
    for (std::int32_t it = 0; it < iters; ++it) {
        if (dim > 0) {
            reconstruct(rows, dim, K, H, recon);
            for (std::int32_t d = 0; d < dim; ++d)
                ratio[d] = V[d] / std::max(recon[d], 1e-12f);
        }
        // Every H_k of this iteration is updated from the same ratio.
        float s[kMaxVoices] = {};
        if (dim >= kLongColumn)
            dotAllRows<16>(ratio, rows, dim, K, s);
        else if (dim >= 1)
            dotAllRows<8>(ratio, rows, dim, K, s);
        for (std::int32_t k = 0; k < K; ++k) {
            const float h = (s[k] * H[k]) / std::max(colSum[k] + penalty[k] * H[k], 1e-20f);
            // A NaN (an extreme frame's zero times infinity) becomes 0 instead of spreading
            // through the reconstruction to every activation of the fit.
            H[k] = h >= 0.0f ? std::min(h, kMaxActivation) : 0.0f;
        }
    }
    if (dim >= 1)
        reconstruct(rows, dim, K, H, recon);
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
