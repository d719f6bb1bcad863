#include "analysis/RealFft.h"
#include "analysis/VectorClones.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace quorin {

namespace {

bool isPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

int ceilLog2(int n)
{
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    return bits;
}

int reverseBits(int value, int bits)
{
    int reversed = 0;
    for (int b = 0; b < bits; ++b)
        reversed |= ((value >> b) & 1) << (bits - 1 - b);
    return reversed;
}

// cos and sin of -2*pi*k/period for k < count, computed in double, stored as float.
void fillUnitCircle(std::vector<float>& cosines, std::vector<float>& sines, int count, int period)
{
    cosines.resize(static_cast<std::size_t>(count));
    sines.resize(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        const double angle = -2.0 * std::numbers::pi * k / period;
        cosines[static_cast<std::size_t>(k)] = static_cast<float>(std::cos(angle));
        sines[static_cast<std::size_t>(k)] = static_cast<float>(std::sin(angle));
    }
}

// The first two radix-2 stages (block lengths 2 and 4) on one block of four values, in place; they need no
// multiplication, their twiddles being 1 and -i.
inline void radix4Block(float* re, float* im)
{
    const float r0 = re[0] + re[1], i0 = im[0] + im[1];
    const float r1 = re[0] - re[1], i1 = im[0] - im[1];
    const float r2 = re[2] + re[3], i2 = im[2] + im[3];
    const float r3 = re[2] - re[3], i3 = im[2] - im[3];
    re[0] = r0 + r2;
    im[0] = i0 + i2;
    re[2] = r0 - r2;
    im[2] = i0 - i2;
    // -i * (r3 + i*i3) = i3 - i*r3
    re[1] = r1 + i3;
    im[1] = i1 - r3;
    re[3] = r1 - i3;
    im[3] = i1 + r3;
}

// Twiddles of up to kGroup consecutive butterflies, contiguous: read straight from the table when they lie
// next to each other there, else gathered once per stage and reused over every block, so that the
// butterfly runs below read everything contiguously.
constexpr int kGroup = 64;

class TwiddleGroup {
public:
    const float* re;
    const float* im;

