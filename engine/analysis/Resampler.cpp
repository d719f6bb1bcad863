#include "analysis/Resampler.h"
#include "analysis/VectorClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <stdexcept>

namespace quorin {

namespace {

constexpr double kKaiserBeta = 8.0;
constexpr std::int64_t kMaxExactPhases = 4096;
constexpr int kInterpolatedPhases = 256;
constexpr int kOneCallBlock = 8192;
constexpr int kMaxFlushBlocks = 64;

// Modified Bessel function of the first kind, order 0, as its power series in y = (argument/2)^2.
double besselI0(double y)
{
    double term = 1.0;
    double sum = 1.0;
    for (int m = 1; m <= 79; ++m) {
        term *= y / (static_cast<double>(m) * m);
        sum += term;
        if (term < 1e-14 * sum)
            break;
    }
    return sum;
}

int filterTaps(int inRate, int outRate)
{
    const double ratio = std::max(static_cast<double>(inRate) / outRate, 1.0);
    const int odd = static_cast<int>(std::ceil(ratio * 32.0)) + 1;
    return std::max(32, odd & ~1);
}

// Sums a[i]*b[i] (n >= 8) in eight interleaved partial sums, lane q taking the products i = q mod 8,
// combined pairwise at the end; the last n % 8 products come from one more full-width step over the final
// eight elements with the lanes already counted masked out. Compilers that support vector types get the
// lanes as one vector; others run the same lanes one by one. Both add in the same order, so the result does
// not depend on the instruction set.
#if defined(__GNUC__)
using Lanes = float __attribute__((vector_size(32)));
using LaneMask = std::int32_t __attribute__((vector_size(32)));

// acc += a[0 .. 7] * b[0 .. 7], lane by lane, for the lanes that mask selects. (Passed by reference: a
// vector return value would depend on the instruction set's calling convention.)
inline void multiplyAdd(Lanes& acc, const float* a, const float* b, const LaneMask& mask)
{
    Lanes x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    acc += mask ? x * y : Lanes{};
}

inline float dot(const float* a, const float* b, int n)
{
    const LaneMask lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const LaneMask all = lane >= 0;
    Lanes acc = {};
    const int full = n - n % 8;
    for (int i = 0; i < full; i += 8)
        multiplyAdd(acc, a + i, b + i, all);
    if (full < n)
        multiplyAdd(acc, a + n - 8, b + n - 8, lane >= 8 - (n - full));
    return ((acc[0] + acc[4]) + (acc[2] + acc[6])) + ((acc[1] + acc[5]) + (acc[3] + acc[7]));
}
#else
inline float dot(const float* a, const float* b, int n)
{
    float acc[8] = {};
    const int full = n - n % 8;
    for (int i = 0; i < full; i += 8)
        for (int q = 0; q < 8; ++q)
            acc[q] += a[i + q] * b[i + q];
    for (int q = 8 - (n - full); full < n && q < 8; ++q)
        acc[q] += a[n - 8 + q] * b[n - 8 + q];
    return ((acc[0] + acc[4]) + (acc[2] + acc[6])) + ((acc[1] + acc[5]) + (acc[3] + acc[7]));
}
#endif

} // namespace

Resampler::Resampler(int inputRate, int outputRate, int maxBlockSize)
{
    if (inputRate < 1 || outputRate < 1)
        throw std::invalid_argument("Resampler: rates must be positive");
    inRate = inputRate;
    outRate = outputRate;
    maxBlock = std::max(maxBlockSize, 1);
    taps = filterTaps(inRate, outRate);
    halfTaps = taps / 2;
    const std::int64_t divisor =
        std::gcd(static_cast<std::int64_t>(inRate), static_cast<std::int64_t>(outRate));
    ratioIn = inRate / divisor;
    ratioOut = outRate / divisor;
    exact = ratioOut <= kMaxExactPhases;
    phases = exact ? static_cast<std::int32_t>(ratioOut) : kInterpolatedPhases;
    designTable();
    history.assign(static_cast<std::size_t>(taps) + static_cast<std::size_t>(maxBlock), 0.0f);
    reset();
}

void Resampler::designTable()
{
    table.assign(static_cast<std::size_t>(phases) * static_cast<std::size_t>(taps), 0.0f);
    const double cutoff = 0.9 * std::min(inRate, outRate) / inRate; // cycles per input sample
    const double i0Beta = besselI0(kKaiserBeta * kKaiserBeta / 4.0);
    for (int j = 0; j < phases; ++j) {
        float* row = table.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(taps);
        const double fraction = static_cast<double>(j) / phases;
        double rowSum = 0.0;
        for (int k = 0; k < taps; ++k) {
            // Output time minus the time of the input sample that tap k reads.
            const double x = fraction - k + (halfTaps - 1);
            const double u = x / halfTaps;
            const double window = std::fabs(u) < 1.0 ? besselI0(16.0 * (1.0 - u * u)) / i0Beta : 0.0;
            const double arg = std::numbers::pi * cutoff * x;
            const double lowPass = std::fabs(x) < 1e-12 ? cutoff : cutoff * std::sin(arg) / arg;
            row[k] = static_cast<float>(window * lowPass);
            rowSum += row[k];
        }
        const double unityGain = 1.0 / rowSum;
        for (int k = 0; k < taps; ++k)
            row[k] = static_cast<float>(row[k] * unityGain);
    }
}

void Resampler::reset()
{
    std::fill(history.begin(), history.end(), 0.0f);
    historyFill = taps - 1;
    historyStart = 1 - taps;
    position = 0;
    phase = 0;
}

std::int32_t Resampler::maxOutputFor(int n) const
{
    return static_cast<std::int32_t>(static_cast<std::int64_t>(n) * ratioOut / ratioIn + 2);
}

// Blends the two table rows around the output's fraction. The partner of the last row is row 0 one input
// sample later; its final tap sits on the Kaiser window's edge (coefficient exactly 0) and would read a
// sample that may not have arrived, so it is left out.
float Resampler::interpolatedOutput(const float* window) const
{
    const double v = static_cast<double>(phase) * kInterpolatedPhases / static_cast<double>(ratioOut);
    const int r = static_cast<int>(std::floor(v));
    const float t = static_cast<float>(v - r);
    const float* row = table.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(taps);
    const float early = dot(window, row, taps);
    const float late =
        r + 1 < kInterpolatedPhases ? dot(window, row + taps, taps) : dot(window + 1, table.data(), taps - 1);
    return (late - early) * t + early;
}

// Writes every output whose window has fully arrived.
QUORIN_VECTOR_CLONES
std::int32_t Resampler::produce(float* out)
{
    const std::int64_t available = historyStart + historyFill;
    const std::int64_t step = ratioIn / ratioOut;
    const std::int64_t phaseStep = ratioIn % ratioOut;
    std::int32_t written = 0;
    while (position + halfTaps < available) {
        const float* window = history.data() + (position - halfTaps + 1 - historyStart);
        out[written++] = exact ? dot(window, table.data() + phase * taps, taps) : interpolatedOutput(window);
        phase += phaseStep;
        if (phase >= ratioOut) {
            phase -= ratioOut;
            ++position;
        }
        position += step;
    }
    return written;
}

std::int32_t Resampler::processChunk(const float* in, int n, float* out)
{
    if (n > maxBlock) // the history has room for maxBlock new samples only
        return process(in, n, out);
    if (n > 0)
        std::memcpy(history.data() + historyFill, in, static_cast<std::size_t>(n) * sizeof(float));
    historyFill += std::max(n, 0);

    const std::int32_t written = produce(out);

    const std::int64_t consumed = position - halfTaps + 1 - historyStart;
    if (consumed > 0) {
        historyFill -= consumed;
        std::memmove(history.data(), history.data() + consumed,
                     static_cast<std::size_t>(historyFill) * sizeof(float));
        historyStart += consumed;
    }
    return written;
}

std::int32_t Resampler::process(const float* in, int n, float* out)
{
    std::int32_t written = 0;
    for (int done = 0; done < n; done += maxBlock)
        written += processChunk(in + done, std::min(maxBlock, n - done), out + written);
    return written;
}

std::vector<float> Resampler::resample(const float* x, std::int64_t n, int inputRate, int outputRate)
{
    Resampler stream(inputRate, outputRate, kOneCallBlock);
    if (n <= 0)
        return {};
    const auto target = static_cast<std::size_t>(
        std::llround(static_cast<double>(outputRate) * static_cast<double>(n) / inputRate));
    std::vector<float> scratch(static_cast<std::size_t>(
        std::max(stream.maxOutputFor(kOneCallBlock), stream.maxOutputFor(stream.taps))));
    std::vector<float> result;
    result.reserve(target + scratch.size());
    const auto append = [&](int written) {
        result.insert(result.end(), scratch.begin(), scratch.begin() + written);
    };

    for (std::int64_t done = 0; done < n; done += kOneCallBlock)
        append(stream.process(x + done, static_cast<int>(std::min<std::int64_t>(kOneCallBlock, n - done)),
                              scratch.data()));
    const std::vector<float> silence(static_cast<std::size_t>(stream.taps), 0.0f);
    for (int block = 0; block < kMaxFlushBlocks && result.size() < target; ++block)
        append(stream.process(silence.data(), stream.taps, scratch.data()));
    result.resize(target, 0.0f);
    return result;
}

} // namespace quorin
