/*
 * Builds triangular mel-band filters as compressed sparse rows and applies them to transform
 * magnitudes. The constructor spaces numMels + 2 edge frequencies evenly in mel, and band b is the
 * triangle over edges b, b+1 and b+2. Each bin with positive weight is appended in bin order, and
 * rowStart closes the row. apply then sums weight times magnitude along each row.
 */
#include "analysis/MelFilterbank.h"

#include <algorithm>
#include <cmath>

namespace quorin {

namespace {

constexpr double kMelPerHzLinear = 0.015;
constexpr double kHzPerMelLinear = 66.66666666666667;
constexpr double kBreakMel = 14.999999999999998;       // 1000 Hz on the mel scale
constexpr double kMelPerLogStep = 14.54507850578556;   // 27 / ln(6.4)
constexpr double kLogStepPerMel = 0.06875177742094912; // ln(6.4) / 27
constexpr double kLogOffset = 1.0312766613142368;      // 15 * ln(6.4) / 27

} // namespace

double MelFilterbank::hzToMel(double hz)
{
    // The negated comparison sends NaN to the linear branch.
    if (!(hz >= 1000.0))
        return hz * kMelPerHzLinear;
    return kBreakMel + std::log(hz * 0.001) * kMelPerLogStep;
}

double MelFilterbank::melToHz(double mel)
{
    if (!(mel >= kBreakMel))
        return mel * kHzPerMelLinear;
    return 1000.0 * std::exp(mel * kLogStepPerMel - kLogOffset);
}

MelFilterbank::MelFilterbank(int nfft, int sampleRate, int melCount, float fMin, float fMax)
    : numMels(std::max(melCount, 0)), numBins(std::max(nfft / 2 + 1, 0))
{
    // numMels + 1 zeros, so an early return leaves every band empty and apply writes zeros.
    rowStart.assign(static_cast<std::size_t>(numMels) + 1, 0);
    if (!(fMax > fMin))
        return;

    const double melLow = hzToMel(fMin);
    const double melHigh = hzToMel(fMax);
    std::vector<double> edges(static_cast<std::size_t>(numMels) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = melToHz(melLow + static_cast<double>(i) * (melHigh - melLow) / (numMels + 1));

    for (int b = 0; b < numMels; ++b) {
        const double lo = edges[static_cast<std::size_t>(b)];
        const double centre = edges[static_cast<std::size_t>(b) + 1];
        const double hi = edges[static_cast<std::size_t>(b) + 2];
        const double area = 2.0 / (hi - lo); // every triangle gets unit area in Hz
        for (int j = 0; j < numBins; ++j) {
            // Frequency of bin j. With nfft 512 at 16000 Hz, bin 16 lies at 500 Hz.
            const double f = static_cast<double>(j) * sampleRate / nfft;
            const double w =
                std::max(0.0, std::min((hi - f) / (hi - centre), (f - lo) / (centre - lo))) * area;
            if (w > 0.0) {
                columns.push_back(j);
                weights.push_back(static_cast<float>(w));
            }
        }
        rowStart[static_cast<std::size_t>(b) + 1] = static_cast<std::int32_t>(weights.size());
    }
}

void MelFilterbank::apply(const float* bins, float* out) const
{
    const std::int32_t* cols = columns.data();
    const float* w = weights.data();
    for (int b = 0; b < numMels; ++b) {
        float sum = 0.0f;
        for (int k = rowStart[static_cast<std::size_t>(b)]; k < rowStart[static_cast<std::size_t>(b) + 1];
             ++k)
            sum += bins[cols[k]] * w[k];
        out[b] = sum;
    }
}

} // namespace quorin