    TwiddleGroup(const float* cosTable, const float* sinTable, int first, int stride, int count)
        : re(cosTable + first), im(sinTable + first)
    {
        if (stride == 1)
            return;
        for (int q = 0; q < count; ++q) {
            gatheredRe[q] = cosTable[(first + q) * stride];
            gatheredIm[q] = sinTable[(first + q) * stride];
        }
        re = gatheredRe;
        im = gatheredIm;
    }
    TwiddleGroup(const TwiddleGroup&) = delete;
    TwiddleGroup& operator=(const TwiddleGroup&) = delete;

private:
    float gatheredRe[kGroup], gatheredIm[kGroup];
};

// (a, b) <- (a + w*b, a - w*b) for one complex lane.
inline void butterfly(float& ar, float& ai, float& br, float& bi, float wr, float wi)
{
    const float tr = wr * br - wi * bi;
    const float ti = wr * bi + wi * br;
    br = ar - tr;
    bi = ai - ti;
    ar += tr;
    ai += ti;
}

// The first three stages (block lengths 2, 4 and 8) on one block of eight values, in place, with w the four
// twiddles of the length-8 stage.
inline void radix8Block(float (&re)[8], float (&im)[8], const float (&wRe)[4], const float (&wIm)[4])
{
    radix4Block(re, im);
    radix4Block(re + 4, im + 4);
    for (int j = 0; j < 4; ++j)
        butterfly(re[j], im[j], re[j + 4], im[j + 4], wRe[j], wIm[j]);
}

// count butterflies on disjoint runs a and b: restrict lets the compiler vectorise without overlap checks.
inline void butterflyRun(float* __restrict ar, float* __restrict ai, float* __restrict br,
                         float* __restrict bi, const float* __restrict wr, const float* __restrict wi,
                         int count)
{
    for (int q = 0; q < count; ++q)
        butterfly(ar[q], ai[q], br[q], bi[q], wr[q], wi[q]);
}

// The butterflies of two consecutive stages on four disjoint runs (a, b, c, d at quarter-block offsets):
// stage L pairs (a, b) and (c, d) with w1, stage 2L pairs (a, c) with w2 and (b, d) with w3.
inline void butterflyPairRun(float* __restrict ar, float* __restrict ai, float* __restrict br,
                             float* __restrict bi, float* __restrict cr, float* __restrict ci,
                             float* __restrict dr, float* __restrict di, const TwiddleGroup& w1,
                             const TwiddleGroup& w2, const TwiddleGroup& w3, int count)
{
    for (int q = 0; q < count; ++q) {
        float aRe = ar[q], aIm = ai[q], bRe = br[q], bIm = bi[q];
        float cRe = cr[q], cIm = ci[q], dRe = dr[q], dIm = di[q];
        butterfly(aRe, aIm, bRe, bIm, w1.re[q], w1.im[q]);
        butterfly(cRe, cIm, dRe, dIm, w1.re[q], w1.im[q]);
        butterfly(aRe, aIm, cRe, cIm, w2.re[q], w2.im[q]);
        butterfly(bRe, bIm, dRe, dIm, w3.re[q], w3.im[q]);
        ar[q] = aRe;
        ai[q] = aIm;
        br[q] = bRe;
        bi[q] = bIm;
        cr[q] = cRe;
        ci[q] = cIm;
        dr[q] = dRe;
        di[q] = dIm;
    }
}

// One radix-2 stage of block length 'length'.
QUORIN_VECTOR_CLONES
void stage(float* re, float* im, int half, int length, const float* cosTable, const float* sinTable)
{
    const int halfLength = length / 2;
    const int count = std::min(halfLength, kGroup);
    for (int j0 = 0; j0 < halfLength; j0 += count) {
        const TwiddleGroup w(cosTable, sinTable, j0, half / length, count);
        for (int s = j0; s < half; s += length)
            butterflyRun(re + s, im + s, re + s + halfLength, im + s + halfLength, w.re, w.im, count);
    }
}

// The radix-2 stages of block lengths 'length' and 2*length in one pass over the data: the same butterflies
// as two separate stages, with half the loads and stores.
QUORIN_VECTOR_CLONES
void stagePair(float* re, float* im, int half, int length, const float* cosTable, const float* sinTable)
{
    const int halfLength = length / 2;
    const int stride = half / length;
    const int count = std::min(halfLength, kGroup);
    for (int j0 = 0; j0 < halfLength; j0 += count) {
        const TwiddleGroup w1(cosTable, sinTable, j0, stride, count);
        const TwiddleGroup w2(cosTable, sinTable, j0, stride / 2, count);
        const TwiddleGroup w3(cosTable, sinTable, j0 + halfLength, stride / 2, count);
        for (int s = j0; s < half; s += 2 * length) {
            const int b = s + halfLength, c = s + length, d = c + halfLength;
            butterflyPairRun(re + s, im + s, re + b, im + b, re + c, im + c, re + d, im + d, w1, w2, w3,
                             count);
        }
    }
}

// X[k] = E + W*O from Z[k] and Z' = Z[half-k], with E, O the transforms of the even and odd samples and
// W = exp(-2*pi*i*k/n).
inline void splitBin(float zr, float zi, float cr, float ci, float wc, float ws, float& xr, float& xi)
{
    const float er = 0.5f * (zr + cr);
    const float ei = 0.5f * (zi - ci);
    const float orr = 0.5f * (zi + ci);
    const float oi = -0.5f * (zr - cr);
    xr = er + wc * orr - ws * oi;
    xi = ei + wc * oi + ws * orr;
}

QUORIN_VECTOR_CLONES
void splitInterior(const float* __restrict zr, const float* __restrict zi, const float* __restrict wc,
                   const float* __restrict ws, float* __restrict re, float* __restrict im, int half)
{
    for (int k = 1; k < half; ++k)
        splitBin(zr[k], zi[k], zr[half - k], zi[half - k], wc[k], ws[k], re[k], im[k]);
}

QUORIN_VECTOR_CLONES
void splitInteriorMagnitude(const float* __restrict zr, const float* __restrict zi,
                            const float* __restrict wc, const float* __restrict ws, float* __restrict mag,
                            int half)
{
    for (int k = 1; k < half; ++k) {
        float xr, xi;
        splitBin(zr[k], zi[k], zr[half - k], zi[half - k], wc[k], ws[k], xr, xi);
        mag[k] = std::sqrt(xr * xr + xi * xi);
    }
}

// The first three stages on blocks of eight values, packing z[k] = in[2k] + i*in[2k+1] on the way (half >=
// 8). The block at bit-reversed position order[b] (b < half/8) holds z[b + reversed(m) * half/8], m = 0 .. 7
// (m reversed over three bits). So groups of consecutive b are computed from the input read in order, with
// the same twiddles in every lane (which vectorises), and each block is then stored at its place.
QUORIN_VECTOR_CLONES
void packFirstThreeStages(const float* in, const int* order, const float* cosTable, const float* sinTable,
                          int half, float* re, float* im)
{
    constexpr int kLanes = 8;
    constexpr int kReversed[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int span = half / 8;
    const int count = std::min(span, kLanes);
    float wRe[4], wIm[4]; // the length-8 stage's twiddles
    for (int j = 0; j < 4; ++j) {
        wRe[j] = cosTable[j * span];
        wIm[j] = sinTable[j * span];
    }
    for (int b0 = 0; b0 < span; b0 += count) {
        float outRe[kLanes][8], outIm[kLanes][8];
        for (int q = 0; q < count; ++q) {
            float blockRe[8], blockIm[8];
            for (int m = 0; m < 8; ++m) {
                const int k = 2 * (b0 + q + kReversed[m] * span);
                blockRe[m] = in[k];
                blockIm[m] = in[k + 1];
            }
            radix8Block(blockRe, blockIm, wRe, wIm);
            for (int m = 0; m < 8; ++m) {
                outRe[q][m] = blockRe[m];
                outIm[q][m] = blockIm[m];
            }
        }
        for (int q = 0; q < count; ++q) {
            const int s = order[b0 + q];
            std::copy(outRe[q], outRe[q] + 8, re + s);
            std::copy(outIm[q], outIm[q] + 8, im + s);
        }
    }
}

} // namespace

RealFft::RealFft(int n)
{
    if (n < 8 || !isPowerOfTwo(n))
        throw std::invalid_argument("RealFft size must be a power of two >= 8");
    size = n;
    half = n / 2;
    log2Half = ceilLog2(half);
    bitReverse.resize(static_cast<std::size_t>(half));
    for (int i = 0; i < half; ++i)
        bitReverse[static_cast<std::size_t>(i)] = reverseBits(i, log2Half);
    fillUnitCircle(twiddleCos, twiddleSin, half / 2, half);
    fillUnitCircle(postCos, postSin, half + 1, size);
    workRe.assign(static_cast<std::size_t>(half), 0.0f);
    workIm.assign(static_cast<std::size_t>(half), 0.0f);
}

void RealFft::complexFft(float* re, float* im)
{
    for (int j = 0; j < half; ++j) {
        const int k = bitReverse[static_cast<std::size_t>(j)];
        if (j < k) {
            std::swap(re[j], re[k]);
            std::swap(im[j], im[k]);
        }
    }
    for (int s = 0; s < half; s += 4) {
        float blockRe[4] = {re[s], re[s + 1], re[s + 2], re[s + 3]};
        float blockIm[4] = {im[s], im[s + 1], im[s + 2], im[s + 3]};
        radix4Block(blockRe, blockIm);
        std::copy(blockRe, blockRe + 4, re + s);
        std::copy(blockIm, blockIm + 4, im + s);
    }
    laterStages(re, im, 8);
}

// Packs z[k] = in[2k] + i*in[2k+1] into bit-reversed order while the first stages run: the same result as
// packing followed by complexFft.
void RealFft::transformPacked(const float* in)
{
    if (half == 4) { // too short for the eight-value blocks below
        for (int k = 0; k < half; ++k) {
            workRe[static_cast<std::size_t>(k)] = in[2 * k];
            workIm[static_cast<std::size_t>(k)] = in[2 * k + 1];
        }
        complexFft(workRe.data(), workIm.data());
        return;
    }
    packFirstThreeStages(in, bitReverse.data(), twiddleCos.data(), twiddleSin.data(), half, workRe.data(),
                         workIm.data());
    laterStages(workRe.data(), workIm.data(), 16);
}

// Block lengths first .. half as passes over the data: an odd count starts with a single stage, the rest go
// in pairs.
void RealFft::laterStages(float* re, float* im, int first) const
{
    const float* cosTable = twiddleCos.data();
    const float* sinTable = twiddleSin.data();
    int stages = 0;
    for (int length = first; length <= half; length *= 2)
        ++stages;
    int length = first;
    if (stages % 2 == 1) {
        stage(re, im, half, length, cosTable, sinTable);
        length *= 2;
    }
    for (; length < half; length *= 4)
        stagePair(re, im, half, length, cosTable, sinTable);
}

// Bins 0 and half are real: Re Z[0] + Im Z[0] and Re Z[0] - Im Z[0].
void RealFft::forward(const float* in, float* re, float* im)
{
    transformPacked(in);
    splitInterior(workRe.data(), workIm.data(), postCos.data(), postSin.data(), re, im, half);
    re[0] = workRe[0] + workIm[0];
    re[half] = workRe[0] - workIm[0];
    im[0] = 0.0f;
    im[half] = 0.0f;
}

void RealFft::forwardMagnitude(const float* in, float* mag)
{
    transformPacked(in);
    splitInteriorMagnitude(workRe.data(), workIm.data(), postCos.data(), postSin.data(), mag, half);
    mag[0] = std::fabs(workRe[0] + workIm[0]);
    mag[half] = std::fabs(workRe[0] - workIm[0]);
}

} // namespace quorin
