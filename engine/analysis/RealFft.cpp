#include "analysis/RealFft.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace quorin {

namespace {

bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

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

// The first two radix-2 stages (block lengths 2 and 4) need no multiplication: their twiddles are 1 and -i.
void firstTwoStages(float* re, float* im, int half)
{
    for (int s = 0; s < half; s += 4) {
        const float r0 = re[s] + re[s + 1], i0 = im[s] + im[s + 1];
        const float r1 = re[s] - re[s + 1], i1 = im[s] - im[s + 1];
        const float r2 = re[s + 2] + re[s + 3], i2 = im[s + 2] + im[s + 3];
        const float r3 = re[s + 2] - re[s + 3], i3 = im[s + 2] - im[s + 3];
        re[s] = r0 + r2;
        im[s] = i0 + i2;
        re[s + 2] = r0 - r2;
        im[s + 2] = i0 - i2;
        // -i * (r3 + i*i3) = i3 - i*r3
        re[s + 1] = r1 + i3;
        im[s + 1] = i1 - r3;
        re[s + 3] = r1 - i3;
        im[s + 3] = i1 + r3;
    }
}

// One radix-2 stage of block length 'length', Width butterflies at a time. The twiddles of a group of
// Width butterflies are gathered once and reused over every block, so the inner loop is contiguous.
template <int Width>
void stage(float* re, float* im, int half, int length, const float* cosTable, const float* sinTable)
{
    const int halfLength = length / 2;
    const int stride = half / length;
    for (int j0 = 0; j0 < halfLength; j0 += Width) {
        float wr[Width], wi[Width];
        for (int q = 0; q < Width; ++q) {
            wr[q] = cosTable[(j0 + q) * stride];
            wi[q] = sinTable[(j0 + q) * stride];
        }
        for (int s = 0; s < half; s += length) {
            float* ar = re + s + j0;
            float* ai = im + s + j0;
            float* br = ar + halfLength;
            float* bi = ai + halfLength;
            for (int q = 0; q < Width; ++q) {
                const float tr = wr[q] * br[q] - wi[q] * bi[q];
                const float ti = wr[q] * bi[q] + wi[q] * br[q];
                br[q] = ar[q] - tr;
                bi[q] = ai[q] - ti;
                ar[q] += tr;
                ai[q] += ti;
            }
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
    butterflies(re, im);
}

void RealFft::butterflies(float* re, float* im) const
{
    firstTwoStages(re, im, half);
    const float* cosTable = twiddleCos.data();
    const float* sinTable = twiddleSin.data();
    if (half >= 8)
        stage<4>(re, im, half, 8, cosTable, sinTable);
    for (int length = 16; length <= half; length *= 2)
        stage<8>(re, im, half, length, cosTable, sinTable);
}

// Packs z[k] = in[2k] + i*in[2k+1] straight into bit-reversed order (the permutation is its own
// inverse), then runs the butterflies: the same result as packing followed by complexFft.
void RealFft::transformPacked(const float* in)
{
    const int* order = bitReverse.data();
    float* re = workRe.data();
    float* im = workIm.data();
    for (int j = 0; j < half; ++j) {
        const int k = order[j];
        re[j] = in[2 * k];
        im[j] = in[2 * k + 1];
    }
    butterflies(re, im);
}

// Untangles the half-length transform Z into the real signal's spectrum X and hands bins 1 .. half-1 to
// sink: X[k] = E + W*O with E, O the transforms of the even and odd samples and W = exp(-2*pi*i*k/n).
// Bins 0 and half are real: Re Z[0] + Im Z[0] and Re Z[0] - Im Z[0].
template <typename Sink>
void RealFft::splitInterior(Sink&& sink) const
{
    const float* zr = workRe.data();
    const float* zi = workIm.data();
    const float* wc = postCos.data();
    const float* ws = postSin.data();
    for (int k = 1; k < half; ++k) {
        const float cr = zr[half - k], ci = zi[half - k];
        const float er = 0.5f * (zr[k] + cr);
        const float ei = 0.5f * (zi[k] - ci);
        const float orr = 0.5f * (zi[k] + ci);
        const float oi = -0.5f * (zr[k] - cr);
        sink(k, er + wc[k] * orr - ws[k] * oi, ei + wc[k] * oi + ws[k] * orr);
    }
}

void RealFft::forward(const float* in, float* re, float* im)
{
    transformPacked(in);
    splitInterior([re, im](int k, float xr, float xi) {
        re[k] = xr;
        im[k] = xi;
    });
    re[0] = workRe[0] + workIm[0];
    re[half] = workRe[0] - workIm[0];
    im[0] = 0.0f;
    im[half] = 0.0f;
}

void RealFft::forwardMagnitude(const float* in, float* mag)
{
    transformPacked(in);
    splitInterior([mag](int k, float xr, float xi) { mag[k] = std::sqrt(xr * xr + xi * xi); });
    mag[0] = std::fabs(workRe[0] + workIm[0]);
    mag[half] = std::fabs(workRe[0] - workIm[0]);
}

} // namespace quorin
